#include "server/pages/enclosure/bayctl_page.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bayctl/bayctl.h"
#include "nvlio/nvlio.h"
#include "platform/folders.h"
#include "platform/threads.h"
#include "server/core/access/session_manager.h"
#include "server/core/access/user_record.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/enclosure_library_lock.h"
#include "server/core/runtime/text_element.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_frame.h"
#include "server/core/web/page_registry.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/device_api.h"
#include "server/model/device_format.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_system.h"
#include "server/model/slot_status.h"
#include "server/pages/enclosure/bmp_image.h"
#include "server/views/disk_label.h"

namespace {

constexpr int kMaxProperties = 64;
constexpr const char* kNoInformation = "Failed to get SAF-TE Enclosure Information.";

void RealSleep(int ms) { zb::platform::SleepMs(ms); }
BayctlSleeper g_sleeper = RealSleep;

const char* Param(HttpRequest* request, const char* name) {
  auto it = request->params.find(name);
  return it == request->params.end() ? nullptr : it->second.c_str();
}

// A decimal integer text (optional sign, digits only) in int range; false otherwise.
bool ParseId(const char* text, int* out) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
  *out = static_cast<int>(value);
  return true;
}

// A decimal number that may carry a fraction, cut towards zero; false when it is not a finite
// number within int range.
bool ParseValue(const char* text, int* out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (*end != '\0' || !std::isfinite(value)) return false;
  const double cut = std::trunc(value);
  if (cut < INT32_MIN || cut > INT32_MAX) return false;
  *out = static_cast<int>(cut);
  return true;
}

// True when the last listing could not read `p` (its script failed), with the library's reason.
// The record's value is then no reading and is never shown. Call under EnclosureLibraryLock.
bool ReadFailed(const EnclosureProperty& p, std::string* reason) {
  char text[256] = {};
  if (nvl_bayctl_get_read_error(static_cast<int>(p.id), text, sizeof text) != 1) return false;
  if (reason != nullptr) *reason = text;
  return true;
}

// The library's text of a property value: the value name for a choice, the joined bit names for
// a bit set, the number otherwise. Call under EnclosureLibraryLock.
std::string ValueText(const EnclosureProperty& p, int value) {
  char buffer[64];
  if (p.type == 1) {
    if (nvl_bayctl_get_valuestring(static_cast<int>(p.id), value, buffer, sizeof buffer) == 0) return buffer;
    return "N/A";
  }
  if (p.type == 2) {
    std::string joined;
    for (int bit = 0; bit < 32; ++bit) {
      if ((static_cast<uint32_t>(value) & (1u << bit)) == 0) continue;
      if (nvl_bayctl_get_valuestring(static_cast<int>(p.id), bit, buffer, sizeof buffer) == 0) joined += buffer;
    }
    return joined.empty() ? "N/A" : joined;
  }
  return std::to_string(value);
}

// Finds the property of `id` in a fresh listing. Call under EnclosureLibraryLock.
bool FindProperty(int id, EnclosureProperty* out) {
  EnclosureProperty list[kMaxProperties];
  std::memset(list, 0, sizeof list);
  const int n = nvl_bayctl_get_properties(list, kMaxProperties);
  for (int i = 0; i < n && i < kMaxProperties; ++i) {
    if (static_cast<int>(list[i].id) == id) {
      *out = list[i];
      out->name[sizeof out->name - 1] = '\0';
      return true;
    }
  }
  return false;
}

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
        if (id == 0 || id == 0xFFFFFFFFu) continue;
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

void DrawSensorImage(WebGuiHandler* handler, const EnclosureProperty& p) {
  const std::string templates = handler->webRoot + "images/";
  const std::string folder = handler->tempDir + "images";
  const std::string out = folder + "/" + std::to_string(p.id) + ".bmp";
  if (ReadFailed(p, nullptr)) return;
  const uint32_t value = static_cast<uint32_t>(p.value);
  const Gauge gauge = GaugeOf(p);
  if (gauge.kind == nullptr || !zb::platform::MakeDirs(folder, 0700)) return;
  if (std::strcmp(gauge.kind, "fan") == 0) DrawGaugeImage(value, gauge.max, templates + "fan.bmp", out);
  if (std::strcmp(gauge.kind, "temperature") == 0) DrawBarImage(value, gauge.max, templates + "temperature.bmp", out);
  if (std::strcmp(gauge.kind, "voltage") == 0) DrawGaugeImage(value, gauge.max, templates + "voltage_good.bmp", out);
}

void AppendProperty(PageDocument* doc, tinyxml2::XMLElement* bayctl, const EnclosureProperty& p,
                    std::string* stylesheet) {
  tinyxml2::XMLElement* attribute = doc->NewElement("attribute");
  attribute->InsertEndChild(TextElement(doc, "name", p.name));
  char buffer[64];
  std::string readError;
  const bool failed = ReadFailed(p, &readError);
  if (failed) {
    attribute->InsertEndChild(TextElement(doc, "valuestring", "N/A"));
  } else if (p.type == 0) {
    attribute->InsertEndChild(TextElement(doc, "valuestring", p.value));
  } else if (p.type == 1) {
    attribute->InsertEndChild(TextElement(doc, "valuestring", ValueText(p, p.value).c_str()));
  }
  if (p.type == 1) {
    for (int64_t v = p.low; v <= p.high; ++v) {
      const int value = static_cast<int>(v);
      tinyxml2::XMLElement* other = nullptr;
      if (nvl_bayctl_get_valuestring(static_cast<int>(p.id), value, buffer, sizeof buffer) == 0) {
        other = TextElement(doc, "othervaluestring", buffer);
        other->SetAttribute("num", value);
        other->SetAttribute("id", buffer);
      } else {
        other = TextElement(doc, "othervaluestring", "N/A");
        other->SetAttribute("num", "N/A");
        other->SetAttribute("id", "N/A");
      }
      attribute->InsertEndChild(other);
    }
  } else if (p.type == 2 && !failed) {
    const std::string joined = ValueText(p, p.value);
    if (joined != "N/A" && std::strcmp(p.name, "Email Notify") == 0) {
      RaidSystem::PostEvent(0, 'W', joined.c_str());
    }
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

// Writes one property under the lock and logs the change with the library's texts when asked to
// (`logChange`) and the write was accepted.
// Writes the property and answers what the page reports: true with the change in words, or false
// with the reason the enclosure gave none.
bool WriteProperty(int id, int value, bool logChange, bool buzzer, std::string* answer) {
  SectionLockGuard guard(&EnclosureLibraryLock());
  EnclosureProperty before;
  std::memset(&before, 0, sizeof before);
  const bool known = FindProperty(id, &before);
  const std::string oldText = !known ? std::string() : ReadFailed(before, nullptr) ? "N/A" : ValueText(before, before.value);
  const int result = nvl_bayctl_set_property(id, value);
  const std::string name = known ? std::string(before.name) : std::string("the property");
  if (result != 0) {
    *answer = buzzer ? "The buzzer was not silenced: the enclosure refused the command."
                     : "The enclosure refused the new value of " + name + ".";
    return false;
  }
  std::string text;
  if (buzzer) {
    text = before.name;
    // Silencing a buzzer that did not sound changes nothing the administrator would notice.
    const bool sounding = !known || ReadFailed(before, nullptr) || before.value != 0;
    *answer = sounding ? "The buzzer has been silenced." : "The buzzer was not sounding; it stays silent.";
  } else {
    text = std::string(before.name) + " change (" + oldText + " - " + ValueText(before, value) + ")";
    *answer = known ? text + "." : "The property has been changed.";
  }
  if (logChange && known) RaidSystem::PostEvent(0, 'I', text.c_str());
  return true;
}

}  // namespace

void SetBayctlSleeper(BayctlSleeper sleeper) { g_sleeper = sleeper != nullptr ? sleeper : RealSleep; }

PageDocument* ShowBayctl(WebGuiHandler* handler, HttpRequest* request) {
  (void)request;
  std::string stylesheet = "bayctl.xsl";
  auto* doc = new PageDocument(handler->tempDir + "bayctl.xml");
  tinyxml2::XMLElement* raid = doc->NewElement("nvl_raid");
  tinyxml2::XMLElement* bayctl = doc->NewElement("nvl_bayctl");
  AppendSlots(doc, raid);
  AppendVzProcessors(doc, raid);

  bool listed = false;
  {
    SectionLockGuard guard(&EnclosureLibraryLock());
    EnclosureProperty list[kMaxProperties];
    std::memset(list, 0, sizeof list);
    int n = nvl_bayctl_get_properties(list, kMaxProperties);
    if (n <= 0) {
      g_sleeper(100);
      n = nvl_bayctl_get_properties(list, kMaxProperties);
    }
    if (n > 0) {
      listed = true;
      for (int i = 0; i < n && i < kMaxProperties; ++i) {
        list[i].name[sizeof list[i].name - 1] = '\0';
        AppendProperty(doc, bayctl, list[i], &stylesheet);
        DrawSensorImage(handler, list[i]);
      }
    }
  }

  AttachStylesheet(doc, stylesheet);
  tinyxml2::XMLElement* root = doc->CreateRoot();
  doc->SetTitle("Bayctl Management");
  root->InsertEndChild(bayctl);
  root->InsertEndChild(raid);
  // The shared frame blocks, so that the page stands in the frame with its navigation.
  AddPageFrameBlocks(request, root);
  if (!listed) doc->AddMessage(1, kNoInformation, nullptr, nullptr);
  return doc;
}

PageDocument* ManageBayctl(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session) {
  const bool device = session != nullptr && (session->user.rights & DeviceRights) != 0;
  const char* index = Param(request, "indexthreshold");
  const char* value = Param(request, "valuethreshold");
  const char* buzzer = Param(request, "indexbuzzer");
  const bool writes = (index != nullptr && value != nullptr) || buzzer != nullptr;
  if (writes && !device) {
    PageDocument* doc = ShowBayctl(handler, request);
    doc->AddMessage(1, "Insufficient privilege!", nullptr, nullptr);
    return doc;
  }
  // Every change answers with its result: the change in words (information) or the reason (error).
  std::string answer;
  int type = 2;
  if (index != nullptr && value != nullptr) {
    int id = 0, number = 0;
    if (!ParseId(index, &id) || !ParseValue(value, &number)) {
      answer = "Invalid property value.";
      type = 1;
    } else if (!WriteProperty(id, number, Param(request, "oldvalue") != nullptr && Param(request, "oldname") != nullptr,
                              false, &answer)) {
      type = 1;
    }
  }
  if (buzzer != nullptr) {
    int id = 0;
    if (!ParseId(buzzer, &id)) {
      answer = "Invalid property value.";
      type = 1;
    } else {
      if (!WriteProperty(id, 1, Param(request, "oldname") != nullptr, true, &answer)) type = 1;
      g_sleeper(100);
    }
  }
  PageDocument* doc = ShowBayctl(handler, request);
  if (!answer.empty()) doc->AddMessage(type, answer.c_str(), nullptr, nullptr);
  return doc;
}

void RegisterEnclosurePages() { RegisterPage(kCgiBayctl, ManageBayctl); }
