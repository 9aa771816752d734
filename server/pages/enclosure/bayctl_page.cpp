#include "server/pages/enclosure/bayctl_page.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>

#include "bayctl/bayctl.h"
#include "nvlio/nvlio.h"
#include "platform/folders.h"
#include "platform/threads.h"
#include "server/core/access/session_manager.h"
#include "server/core/access/user_record.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/enclosure_runner.h"
#include "server/core/runtime/field_number.h"
#include "server/core/runtime/text_element.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_frame.h"
#include "server/core/web/page_registry.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/device_api.h"
#include "server/model/device_format.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_system.h"
#include "server/model/slot_status.h"
#include "server/pages/enclosure/bmp_image.h"
#include "server/views/disk_label.h"

namespace zb {

namespace {

constexpr const char* kNoInformation = "Failed to get SAF-TE Enclosure Information.";
constexpr const char* kStillReading =
    "The enclosure's properties are still being read; they show when this page is loaded again.";
// The most a page waits for the enclosure runner (listing and write together): the page runs under
// the web front's dispatch lock.
constexpr int kPageWaitMs = 1000;

void RealSleep(int ms) { zb::platform::SleepMs(ms); }
BayctlSleeper g_sleeper = RealSleep;

const char* Param(HttpRequest* request, const char* name) {
  auto it = request->params.find(name);
  return it == request->params.end() ? nullptr : it->second.c_str();
}

// A property id: wholly a number from 0 up (" 1", "+1" or "1x" name no property).
bool ParseId(const char* text, int* out) {
  int64_t value = 0;
  if (text == nullptr || !ReadFieldNumber(text, 0, INT32_MAX, &value)) return false;
  *out = static_cast<int>(value);
  return true;
}

// A property value: a whole number from 0 up, optionally followed by '.' and a fraction of digits,
// which is cut off ("45.9" sets 45). No blank, sign, exponent or other letter.
bool ParseValue(const char* text, int* out) {
  if (text == nullptr) return false;
  const std::string whole(text);
  const size_t dot = whole.find('.');
  if (dot != std::string::npos) {
    const std::string fraction = whole.substr(dot + 1);
    if (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string::npos) return false;
  }
  int64_t value = 0;
  if (!ReadFieldNumber(whole.substr(0, dot), 0, INT32_MAX, &value)) return false;
  *out = static_cast<int>(value);
  return true;
}

// The library's text of a property value: the value name for a choice, the joined bit names for
// a bit set, the number otherwise.
std::string ValueText(const EnclosureReading& p, int value) {
  if (p.record.type == 1) {
    const std::string* name = p.Name(value);
    return name != nullptr ? *name : "N/A";
  }
  if (p.record.type == 2) {
    std::string joined;
    for (int bit = 0; bit < 32; ++bit) {
      if ((static_cast<uint32_t>(value) & (1u << bit)) == 0) continue;
      if (const std::string* name = p.Name(bit)) joined += *name;
    }
    return joined.empty() ? "N/A" : joined;
  }
  return std::to_string(value);
}

// The reading of `id` in `listing`, or null.
const EnclosureReading* FindReading(const EnclosureListingPtr& listing, int id) {
  if (listing == nullptr) return nullptr;
  for (const EnclosureReading& r : listing->readings) {
    if (static_cast<int>(r.record.id) == id) return &r;
  }
  return nullptr;
}

// The pause before the one retry of a listing made in the page's own thread (no runner).
void ListingPause() { g_sleeper(100); }

// The time a page waits for the enclosure runner (a listing or a write), all waits together.
class PageWait {
 public:
  PageWait() : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(kPageWaitMs)) {}
  int LeftMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

void AppendSlots(PageDocument* doc, tinyxml2::XMLElement* raid) {
  const int count = nvl_get_controller_count(0);
  for (int c = 0; c < count; ++c) {
    NvlControllerInfoV2 info;
    std::memset(&info, 0, sizeof info);
    if (nvl_get_controller_info_v2(c, &info) != 0) continue;
    int n = 0;
    for (int ch = 0; ch < info.channel_count; ++ch) {
      NvlChannelInfo channel;
      std::memset(&channel, 0, sizeof channel);
      if (nvl_get_channel_info(c, ch, &channel) != 0) continue;
      const uint32_t ids[2] = {channel.master_id, channel.slave_id};
      for (uint32_t id : ids) {
        if (!IsValidDeviceId(id)) continue;
        tinyxml2::XMLElement* slot = doc->NewElement("slot");
        slot->SetAttribute("id", n);
        char name[32];
        std::snprintf(name, sizeof name, "Slot %d Status", n);
        slot->InsertEndChild(TextElement(doc, "name", name));
        const int status = GetSlotStatus(id, 0);
        slot->InsertEndChild(TextElement(doc, "status", status >= 0 && (status & 0x2) != 0 ? "broken" : "normal"));
        NvlDeviceInfoV4 disk;
        std::memset(&disk, 0, sizeof disk);
        std::string display, identifier;
        if (DeviceApi::GetDeviceInfoV4(0, id, &disk) == 0) FormatDeviceLocation(disk, display, identifier);
        slot->InsertEndChild(TextElement(doc, "location", identifier.c_str()));
        // The page names the disk as every other page does; the document keeps the driver's name.
        if (PhysicalDisk* known = RaidSystem::GetInstance()->FindDisk(id)) {
          slot->SetAttribute("label", DiskLabel(*known).c_str());
        }
        raid->InsertEndChild(slot);
        ++n;
      }
    }
  }
}

// Appends to `raid` one element "vz2960" (attributes controller and enclosure, both decimal) for
// every enclosure whose information (fourth generation, else third) marks it with type byte 1, the
// enclosures whose processor takes a VZ2960 firmware update, in controller and enclosure order. The
// firmware forms of the page name their target from these. Controllers or enclosures whose
// information cannot be read add nothing; numbers above 255 are left out (the update refuses them).
void AppendVzProcessors(PageDocument* doc, tinyxml2::XMLElement* raid) {
  constexpr int kMaxId = 255;
  const int count = nvl_get_controller_count(0);
  for (int c = 0; c < count && c <= kMaxId; ++c) {
    NvlControllerInfoV2 controller;
    std::memset(&controller, 0, sizeof controller);
    if (nvl_get_controller_info_v2(c, &controller) != 0) continue;
    const int enclosures = nvl_get_enclosure_count(c);
    for (int e = 0; e < enclosures && e <= kMaxId; ++e) {
      NvlEnclosureInfoV4 info;
      std::memset(&info, 0, sizeof info);
      int found = nvl_get_enclosure_info_v4(c, e, &info);
      if (found != 0) {
        std::memset(&info, 0, sizeof info);
        found = nvl_get_enclosure_info_v3(c, e, &info);
      }
      if (found != 0 || info.flags != 1) continue;
      tinyxml2::XMLElement* vz = doc->NewElement("vz2960");
      vz->SetAttribute("controller", c);
      vz->SetAttribute("enclosure", e);
      raid->InsertEndChild(vz);
    }
  }
}

// Draws the gauge or bar of a sensor property into the private folder's "images/<id>.bmp" from the
// web root's templates; a failed drawing leaves the previous picture.
// The picture of a sensor property: its template, its full scale and the unit of the scale;
// template null for a property that has none.
struct Gauge {
  const char* kind = nullptr;  // "fan", "temperature" or "voltage"
  uint32_t max = 0;
  const char* unit = "";
};

Gauge GaugeOf(const EnclosureProperty& p) {
  if (std::strstr(p.name, "Status(RPM)") != nullptr) return {"fan", 8000, "RPM"};
  if (std::strstr(p.name, "Enclosure Temperature(C)") != nullptr ||
      std::strstr(p.name, "Power Supply Temperature") != nullptr) {
    return {"temperature", 100, "°C"};
  }
  if (std::strstr(p.name, "Output(mv)") != nullptr) return {"voltage", 15000, "mV"};
  return {};
}

void DrawSensorImage(WebGuiHandler* handler, const EnclosureReading& reading) {
  const EnclosureProperty& p = reading.record;
  const std::string templates = handler->webRoot + "images/";
  const std::string folder = handler->tempDir + "images";
  const std::string out = folder + "/" + std::to_string(p.id) + ".bmp";
  if (reading.failed) return;
  const uint32_t value = static_cast<uint32_t>(p.value);
  const Gauge gauge = GaugeOf(p);
  if (gauge.kind == nullptr || !zb::platform::MakeDirs(folder, 0700)) return;
  if (std::strcmp(gauge.kind, "fan") == 0) DrawGaugeImage(value, gauge.max, templates + "fan.bmp", out);
  if (std::strcmp(gauge.kind, "temperature") == 0) DrawBarImage(value, gauge.max, templates + "temperature.bmp", out);
  if (std::strcmp(gauge.kind, "voltage") == 0) DrawGaugeImage(value, gauge.max, templates + "voltage_good.bmp", out);
}

void AppendProperty(PageDocument* doc, tinyxml2::XMLElement* bayctl, const EnclosureReading& reading,
                    std::string* stylesheet) {
  const EnclosureProperty& p = reading.record;
  tinyxml2::XMLElement* attribute = doc->NewElement("attribute");
  attribute->InsertEndChild(TextElement(doc, "name", p.name));
  const std::string& readError = reading.readError;
  const bool failed = reading.failed;
  if (failed) {
    attribute->InsertEndChild(TextElement(doc, "valuestring", "N/A"));
  } else if (p.type == 0) {
    attribute->InsertEndChild(TextElement(doc, "valuestring", p.value));
  } else if (p.type == 1) {
    attribute->InsertEndChild(TextElement(doc, "valuestring", ValueText(reading, p.value).c_str()));
  }
  if (p.type == 1) {
    for (int64_t v = p.low; v <= p.high; ++v) {
      const int value = static_cast<int>(v);
      tinyxml2::XMLElement* other = nullptr;
      if (const std::string* name = reading.Name(value)) {
        other = TextElement(doc, "othervaluestring", name->c_str());
        other->SetAttribute("num", value);
        other->SetAttribute("id", name->c_str());
      } else {
        other = TextElement(doc, "othervaluestring", "N/A");
        other->SetAttribute("num", "N/A");
        other->SetAttribute("id", "N/A");
      }
      attribute->InsertEndChild(other);
    }
  } else if (p.type == 2 && !failed) {
    // Shown only: the monitor logs a latched fault when it appears and when it clears
    // (PollEnclosureEmailNotify), so a page drawn again and again logs nothing.
    const std::string joined = ValueText(reading, p.value);
    attribute->InsertEndChild(TextElement(doc, "valuestring", joined.c_str()));
  }
  attribute->InsertEndChild(TextElement(doc, "index", static_cast<int>(p.id)));
  attribute->InsertEndChild(TextElement(doc, "readonly", static_cast<int>(p.readonly)));
  attribute->InsertEndChild(TextElement(doc, "valuetype", static_cast<int>(p.type)));
  if (failed) {
    attribute->InsertEndChild(TextElement(doc, "value", "N/A"));
  } else {
    attribute->InsertEndChild(TextElement(doc, "value", p.value));
  }
  attribute->InsertEndChild(TextElement(doc, "valuelow", p.low));
  // The scale of the drawn picture, so that the page can name it.
  const Gauge gauge = GaugeOf(p);
  if (gauge.kind != nullptr) {
    tinyxml2::XMLElement* scale = doc->NewElement("gauge");
    scale->SetAttribute("max", gauge.max);
    scale->SetAttribute("unit", gauge.unit);
    attribute->InsertEndChild(scale);
  }
  attribute->InsertEndChild(TextElement(doc, "valuehigh", p.high));
  // Why the value could not be read (the script's line, column and reason); only for a failed read.
  if (failed) attribute->InsertEndChild(TextElement(doc, "readerror", readError.c_str()));
  bayctl->InsertEndChild(attribute);
  if (!failed && std::strstr(p.name, "norvale zephonguard100") != nullptr && p.value == 1) *stylesheet = "bayctl_bmp.xsl";
}

// Writes the property through the enclosure runner, waiting at most what is left of `wait`, and
// answers what the page reports: true with the change in words, or false with the reason the
// enclosure gave none. The change is logged (`logChange`) only once the library accepted it; a
// write still running when the wait ends says so and logs its outcome when it ends. The texts come
// from the library's latest listing of the property, never from posted texts.
bool WriteProperty(int id, int value, bool logChange, bool buzzer, const PageWait& wait, std::string* answer) {
  EnclosureListingPtr listing = LatestEnclosureListing();
  if (FindReading(listing, id) == nullptr) listing = FreshEnclosureListing(wait.LeftMs(), ListingPause);
  const EnclosureReading* before = FindReading(listing, id);
  const bool known = before != nullptr;
  const std::string name = known ? std::string(before->record.name) : std::string("the property");
  const std::string refused = buzzer ? "The buzzer was not silenced: the enclosure refused the command."
                                     : "The enclosure refused the new value of " + name + ".";
  std::string text;
  if (known) {
    const std::string oldText = before->failed ? "N/A" : ValueText(*before, before->record.value);
    text = buzzer ? name : name + " change (" + oldText + " - " + ValueText(*before, value) + ")";
  }
  const bool logIt = logChange && known;
  auto late = [refused, text, logIt](int result) {
    if (result != 0) {
      RaidSystem::PostEvent(0, 'W', refused.c_str());
    } else if (logIt) {
      RaidSystem::PostEvent(0, 'I', text.c_str());
    }
  };
  const EnclosureWriteResult write = WriteEnclosureProperty(id, value, wait.LeftMs(), late);
  if (!write.done) {
    *answer = buzzer ? "The command to mute the enclosure's alarm was sent; the event log will show whether it was accepted."
                     : "The new value of " + name +
                           " was sent to the enclosure; the event log will show whether it was accepted.";
    return true;
  }
  if (write.result != 0) {
    *answer = refused;
    return false;
  }
  if (buzzer) {
    // Silencing a buzzer that did not sound changes nothing the administrator would notice.
    const bool sounding = !known || before->failed || before->record.value != 0;
    // The controller's alarm is another one, which the device library does not report: the answer
    // says where it is muted, since a controller may sound on.
    *answer = sounding ? "The enclosure's alarm has been muted. The controller's alarm is muted apart, with Mute "
                         "controller alarm on the Arrays page."
                       : "The enclosure's alarm was not sounding; it stays silent.";
  } else {
    *answer = known ? text + "." : "The property has been changed.";
  }
  if (logIt) RaidSystem::PostEvent(0, 'I', text.c_str());
  return true;
}

}  // namespace

void SetBayctlSleeper(BayctlSleeper sleeper) { g_sleeper = sleeper != nullptr ? sleeper : RealSleep; }

namespace {

PageDocument* ShowBayctlWithin(WebGuiHandler* handler, HttpRequest* request, const PageWait& wait) {
  std::string stylesheet = "bayctl.xsl";
  auto* doc = new PageDocument(handler->tempDir + "bayctl.xml");
  tinyxml2::XMLElement* raid = doc->NewElement("nvl_raid");
  tinyxml2::XMLElement* bayctl = doc->NewElement("nvl_bayctl");
  AppendSlots(doc, raid);
  AppendVzProcessors(doc, raid);

  const EnclosureListingPtr listing = FreshEnclosureListing(wait.LeftMs(), ListingPause);
  if (listing != nullptr) {
    for (const EnclosureReading& reading : listing->readings) {
      AppendProperty(doc, bayctl, reading, &stylesheet);
      DrawSensorImage(handler, reading);
    }
  }

  AttachStylesheet(doc, stylesheet);
  tinyxml2::XMLElement* root = doc->CreateRoot();
  doc->SetTitle("Bayctl Management");
  root->InsertEndChild(bayctl);
  root->InsertEndChild(raid);
  // The shared frame blocks, so that the page stands in the frame with its navigation.
  AddPageFrameBlocks(request, root);
  if (listing == nullptr) {
    doc->AddMessage(1, kStillReading, nullptr, nullptr);
  } else if (listing->readings.empty()) {
    doc->AddMessage(1, kNoInformation, nullptr, nullptr);
  }
  return doc;
}

}  // namespace

PageDocument* ShowBayctl(WebGuiHandler* handler, HttpRequest* request) {
  return ShowBayctlWithin(handler, request, PageWait());
}

PageDocument* ManageBayctl(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session) {
  const bool device = session != nullptr && (session->user.rights & DeviceRights) != 0;
  const char* index = Param(request, "indexthreshold");
  const char* value = Param(request, "valuethreshold");
  const char* buzzer = Param(request, "indexbuzzer");
  const bool writes = (index != nullptr && value != nullptr) || buzzer != nullptr;
  const PageWait wait;
  if (writes && !device) {
    PageDocument* doc = ShowBayctlWithin(handler, request, wait);
    doc->AddMessage(1, "Insufficient privilege!", nullptr, nullptr);
    return doc;
  }
  // Every change answers with its result: the change in words (information) or the reason (error).
  std::string answer;
  int type = 2;
  if (index != nullptr && value != nullptr) {
    int id = 0, number = 0;
    if (!ParseId(index, &id)) {
      answer = FieldNumberRefusal("indexthreshold", index, 0, INT32_MAX);
      type = 1;
    } else if (!ParseValue(value, &number)) {
      answer = FieldNumberRefusal("valuethreshold", value, 0, INT32_MAX);
      answer.insert(answer.size() - std::string(" is allowed.").size(), " (a fraction is cut off)");
      type = 1;
    } else if (!WriteProperty(id, number, Param(request, "oldvalue") != nullptr && Param(request, "oldname") != nullptr,
                              false, wait, &answer)) {
      type = 1;
    }
  }
  if (buzzer != nullptr) {
    int id = 0;
    if (!ParseId(buzzer, &id)) {
      answer = FieldNumberRefusal("indexbuzzer", buzzer, 0, INT32_MAX);
      type = 1;
    } else {
      if (!WriteProperty(id, 1, Param(request, "oldname") != nullptr, true, wait, &answer)) type = 1;
      g_sleeper(100);
    }
  }
  PageDocument* doc = ShowBayctlWithin(handler, request, wait);
  if (!answer.empty()) doc->AddMessage(type, answer.c_str(), nullptr, nullptr);
  return doc;
}

void RegisterEnclosurePages() { RegisterPage(kCgiBayctl, ManageBayctl); }

}  // namespace zb
