// The "enclosure" element of one enclosure of a controller: identification, the firmware version
// and alarm state its enclosure processor reports over I2C (device reads on the controller's I2C
// bus lane, see xml_device_visitor.h), its sensors with their status words,
// and the disks that sit in it. What the driver can tell decides the content: the fourth-generation
// information when it answers, else the second, else the first; within each, the product id picks
// the handling of the maker's models ("ZephonBay 3762A", "ZephonBay 3718A", "VZ518", "VZ2960").
// Index -1 is the virtual enclosure of the disks attached directly to the controller's ports.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "nvlio/nvlio.h"
#include "platform/string_printf.h"
#include "server/core/runtime/console_logger.h"
#include "server/core/runtime/device_reads.h"
#include "server/core/runtime/section_lock.h"
#include "server/core/runtime/text_element.h"
#include "server/core/runtime/text_utils.h"
#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_system.h"
#include "server/views/enclosure_board_hooks.h"
#include "server/views/enclosure_record_text.h"
#include "server/views/xml_device_visitor.h"

namespace zb {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

// Elements read per enclosure: a count beyond what the second-generation record can carry is not
// believed.
constexpr uint32_t kMaxElements = 80;
constexpr int kBoardChipTemperature = 32;
constexpr uint8_t kFirmwareRegister = 0x22;
constexpr uint8_t kAlarmRegister = 0x25;
constexpr int kThreshold = 65;
constexpr uint32_t kAbsentTemperature = 128;

void PrintLine(const std::string& text) {
  SectionLockGuard guard(&ConsolePrintLock());
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

using zb::platform::StringPrintf;

XMLElement* Add(XMLElement* to, const char* name, const std::string& text) {
  XMLElement* element = TextElement(to->GetDocument(), name, text.c_str());
  to->InsertEndChild(element);
  return element;
}

// A descriptor without its leading and trailing blanks, CR and LF.
std::string Trimmed(const NvlEnclosureElementInfo& e) {
  char name[sizeof e.name + 1];
  std::memcpy(name, e.name, sizeof e.name);
  name[sizeof e.name] = '\0';
  TrimText(name);
  return name;
}

// Reads an enclosure-processor register (reply of `length` bytes into reply).
bool ReadProcessor(int controller, uint8_t subAddress, uint8_t reg, uint8_t length, uint8_t* reply) {
  const uint8_t request[12] = {static_cast<uint8_t>(controller), 0, 4, subAddress, 0x3C, reg, 0, 0, length, 0, 0, 0};
  uint32_t received = 0;
  return nvl_i2c_transaction(request, sizeof request, reply, length, &received) == 0;
}

// The texts of "Fmwversion" and "Alarmsta" (empty: that register could not be read).
struct ProcessorRegisters {
  std::string version;
  std::string alarm;
};

// "Fmwversion" and "Alarmsta" from the enclosure processor, read on its controller's I2C bus lane
// within the page's wait, else as read last; a failing read leaves its element out.
void AddProcessorRegisters(XMLElement* enclosure, int controller, uint8_t subAddress) {
  const auto registers = ReadDeviceValueAs<ProcessorRegisters>(
      I2cBusLane(controller), StringPrintf("enclosure processor registers %d.%d", controller, subAddress),
      [controller, subAddress]() -> std::shared_ptr<const ProcessorRegisters> {
        auto read = std::make_shared<ProcessorRegisters>();
        uint8_t version[4] = {};
        if (ReadProcessor(controller, subAddress, kFirmwareRegister, 4, version))
          read->version = StringPrintf("v%d.%d.%d.%d", version[3], version[2], version[1], version[0]);
        uint8_t alarm = 0;
        if (ReadProcessor(controller, subAddress, kAlarmRegister, 1, &alarm)) read->alarm = StringPrintf("%d", alarm);
        if (read->version.empty() && read->alarm.empty()) return nullptr;
        return read;
      },
      DeviceWaitLeftMs());
  if (registers == nullptr) return;
  if (!registers->version.empty()) Add(enclosure, "Fmwversion", registers->version);
  if (!registers->alarm.empty()) Add(enclosure, "Alarmsta", registers->alarm);
}

// The identification of the maker's board models (steps of the ZephonBay and VZ518 kinds).
void AddModelIdentity(XMLElement* enclosure, const std::string& product, const std::string& vendor, uint8_t type) {
  Add(enclosure, "productId", product);
  Add(enclosure, "enclosure_name", product);
  Add(enclosure, "enclosure_type", StringPrintf("%d", type));
  Add(enclosure, "vendor", VendorName(vendor));
}

// The chip temperature of a ZephonBay enclosure's board, read on the controller's I2C bus lane
// within the page's wait, else as read last (0.0 when the register could not be read).
void AddChipTemperature(XMLElement* enclosure, int controller, int index, int subAddress) {
  const auto read = ReadDeviceValueAs<uint32_t>(
      I2cBusLane(controller), StringPrintf("board chip temperature %d.%d.%d", controller, index, subAddress),
      [controller, index, subAddress]() -> std::shared_ptr<const uint32_t> {
        uint32_t value = 0;
        EnclosureBoardHooks* hooks = GetEnclosureBoardHooks();
        if (hooks == nullptr || hooks->ReadBoardRegister(controller, index, subAddress, kBoardChipTemperature, &value) != 0)
          return nullptr;
        return std::make_shared<const uint32_t>(value);
      },
      DeviceWaitLeftMs());
  const uint32_t raw = read != nullptr ? *read : 0;
  XMLElement* temperature = enclosure->GetDocument()->NewElement("temperature");
  Add(temperature, "name", "Chip Temperature");
  const float celsius = static_cast<float>(raw) * 0.01f;
  Add(temperature, "value", StringPrintf("%0.1f", static_cast<double>(celsius)));
  enclosure->InsertEndChild(temperature);
}

// The special models of the fourth and first generation; false for any other product.
bool AddSpecialModel(XMLElement* enclosure, int controller, int index, const std::string& product,
                     const std::string& vendor, uint8_t type, uint32_t boardBit) {
  const int sub = BitNumber(boardBit);
  if (ProductIs(product, "ZephonBay 3762A") || ProductIs(product, "ZephonBay 3718A")) {
    AddModelIdentity(enclosure, product, vendor, type);
    AddChipTemperature(enclosure, controller, index, sub);
    return true;
  }
  if (ProductIs(product, "VZ518")) {
    AddModelIdentity(enclosure, product, vendor, type);
    if (EnclosureBoardHooks* hooks = GetEnclosureBoardHooks()) hooks->AddBoardSensorElements(controller, index, sub, enclosure);
    return true;
  }
  return false;
}

// One SES element of the fourth generation (left out for a status code above 8).
void AddSesElement(XMLElement* enclosure, int index, const NvlEnclosureElementInfo& e) {
  const char* kind = "Unknown";
  const char* label = nullptr;
  switch (e.type) {
    case 2: kind = "power", label = "POWER"; break;
    case 3: kind = "fan", label = "FAN"; break;
    case 4: kind = "temperature", label = "Temp"; break;
    case 18: kind = "voltage", label = "Voltage"; break;
    default: break;
  }
  const std::string name = Trimmed(e);
  const std::string shown = EscapeControlCharacters(RecordText(&e, sizeof e, 8));
  if (label != nullptr) {
    PrintLine(StringPrintf("\t\tIndex %x %s Value: %x Status %x Descriptor %s\n", index, label, e.value, e.status, shown.c_str()));
  } else {
    PrintLine(StringPrintf("\t\tIndex %x Unknown Element Type %x Descriptor %s\n", index, e.type, shown.c_str()));
  }
  const char* status = ElementStatusWord(e.status);
  if (status == nullptr) return;
  std::string value;
  if (label == nullptr) value = StringPrintf("%d", static_cast<int>(e.value));
  else if (e.status == 5) value = "N/A";
  else if (e.type == 18) value = StringPrintf("%.2f", e.value * 0.001);
  else value = StringPrintf("%d", static_cast<int>(e.value));
  XMLElement* element = enclosure->GetDocument()->NewElement(kind);
  Add(element, "name", name);
  Add(element, "value", value);
  Add(element, "status", status);
  enclosure->InsertEndChild(element);
}

void AddFourthGeneration(XMLElement* enclosure, int controller, int index, const NvlEnclosureInfoV4& info) {
  const std::string product = RecordText(&info, sizeof info, 12);
  const std::string vendor = RecordText(&info, sizeof info, 4);
  if (AddSpecialModel(enclosure, controller, index, product, vendor, info.flags, info.board_bit)) return;
  Add(enclosure, "productId", FirstWord(product));
  Add(enclosure, "enclosure_name", FirstWord(product));
  Add(enclosure, "enclosure_type", StringPrintf("%d", info.flags));
  Add(enclosure, "vendor", FirstWord(vendor));
  Add(enclosure, "revision", WithoutLastCharacter(RecordText(&info, sizeof info, 28)));
  AddProcessorRegisters(enclosure, controller, static_cast<uint8_t>(info.address));
  const uint32_t count = info.element_count < kMaxElements ? info.element_count : kMaxElements;
  for (uint32_t i = 0; i < count; ++i) {
    NvlEnclosureElementInfo e;
    std::memset(&e, 0, sizeof e);
    if (DeviceApi::GetEnclosureElementInfo(0, controller, index, static_cast<int>(i), &e) != 0) continue;
    AddSesElement(enclosure, static_cast<int>(i), e);
  }
}

// The sensor entries of a second-generation record ("VZ2960").
void AddSecondGenerationSensors(XMLElement* enclosure, const NvlEnclosureInfoV2& info) {
  XMLDocument* doc = enclosure->GetDocument();
  int temperatureId = 0;
  for (const NvlEnclosureElementInfo& e : info.elements) {
    if (e.type == 0) break;
    const char* status = ElementStatusWord(e.status);
    if (e.type == 3) {
      PrintLine(EscapeControlCharacters(RecordText(&e, sizeof e, 8)) + "\n");
      if (e.value != 0 && status == nullptr) continue;
      XMLElement* fan = doc->NewElement("fan");
      Add(fan, "name", Trimmed(e));
      Add(fan, "value", e.status == 5 ? std::string("N/A") : StringPrintf("%d", static_cast<int>(e.value)));
      Add(fan, "status", e.value == 0 ? "Not Installed Or Stopped" : status);
      enclosure->InsertEndChild(fan);
    } else if (e.type == 4 && e.value != kAbsentTemperature) {
      XMLElement* temperature = doc->NewElement("temperature");
      Add(temperature, "name", Trimmed(e));
      Add(temperature, "value", StringPrintf("%d", static_cast<int>(e.value)));
      Add(temperature, "dev_id", StringPrintf("%d", temperatureId++));
      Add(temperature, "threshold", StringPrintf("%d", kThreshold));
      if (status != nullptr) Add(temperature, "status", status);
      enclosure->InsertEndChild(temperature);
    } else if (e.type == 18) {
      XMLElement* voltage = doc->NewElement("voltage");
      Add(voltage, "name", Trimmed(e));
      Add(voltage, "value", e.status == 5 ? std::string("N/A") : StringPrintf("%.2f", e.value * 0.001));
      if (status != nullptr) Add(voltage, "status", status);
      enclosure->InsertEndChild(voltage);
    }
  }
}

void AddSecondGeneration(XMLElement* enclosure, int controller, int index, const NvlEnclosureInfoV2& info) {
  const std::string product = FirstWord(RecordText(&info, sizeof info, 12));
  const std::string vendor = FirstWord(RecordText(&info, sizeof info, 4));
  const std::string revision = WithoutLastCharacter(RecordText(&info, sizeof info, 28));
  Add(enclosure, "productId", product);
  Add(enclosure, "revision", revision);
  Add(enclosure, "vendor", vendor);
  if (product == "VZ2960") {
    NvlEnclosureInfoV3 v3;
    std::memset(&v3, 0, sizeof v3);
    if (nvl_get_enclosure_info_v3(controller, index, &v3) == 0)
      AddProcessorRegisters(enclosure, controller, static_cast<uint8_t>(index));
  }
  Add(enclosure, "enclosure_name", product);
  Add(enclosure, "enclosure_type", StringPrintf("%d", info.type));
  if (product == "VZ2960") AddSecondGenerationSensors(enclosure, info);
}

// The second generation, else the first; false when neither answers (the element then carries no
// identification: a record that could not be read writes nothing).
bool AddOlderGeneration(XMLElement* enclosure, int controller, int index) {
  NvlEnclosureInfoV2 v2;
  std::memset(&v2, 0, sizeof v2);
  if (DeviceApi::GetEnclosureInfoV2(0, controller, index, &v2) == 0) {
    AddSecondGeneration(enclosure, controller, index, v2);
    return true;
  }
  NvlEnclosureInfo v1;
  std::memset(&v1, 0, sizeof v1);
  if (DeviceApi::GetEnclosureInfo(0, controller, index, &v1) != 0) return false;
  const std::string product = RecordText(&v1, sizeof v1, 12);
  Add(enclosure, "vendor", VendorName(RecordText(&v1, sizeof v1, 4)));
  Add(enclosure, "productId", product);
  Add(enclosure, "enclosure_name", product);
  Add(enclosure, "enclosure_type", StringPrintf("%d", v1.type));
  const int sub = BitNumber(v1.board_bit);
  if (ProductIs(product, "ZephonBay 3762A") || ProductIs(product, "ZephonBay 3718A")) {
    AddChipTemperature(enclosure, controller, index, sub);
  } else if (ProductIs(product, "VZ518")) {
    if (EnclosureBoardHooks* hooks = GetEnclosureBoardHooks()) hooks->AddBoardSensorElements(controller, index, sub, enclosure);
  }
  return true;
}

// Whether a disk of the model sits in enclosure `index` of the controller (-1: at its ports).
bool BelongsHere(const PhysicalDisk* disk, int controller, int index) {
  const uint32_t flags = devinfo::DiskFlags(disk->info);
  if (devinfo::ControllerIndex(disk->info) != controller) return false;
  if (index == -1) return (flags & DiskFlag::PortLocation) != 0 && (flags & DiskFlag::InEnclosure) == 0;
  return (flags & DiskFlag::InEnclosure) != 0 && devinfo::Channel(disk->info) == index;
}

}  // namespace

void XmlDeviceVisitor::VisitEnclosure(int controllerIndex, int enclosureIndex) {
  result = nullptr;
  XMLElement* enclosure = doc_->NewElement("enclosure");
  enclosure->SetAttribute("id", enclosureIndex);
  if (enclosureIndex == -1) {
    PrintLine("get enclouse info failed .\n");
    enclosure->SetAttribute("is_virtual", 1);
  } else {
    enclosure->SetAttribute("is_virtual", 0);
    NvlEnclosureInfoV4 v4;
    std::memset(&v4, 0, sizeof v4);
    if (DeviceApi::GetEnclosureInfoV4(0, controllerIndex, enclosureIndex, &v4) == 0) {
      AddFourthGeneration(enclosure, controllerIndex, enclosureIndex, v4);
    } else if (!AddOlderGeneration(enclosure, controllerIndex, enclosureIndex)) {
      PrintLine("get enclouse v2 info failed .\n");
    }
  }

  RaidSystem* root = RaidSystem::GetInstance();
  XMLElement* disks = doc_->NewElement("disks");
  for (int i = 0; PhysicalDisk* disk = root->GetDisk(i); ++i) {
    if (!BelongsHere(disk, controllerIndex, enclosureIndex)) continue;
    result = nullptr;
    disk->Accept(this);
    if (result != nullptr) disks->InsertEndChild(result);
  }
  enclosure->InsertEndChild(disks);
  result = enclosure;
}

}  // namespace zb
