// Scenario files: the simulated machine's hardware and its initial arrays.
#include "nvlio/sim_scenario.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "nvlio/sim_engine.h"
#include "nvlio/sim_internal.h"
#include "nvlio/sim_json.h"
#include "nvlio/sim_models.h"
#include "nvlio/sim/devices/sim_device.h"

namespace nvlsim {

using nlohmann::json;

// Turns a JSON scenario text into a filled Machine. BuildCurrentScenario picks the text, and
// BuildMachine parses it and walks the drivers, handing each controller object to BuildController,
// which adds the controller, then its disks, then the arrays on those disks. The order matters: a
// controller's parameters depend on its driver's capabilities, arrays name disks by their place in
// the list, and failed disks are marked only at the end. The helpers report bad input by throwing,
// and BuildMachine turns every std::exception into a false return with a message. The text below
// is the scenario used when none is configured.
const char* DefaultScenarioText() {
  return R"({
  "clock": "real",
  "rates": {"rebuild_s": 600, "verify_s": 600, "init_s": 900, "fg_init_s": 300, "transform_s": 1200},
  "drivers": [
    {"name": "nvliop", "version": "0x02010000",
     "controllers": [
       {"scsi_port": 0, "model": "ZephonBay 5805A", "pci_bus": 3, "channels": 8,
        "flash_size": 4194304, "memory_mb": 512,
        "disks": [
          {"channel": 0, "model": "ZB-HD1000S", "serial": "ZB1A0001", "firmware": "ZS04", "capacity_gb": 1000},
          {"channel": 1, "model": "ZB-HD1000S", "serial": "ZB1A0002", "firmware": "ZS04", "capacity_gb": 1000},
          {"channel": 2, "model": "ZB-HD2000S", "serial": "ZB2A0003", "firmware": "ZS05", "capacity_gb": 2000},
          {"channel": 3, "model": "ZB-HD2000S", "serial": "ZB2A0004", "firmware": "ZS05", "capacity_gb": 2000},
          {"channel": 4, "model": "ZB-HD4000S", "serial": "ZB4A0005", "firmware": "ZS06", "capacity_gb": 4000},
          {"channel": 5, "model": "ZB-SSD480", "serial": "ZBS00006", "firmware": "ZF12", "capacity_gb": 480,
           "ssd": true},
          {"channel": 6, "model": "ZB-SAS600", "serial": "ZBK00007", "firmware": "ZK03", "capacity_gb": 600,
           "sas": true},
          {"channel": 7, "model": "ZB-SAS600", "serial": "ZBK00008", "firmware": "ZK03", "capacity_gb": 600,
           "sas": true}
        ]}
     ]}
  ]
})";
}

namespace {

// Only an absent key gives the fallback; a key that is present with null, a fraction or an object
// throws. Callers narrow the 64-bit result themselves, so a range check belongs either before the
// cast or on the narrowed field.
uint64_t Number(const json& j, const char* key, uint64_t fallback) {
  if (!j.contains(key)) return fallback;
  const json& v = j.at(key);
  if (v.is_number_unsigned() || v.is_number_integer()) {
    if (v.is_number_integer() && v.get<int64_t>() < 0) throw std::runtime_error(std::string(key) + " is negative");
    return v.get<uint64_t>();
  }
  // JSON has no hexadecimal numbers, so strings are accepted too. Base 0 lets the prefix decide:
  // "0x10" gives 16, "16" gives 16 and "010" is octal, giving 8.
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    char* end = nullptr;
    uint64_t n = std::strtoull(s.c_str(), &end, 0);
    // strtoull returns 0 for an empty string and stops quietly at the first odd character, so both
    // are tested here: "12x" leaves end at the 'x' and is refused.
    if (s.empty() || *end) throw std::runtime_error(std::string(key) + " is not a number");
    return n;
  }
  throw std::runtime_error(std::string(key) + " is not a number");
}

// The value must be a JSON true or false. The library throws for 0, 1 or "true" rather than
// converting them, and BuildMachine reports that like any other error.
bool Flag(const json& j, const char* key, bool fallback) {
  if (!j.contains(key)) return fallback;
  return j.at(key).get<bool>();
}

std::string Text(const json& j, const char* key, const std::string& fallback) {
  if (!j.contains(key)) return fallback;
  return j.at(key).get<std::string>();
}

// The optional "backplane" object of a controller: {"temperature": degrees, "fans": [rpm, ...]};
// a board without "temperature" has no sensor, one without "fans" no fan controller.
Backplane ParseBackplane(const json& jb) {
  if (!jb.is_object()) throw std::runtime_error("backplane is not an object");
  // An empty object is meaningful: it gives a board that is present but has neither sensor nor fan
  // controller, which differs from a controller with no "backplane" key.
  Backplane b;
  b.present = true;
  if (jb.contains("temperature")) {
    const json& t = jb.at("temperature");
    if (!t.is_number_integer()) throw std::runtime_error("backplane temperature is not a whole number");
    const int64_t value = t.get<int64_t>();
    if (value < -100 || value > 200) throw std::runtime_error("backplane temperature outside -100..200");
    b.has_temperature = true;
    b.temperature = static_cast<int32_t>(value);
  }
  if (jb.contains("fans")) {
    // An empty list still sets has_fans, giving a fan controller with no fans. The size limit is
    // tested before anything is stored.
    const json& fans = jb.at("fans");
    if (!fans.is_array() || fans.size() > static_cast<size_t>(kBackplaneMaxFans))
      throw std::runtime_error("backplane fans must be a list of at most 14 speeds");
    b.has_fans = true;
    for (const json& f : fans) {
      // The type test has to come first, since the range tests read the element as an integer. The
      // upper limit of 65535 keeps each speed within 16 bits although it is stored in 32.
      if (!f.is_number_integer() || f.get<int64_t>() < 0 || f.get<int64_t>() > 65535)
        throw std::runtime_error("backplane fan speed outside 0..65535");
      b.fans.push_back(static_cast<uint32_t>(f.get<int64_t>()));
    }
  }
  return b;
}

// A number is taken as the code itself without a lookup, while a name must match the table
// exactly, including case and spaces. These codes are for array requests; CapsTypeCode gives the
// combined levels other values, for example 8 here and 0x12 there for "RAID 1/0", so the two must
// not be swapped.
uint8_t LevelCode(const json& v) {
  if (v.is_number()) return v.get<uint8_t>();
  const std::string s = v.get<std::string>();
  static const std::pair<const char*, uint8_t> kNames[] = {{"RAID 0", 1},   {"RAID 1", 2}, {"RAID 5", 3},
                                                           {"RAID 6", 4},   {"RAID 3", 5}, {"JBOD", 7},
                                                           {"RAID 1/0", 8}, {"RAID 0/1", 9}, {"RAID 5/0", 10}};
  for (const auto& [name, code] : kNames)
    if (s == name) return code;
  throw std::runtime_error("unknown level \"" + s + "\"");
}

// The parameters every controller has, and "Report Critical RAID to OS" when the driver's
// capability bits say so (0x80).
void DefaultParameters(Controller& c, const DriverCaps& caps) {
  // The braces hold value, enabled, min and max, so "Rebuild Priority" starts at 50, enabled,
  // within 0..100. ApplyParameters runs after this and can change or remove each entry.
  c.parameters["Audible Alarm"] = Parameter{1, true, 0, 1};
  c.parameters["Rebuild Priority"] = Parameter{50, true, 0, 100};
  c.parameters["Spindown Idle Disk (minutes)"] = Parameter{0, true, 0, 240};
  c.parameters["Auto Rebuild"] = Parameter{1, true, 0, 1};
  c.parameters["Continue Rebuilding on Error"] = Parameter{0, true, 0, 1};
  // This reads the finished capabilities, so the driver's "caps" must have been applied before its
  // controllers are built.
  if (caps.capability_bits & NVL_CAPS2_REPORT_CRITICAL)
    c.parameters["Report Critical RAID to OS"] = Parameter{0, true, 0, 1};
}

// "parameters": name -> a number (the value), true/false (enabled or not), null (the controller
// has no such parameter) or {"value", "enabled", "min", "max"} (any name; missing fields keep
// the defaults, 0..255 for a new parameter).
void ApplyParameters(const json& jp, Controller& c) {
  if (!jp.is_object()) throw std::runtime_error("parameters is not an object");
  for (const auto& [name, value] : jp.items()) {
    if (name.empty() || name.size() > 31) throw std::runtime_error("parameter names have 1 to 31 characters");
    if (value.is_null()) {
      // Erasing a name that is not in the map does nothing, so null is also accepted for a
      // parameter the controller never had.
      c.parameters.erase(name);
      continue;
    }
    auto it = c.parameters.find(name);
    if (value.is_object()) {
      // The changes go into a copy that starts from the existing entry or from the type's
      // defaults, and the map is written only once the whole combination has passed the check
      // below.
      Parameter p = it == c.parameters.end() ? Parameter{} : it->second;
      p.value = static_cast<int>(Number(value, "value", static_cast<uint64_t>(p.value)));
      p.enabled = Flag(value, "enabled", p.enabled);
      p.min = static_cast<int>(Number(value, "min", static_cast<uint64_t>(p.min)));
      p.max = static_cast<int>(Number(value, "max", static_cast<uint64_t>(p.max)));
      // The limits are checked together after merging. With "Rebuild Priority" at 50 in 0..100,
      // {"max": 40} alone fails because the kept value 50 is above the new maximum, while {"max":
      // 40, "value": 30} passes.
      if (p.max > 255 || p.min > p.max || p.value < p.min || p.value > p.max)
        throw std::runtime_error("parameter \"" + name + "\" needs min <= value <= max <= 255");
      c.parameters[name] = p;
      continue;
    }
    // The short forms carry no limits, so they can only change a parameter that exists; a new one
    // has to be given as an object.
    if (it == c.parameters.end()) throw std::runtime_error("unknown parameter \"" + name + "\" (give it as an object)");
    // Booleans are handled before numbers because they switch the parameter on or off and leave
    // its value alone.
    if (value.is_boolean()) {
      it->second.enabled = value.get<bool>();
    } else {
      const int v = value.get<int>();
      if (v < it->second.min || v > it->second.max) throw std::runtime_error("parameter \"" + name + "\" out of range");
      it->second.value = v;
    }
  }
}

// Copies the value byte for byte into the record, which works at unaligned offsets too. There is
// no bounds check: the record must already have its full size. Callers name T explicitly so that
// the number of bytes written matches the field, whatever the type of the argument.
template <class T>
void Put(std::vector<uint8_t>& record, size_t offset, T value) {
  std::memcpy(record.data() + offset, &value, sizeof value);
}

void PutText(std::vector<uint8_t>& record, size_t offset, size_t width, const std::string& text) {
  // The text must be shorter than the field so that at least one zero byte ends it: a 32-byte
  // field takes at most 31 characters. The rest of the field is cleared first.
  if (text.size() >= width) throw std::runtime_error("\"" + text + "\" is too long");
  std::memset(record.data() + offset, 0, width);
  std::memcpy(record.data() + offset, text.data(), text.size());
}

// "info_v3": false (none), true (the defaults) or an object; the answers of
// nvl_get_controller_info_v3 and (from "link") of nvl_get_controller_info_v2_ext.
void ApplyControllerInfo(const json& jc, Controller& c) {
  // This empty object stands in for a missing "info_v3" or "link", so the lookups below fall back
  // to their defaults. It must outlive the references bound to it.
  const json none = json::object();
  const json& info = jc.contains("info_v3") && jc.at("info_v3").is_object() ? jc.at("info_v3") : none;
  // Only an explicit false turns the record off; an absent key, true or an object leaves it on.
  // The bytes are filled in either case.
  c.has_info_v3 = !(jc.contains("info_v3") && jc.at("info_v3").is_boolean() && !jc.at("info_v3").get<bool>());
  std::vector<uint8_t>& r = c.info_v3;
  r.assign(sizeof(NvlControllerInfoV3), 0);
  // These bits are set for every controller, and the optional groups below add their own as they
  // are filled. The start value is 0xC00C3; a scenario that gives only the "3v3" voltage ends with
  // 0xC08C3.
  uint32_t mask = 0x1 | 0x2 | 0x40 | 0x80 | 0x40000 | 0x80000;
  PutText(r, offsetof(NvlControllerInfoV3, iop_model), 32, Text(info, "iop_model", "ZR-IOP 1300"));
  // Uses the controller's own memory size, and the default serial uses its SCSI port, so both must
  // be set before this function runs.
  Put<uint32_t>(r, offsetof(NvlControllerInfoV3, memory_size), c.memory_size);
  unsigned parts[4] = {1, 3, 0, 12};
  const std::string firmware = Text(info, "firmware", "1.3.0.12");
  if (std::sscanf(firmware.c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) != 4 || parts[0] > 255 ||
      parts[1] > 255 || parts[2] > 255 || parts[3] > 255)
    throw std::runtime_error("firmware must be four numbers 0..255 as \"1.3.0.12\"");
  for (int i = 0; i < 4; ++i) r[offsetof(NvlControllerInfoV3, firmware_version) + 3 - i] = static_cast<uint8_t>(parts[i]);
  PutText(r, offsetof(NvlControllerInfoV3, serial), 32, Text(info, "serial", "ZC" + std::to_string(1000 + c.scsi_port)));
  const auto temperature = [&](const char* key, int fallback) {
    const int64_t t = info.contains(key) ? info.at(key).get<int64_t>() : fallback;
    if (t < -128 || t > 127) throw std::runtime_error(std::string(key) + " outside -128..127");
    return static_cast<int8_t>(t);
  };
  Put<int8_t>(r, offsetof(NvlControllerInfoV3, cpu_temperature), temperature("cpu_temperature", 55));
  Put<int8_t>(r, offsetof(NvlControllerInfoV3, board_temperature), temperature("board_temperature", 41));
  // Without a "battery" object the battery bytes stay zero and their mask bits stay clear. An
  // empty object is enough to report an installed battery with the default values.
  if (info.contains("battery")) {
    const json& b = info.at("battery");
    mask |= 0x4 | 0x8 | 0x10 | 0x20 | 0x100;
    r[offsetof(NvlControllerInfoV3, battery_installed)] = Flag(b, "installed", true) ? 1 : 0;
    r[offsetof(NvlControllerInfoV3, battery_module)] = Flag(b, "module", true) ? 1 : 0;
    const uint64_t charge = Number(b, "charge", 100);
    const uint64_t voltage = Number(b, "voltage", 3);
    const uint64_t temp = Number(b, "temperature", 1);
    if (charge > 255 || voltage > 65535 || temp > 255) throw std::runtime_error("battery value out of range");
    r[offsetof(NvlControllerInfoV3, battery_charge)] = static_cast<uint8_t>(charge);
    Put<uint16_t>(r, offsetof(NvlControllerInfoV3, battery_voltage), static_cast<uint16_t>(voltage));
    Put<uint32_t>(r, offsetof(NvlControllerInfoV3, battery_backup_time), static_cast<uint32_t>(Number(b, "backup_minutes", 72)));
    r[offsetof(NvlControllerInfoV3, battery_temperature)] = static_cast<uint8_t>(temp);
  }
  if (info.contains("voltages")) {
    static const struct {
      const char* key;
      size_t offset;
      uint32_t bit;
    } kRails[] = {{"3v3", offsetof(NvlControllerInfoV3, rail_3v3), 0x800},
                  {"2v5", offsetof(NvlControllerInfoV3, rail_2v5), 0x1000},
                  {"1v8", offsetof(NvlControllerInfoV3, rail_1v8), 0x2000},
                  {"1v0", offsetof(NvlControllerInfoV3, rail_1v0), 0x800000},
                  {"1v5", offsetof(NvlControllerInfoV3, rail_1v5), 0x1000000}};
    const json& v = info.at("voltages");
    for (const auto& rail : kRails) {
      // A rail that is not listed keeps zero bytes and a clear mask bit, so a reader can tell it
      // from a rail listed with the value 0.
      if (!v.contains(rail.key)) continue;
      const uint64_t mv = Number(v, rail.key, 0);
      if (mv > 65535) throw std::runtime_error(std::string("voltage ") + rail.key + " above 65535 mV");
      Put<uint16_t>(r, rail.offset, static_cast<uint16_t>(mv));
      mask |= rail.bit;
    }
  }
  if (info.contains("sas_address")) {
    std::vector<uint8_t> address;
    if (!FromHex(info.at("sas_address").get<std::string>(), address) || address.size() != 8)
      throw std::runtime_error("sas_address must be 16 hexadecimal digits");
    std::memcpy(r.data() + offsetof(NvlControllerInfoV3, sas_address), address.data(), 8);
    mask |= 0x2000000;
  }
  // A given mask replaces the computed one completely but leaves the stored bytes alone, so a
  // scenario can hide a filled field or announce one that was left at zero.
  if (info.contains("valid_mask")) mask = static_cast<uint32_t>(Number(info, "valid_mask", mask));
  Put<uint32_t>(r, offsetof(NvlControllerInfoV3, valid_mask), mask);

  const json& link = jc.contains("link") ? jc.at("link") : none;
  c.info_ext.assign(sizeof(NvlControllerInfoV2Ext), 0);
  // The order of this list is the layout: the values go into the first four bytes of info_ext, so
  // the defaults give 8, 8, 3, 3. The remaining bytes stay zero.
  const uint64_t values[4] = {Number(link, "max_width", 8), Number(link, "width", 8), Number(link, "max_speed", 3),
                              Number(link, "speed", 3)};
  for (int i = 0; i < 4; ++i) {
    if (values[i] > 255) throw std::runtime_error("link value out of range");
    c.info_ext[static_cast<size_t>(i)] = static_cast<uint8_t>(values[i]);
  }
}

// Flash is kept as a sparse map of 4096-byte pages, and this creates the pages it touches. Later
// writes overlay earlier ones, so the order of the images in a scenario counts.
void WriteFlash(Controller& c, uint32_t offset, const std::vector<uint8_t>& bytes) {
  // The sum is made in 64 bits so that an offset near the top of the 32-bit range cannot wrap
  // round and pass the test.
  if (static_cast<uint64_t>(offset) + bytes.size() > c.flash_size) throw std::runtime_error("flash image beyond the flash size");
  for (size_t i = 0; i < bytes.size();) {
    const uint32_t at = offset + static_cast<uint32_t>(i);
    const uint32_t page = at / 4096, in = at % 4096;
    // Each step stops at the page end. Writing 200 bytes at offset 4000 puts 96 bytes at the end
    // of page 0, then 104 at the start of page 1.
    const size_t n = std::min<size_t>(bytes.size() - i, 4096 - in);
    SharedBytes& p = c.flash_pages[page];
    // A new page starts as 0xFF, the state of erased flash, so the bytes around a small image do
    // not read as zeros.
    if (p.empty()) p.assign(size_t{4096}, uint8_t{0xFF});
    std::memcpy(p.data() + in, bytes.data() + i, n);
    i += n;
  }
}

// "option_rom": {"offset", "version", "efi"}: an option-ROM image (0x55 0xAA, one 512-byte block,
// the EFI signature 0x00000EF1 at byte 4 when "efi", the version text at byte 32) in the flash;
// "flash": [{"offset", "hex"}]: raw images.
void ApplyFlashImages(const json& jc, Controller& c) {
  if (jc.contains("option_rom")) {
    const json& o = jc.at("option_rom");
    const std::string version = Text(o, "version", "v1.0.0.0");
    if (version.size() < 3 || version.size() > 16 || version[0] != 'v') throw std::runtime_error("option_rom version must be as \"v1.2.3\"");
    // The block starts zeroed, so a version of up to 16 characters at byte 32 is always followed
    // by a zero. Without an "offset" the image lands at 0x10000, the start of page 16.
    std::vector<uint8_t> image(512, 0);
    image[0] = 0x55;
    image[1] = 0xAA;
    image[2] = 1;
    if (Flag(o, "efi", false)) {
      const uint32_t signature = 0x00000EF1;
      std::memcpy(image.data() + 4, &signature, 4);
    }
    std::memcpy(image.data() + 32, version.data(), version.size());
    WriteFlash(c, static_cast<uint32_t>(Number(o, "offset", 0x10000)), image);
  }
  // The raw images come after the option ROM and may therefore overwrite parts of it.
  for (const json& f : jc.value("flash", json::array())) {
    std::vector<uint8_t> bytes;
    if (!FromHex(f.at("hex").get<std::string>(), bytes)) throw std::runtime_error("flash hex is not hexadecimal");
    WriteFlash(c, static_cast<uint32_t>(Number(f, "offset", 0)), bytes);
  }
}

// The capability type code of a level name ("RAID 1/0" is 0x12 and "RAID 5/0" 0x13 here).
uint8_t CapsTypeCode(const json& v) {
  if (v.is_number()) return v.get<uint8_t>();
  const std::string s = v.get<std::string>();
  if (s == "RAID 1/0") return 0x12;
  if (s == "RAID 5/0") return 0x13;
  static const std::pair<const char*, uint8_t> kNames[] = {{"RAID 0", 1}, {"RAID 1", 2}, {"RAID 5", 3},
                                                           {"RAID 6", 4}, {"RAID 3", 5}, {"JBOD", 7}};
  for (const auto& [name, code] : kNames)
    if (s == name) return code;
  throw std::runtime_error("unknown level \"" + s + "\"");
}

// Each field that is not given keeps the value already in caps, so an empty object leaves the
// driver's defaults standing. BuildMachine calls this even without a "caps" key, because the
// dv_mode bit and the block range check still apply.
void ApplyCaps(const json& c, DriverCaps& caps, int dv_mode) {
  caps.cross_controller = static_cast<uint8_t>(Number(c, "cross_controller", caps.cross_controller));
  caps.max_name_length = static_cast<uint8_t>(Number(c, "max_name_length", caps.max_name_length));
  caps.flags = static_cast<uint8_t>(Number(c, "flags", caps.flags));
  caps.flags9 = static_cast<uint8_t>(Number(c, "flags9", caps.flags9));
  caps.max_controllers = static_cast<uint8_t>(Number(c, "max_controllers", caps.max_controllers));
  caps.min_block_code = static_cast<uint8_t>(Number(c, "min_block", caps.min_block_code));
  caps.max_block_code = static_cast<uint8_t>(Number(c, "max_block", caps.max_block_code));
  caps.disk_cache_policy = static_cast<uint32_t>(Number(c, "disk_cache_policy", caps.disk_cache_policy));
  // Explicit bits are taken as they are and dv_mode then adds nothing to them; otherwise a nonzero
  // dv_mode adds its bit to the defaults.
  if (c.contains("capability_bits")) caps.capability_bits = static_cast<uint8_t>(Number(c, "capability_bits", 0));
  else if (dv_mode != 0) caps.capability_bits |= NVL_CAPS2_DV_MODE;
  if (caps.min_block_code > caps.max_block_code || caps.max_block_code > 15)
    throw std::runtime_error("the block-size range needs min_block <= max_block <= 15");
  if (c.contains("types")) {
    const json& types = c.at("types");
    if (!types.is_array() || types.empty() || types.size() > 15) throw std::runtime_error("types lists 1 to 15 levels");
    // A given list replaces the default levels instead of extending them. The three vectors run in
    // parallel, one entry per level at the same index, so they must be cleared and filled
    // together.
    caps.types.clear();
    caps.max_members.clear();
    caps.type_options.clear();
    for (const json& t : types) {
      caps.types.push_back(CapsTypeCode(t.at("level")));
      const uint64_t members = Number(t, "max_members", 16);
      const uint64_t cache = Number(t, "cache", 7);
      if (members < 1 || members > 255 || cache > 7) throw std::runtime_error("max_members 1..255 and cache 0..7");
      caps.max_members.push_back(static_cast<uint8_t>(members));
      caps.type_options.push_back(static_cast<uint8_t>(cache));
    }
  }
}

// Fills in the identity from the row whose name matches exactly. It runs before the other identity
// keys are read, so that "product", "pci" and "interface_code" can override single values from the
// table.
void ApplyModel(Controller& c, const std::string& model) {
  for (const auto& row : kModelTable) {
    if (model != row.name) continue;
    c.product = row.name;
    c.pci_vendor = kMakerVendorId;
    c.pci_device = row.device_id;
    c.sub_vendor = row.subsystem_id ? kMakerVendorId : 0;
    c.sub_device = row.subsystem_id;
    if (!row.subsystem_id) {  // plain models identify themselves through their device entries
      c.interface_code = 0x80;
      c.device_entries = {PciEntry{kMakerVendorId, row.device_id}};
    }
    return;
  }
  throw std::runtime_error("unknown controller model \"" + model + "\"");
}

// Adds one controller with its disks and arrays to the machine. The driver instance at inst must
// already be in m.instances, as its capabilities are read and the new controller's index is added
// to it.
void BuildController(Machine& m, int inst, const json& jc) {
  Controller c;
  c.instance = inst;
  c.scsi_port = static_cast<int>(Number(jc, "scsi_port", 0));
  if (c.scsi_port < 0 || c.scsi_port > 63) throw std::runtime_error("scsi_port outside 0..63");
  for (const auto& other : m.controllers)
    if (other.scsi_port == c.scsi_port) throw std::runtime_error("two controllers on one SCSI port");
  ApplyModel(c, Text(jc, "model", "ZephonBay 5805A"));
  c.product = Text(jc, "product", c.product);
  c.vendor = Text(jc, "vendor", c.vendor);
  if (jc.contains("pci")) {
    const json& p = jc.at("pci");
    c.pci_vendor = static_cast<uint16_t>(Number(p, "vendor", c.pci_vendor));
    c.pci_device = static_cast<uint16_t>(Number(p, "device", c.pci_device));
    c.sub_vendor = static_cast<uint16_t>(Number(p, "subsystem_vendor", c.sub_vendor));
    c.sub_device = static_cast<uint16_t>(Number(p, "subsystem", c.sub_device));
  }
  c.interface_code = static_cast<uint8_t>(Number(jc, "interface_code", c.interface_code));
  c.features = static_cast<uint8_t>(Number(jc, "features", c.features));
  // The default bus number counts up with the controllers of the whole machine, not of this
  // driver: the first gets 1, the second 2.
  c.pci_bus = static_cast<uint8_t>(Number(jc, "pci_bus", 1 + m.controllers.size()));
  c.pci_dev = static_cast<uint8_t>(Number(jc, "pci_device_number", 0));
  c.pci_func = static_cast<uint8_t>(Number(jc, "pci_function", 0));
  c.channels = static_cast<int>(Number(jc, "channels", 8));
  if (c.channels < 1 || c.channels > 64) throw std::runtime_error("channels outside 1..64");
  c.flash_size = static_cast<uint32_t>(Number(jc, "flash_size", c.flash_size));
  // Whole pages are required because the flash is stored in 4096-byte pages. The size must be
  // settled before ApplyFlashImages, which checks every image against it.
  if (c.flash_size < 2 * NVL_FLASH_RECOVERY_AREA_SIZE || c.flash_size % 4096)
    throw std::runtime_error("flash_size must be a multiple of 4096 and at least 128 KiB");
  // Megabytes become bytes here: 512 gives 536870912.
  c.memory_size = static_cast<uint32_t>(Number(jc, "memory_mb", 512) * 1024 * 1024);
  c.recovery_area = Flag(jc, "recovery_area", true);
  ApplyControllerInfo(jc, c);
  if (jc.contains("backplane")) c.backplane = ParseBackplane(jc.at("backplane"));
  DefaultParameters(c, m.instances[static_cast<size_t>(inst)].caps);
  if (jc.contains("parameters")) ApplyParameters(jc.at("parameters"), c);
  ApplyFlashImages(jc, c);
  const int index = static_cast<int>(m.controllers.size());
  // The machine takes a copy, so from here on changes must go through m.controllers[index]. The
  // local c serves only to check the disk positions.
  m.controllers.push_back(c);
  m.instances[static_cast<size_t>(inst)].controllers.push_back(index);
  // The devices read their own keys from the same controller object. They run once the controller
  // can be found by its index and before it has disks or arrays.
  for (SimDevice* dev : Devices()) dev->FromScenarioController(jc, m, index);

  std::vector<uint32_t> disk_ids;
  int auto_channel = 0;
  // Disk ids run on across all controllers, while the arrays below name their members by position
  // in this list. disk_ids translates between them, so each entry must add exactly one id, in
  // order, even for a disk that is not present.
  for (const auto& jd : jc.value("disks", json::array())) {
    Disk d;
    d.id = m.next_disk_id++;
    d.controller = index;
    d.channel = static_cast<int>(Number(jd, "channel", static_cast<uint64_t>(auto_channel)));
    d.slot = static_cast<int>(Number(jd, "slot", 0));
    // A disk without a "channel" goes on the one after the previous disk: after a disk on channel
    // 5 the next defaults to 6, and past the last channel the check below refuses it.
    auto_channel = d.channel + 1;
    if (d.channel < 0 || d.channel >= c.channels || d.slot < 0 || d.slot > 14)
      throw std::runtime_error("disk position outside the controller's channels");
    for (const auto& o : m.disks)
      if (o.controller == index && o.channel == d.channel && o.slot == d.slot)
        throw std::runtime_error("two disks in one slot");
    d.model = Text(jd, "model", "ZB-HD1000S");
    d.serial = Text(jd, "serial", "ZBSN" + std::to_string(d.id));
    d.firmware = Text(jd, "firmware", "ZS01");
    if (d.model.size() > 40 || d.serial.size() > 20 || d.firmware.size() > 8)
      throw std::runtime_error("disk text too long");
    // An exact sector count wins over "capacity_gb". Gigabytes are decimal and sectors 512 bytes,
    // whatever sector_size says: 1000 GB gives 1953125000 sectors.
    if (jd.contains("sectors")) d.capacity = Number(jd, "sectors", 0);
    else d.capacity = Number(jd, "capacity_gb", 1000) * 1000000000ull / 512;
    if (d.capacity < 1024 * 1024) throw std::runtime_error("disk smaller than 512 MiB");
    d.sas = Flag(jd, "sas", false);
    d.ssd = Flag(jd, "ssd", false);
    d.transfer_mode = static_cast<uint8_t>(Number(jd, "transfer_mode", 16));
    d.device_type = static_cast<uint8_t>(Number(jd, "device_type", NVL_DEVTYPE_HARD_DISK));
    if (d.device_type < 1 || d.device_type > 4) throw std::runtime_error("device_type must be 1..4");
    d.features = static_cast<uint8_t>(Number(jd, "features", d.sas ? 0x1D : 0x5D));
    d.spinup = static_cast<uint8_t>(Number(jd, "spinup", 0) & 3);
    d.sector_size = static_cast<uint32_t>(Number(jd, "sector_size", 512));
    if (d.sector_size != 512 && d.sector_size != 4096) throw std::runtime_error("sector_size must be 512 or 4096");
    d.present = Flag(jd, "present", true);
    d.spare = Flag(jd, "spare", false);
    d.uninitialized = Flag(jd, "uninitialized", false);
    d.legacy = Flag(jd, "legacy", false);
    d.in_use = Flag(jd, "in_use", false);
    if (jd.contains("bad_sectors")) d.bad_sectors = jd.at("bad_sectors").get<std::vector<uint64_t>>();
    d.config.assign(NVL_CONFIG_AREA_SIZE, 0);
    disk_ids.push_back(d.id);
    m.disks.push_back(d);
    // The devices get the stored disk rather than the local d, so what they change stays in the
    // machine.
    for (SimDevice* dev : Devices()) dev->FromScenarioDisk(jd, m, m.disks.back());
  }

  const int64_t now = 0;
  for (const auto& ja : jc.value("arrays", json::array())) {
    CreateRequest r;
    r.type = LevelCode(ja.at("level"));
    r.name = ja.at("name").get<std::string>();
    r.block_byte = static_cast<uint8_t>(Number(ja, "block", 7));
    r.r5_group = static_cast<uint8_t>(Number(ja, "group", 0));
    // The two combined codes are replaced by the codes of simple levels before the request is
    // made; the members and the "group" value are passed on unchanged.
    if (r.type == NVL_RAID_10) r.type = NVL_RAID_1;
    if (r.type == NVL_RAID_50) r.type = NVL_RAID_0;
    r.flags = static_cast<uint8_t>(Number(ja, "cache", 0) == 2 ? NVL_CREATE_CACHE_WRITE_BACK
                                   : Number(ja, "cache", 0) == 1 ? NVL_CREATE_CACHE_WRITE_THROUGH : 0);
    r.capacity = Number(ja, "capacity_gb", 0) * 1000000000ull / 512;
    for (const auto& k : ja.at("members")) {
      size_t i = k.get<size_t>();
      if (i >= disk_ids.size()) throw std::runtime_error("array member index outside the disk list");
      r.members.push_back(disk_ids[i]);
    }
    std::string why;
    // An id of 0 means the request was refused and why holds the reason. Arrays are created in
    // file order, so an array sees the disks as the earlier ones left them.
    const uint32_t id = CreateArray(m, inst, r, static_cast<uint64_t>(now), &why);
    if (!id) throw std::runtime_error("array \"" + r.name + "\": " + why);
    Array* a = m.FindArray(id);
    for (const auto& k : ja.value("stale_members", json::array())) {
      size_t i = k.get<size_t>();
      // The index counts the array's own members, not the controller's disks. It must name a disk:
      // a member id that FindArray knows is a sub-array, so for a combined array the entry is
      // refused.
      if (i >= a->members.size() || m.FindArray(a->members[i])) throw std::runtime_error("bad stale member");
      a->stale_mask |= 1ull << i;
    }
    if (Flag(ja, "need_init", false)) a->need_init = true;
    if (ja.contains("transform")) {
      const json& jt = ja.at("transform");
      CreateRequest t;
      t.type = LevelCode(jt.at("level"));
      t.name = Text(jt, "name", r.name);
      t.block_byte = static_cast<uint8_t>(Number(jt, "block", 7));
      for (const auto& k : jt.at("members")) {
        size_t i = k.get<size_t>();
        if (i >= disk_ids.size()) throw std::runtime_error("transform member index outside the disk list");
        t.members.push_back(disk_ids[i]);
      }
      if (!CreateTransform(m, inst, id, t, 0, &why)) throw std::runtime_error("transform of \"" + r.name + "\": " + why);
      // The array is looked up again by its id, so that the code below does not rely on a pointer
      // taken before CreateTransform changed the machine.
      a = m.FindArray(id);
    }
    if (ja.contains("task")) {
      const json& jt = ja.at("task");
      const std::string kind = jt.at("kind").get<std::string>();
      Task t = kind == "rebuild" ? Task::Rebuild
               : kind == "verify" ? Task::Verify
               : kind == "init" ? Task::BgInit
               : kind == "fg_init" ? Task::FgInit
               : kind == "transform" ? Task::Transform
                                     : throw std::runtime_error("unknown task \"" + kind + "\"");
      std::vector<Array*> targets;
      // A combined array's members are arrays themselves, and rebuild, verify and init tasks are
      // set on each of those with the same progress. A transform concerns the array as a whole and
      // stays on it.
      if (IsComposite(m, *a) && t != Task::Transform) {
        for (uint32_t sid : a->members) targets.push_back(m.FindArray(sid));
      } else {
        targets.push_back(a);
      }
      for (Array* x : targets) {
        // An array with an initialization under way also counts as not yet initialized, so the
        // scenario need not set "need_init" as well.
        if (t == Task::BgInit || t == Task::FgInit) x->need_init = true;
        x->task = t;
        x->task_running = Flag(jt, "running", true);
        x->task_progress = static_cast<uint32_t>(Number(jt, "progress", 0));
        x->task_tick = 0;
        if (x->task_progress > 10000) throw std::runtime_error("task progress above 10000");
      }
    }
  }
  // Disks that start failed or pulled are applied after the arrays were built on them.
  size_t k = 0;
  for (const auto& jd : jc.value("disks", json::array())) {
    // The list is walked a second time in the same order, so the k-th entry belongs to the k-th id
    // collected above.
    Disk* d = m.FindDisk(disk_ids[k++]);
    if (Flag(jd, "failed", false)) d->failed = true;
  }
  // Simple arrays are judged first, by their disks, and a disabled one loses its task. The next
  // loop depends on these results: a combined array is disabled as soon as one of its sub-arrays
  // is.
  for (auto& a : m.arrays)
    if (!IsComposite(m, a) && LostTooMany(m, a)) {
      a.disabled = true;
      a.task = Task::None;
      a.task_running = false;
    }
  for (auto& a : m.arrays)
    if (IsComposite(m, a))
      for (uint32_t sid : a.members)
        if (const Array* s = m.FindArray(sid); s && s->disabled) a.disabled = true;
}

}  // namespace

// Refills info_v3 and info_ext with the defaults for a controller whose memory size and SCSI port
// are already set. ApplyControllerInfo would switch has_info_v3 on for the empty object, so the
// old setting is kept and put back.
void DefaultControllerInfo(Controller& c) {
  const bool has = c.has_info_v3;
  ApplyControllerInfo(json::object(), c);
  c.has_info_v3 = has;
}

bool BuildMachine(const std::string& text, const std::string& origin, int64_t now_wall_ms, Machine& m,
                  std::string* error) {
  try {
    const json j = json::parse(text);
    // The machine is reset only after the text has parsed. A syntax error leaves m as it was, but
    // a later error leaves it partly built, so callers must not use m after a false return.
    m = Machine{};
    m.scenario = origin;
    const std::string clock = Text(j, "clock", "real");
    if (clock != "real" && clock != "manual") throw std::runtime_error("clock must be \"real\" or \"manual\"");
    m.manual_clock = clock == "manual";
    const char* env = std::getenv("NVLIO_CLOCK");
    // The environment can only switch the manual clock on; any other value leaves the scenario's
    // choice in force.
    if (env && std::strcmp(env, "manual") == 0) m.manual_clock = true;
    m.clock_base_ms = now_wall_ms;
    // Rates are written in seconds and kept in milliseconds, so 600 becomes 600000. Once "rates"
    // is present, a missing entry takes the default given here; without it the Machine's own
    // values stay.
    if (j.contains("rates")) {
      const json& r = j.at("rates");
      m.rates.rebuild_ms = Number(r, "rebuild_s", 600) * 1000;
      m.rates.verify_ms = Number(r, "verify_s", 600) * 1000;
      m.rates.init_ms = Number(r, "init_s", 900) * 1000;
      m.rates.fg_init_ms = Number(r, "fg_init_s", 300) * 1000;
      m.rates.transform_ms = Number(r, "transform_s", 1200) * 1000;
    }
    const json& drivers = j.at("drivers");
    if (!drivers.is_array() || drivers.empty()) throw std::runtime_error("no drivers");
    for (const auto& jd : drivers) {
      DriverInstance d;
      d.name = jd.at("name").get<std::string>();
      if (d.name.empty() || d.name.size() > 31) throw std::runtime_error("driver name must have 1 to 31 characters");
      for (char c : d.name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
          throw std::runtime_error("driver name may hold letters, digits, '_' and '-' only");
      d.version = static_cast<uint32_t>(Number(jd, "version", 0x02010000));
      d.probe = static_cast<uint32_t>(Number(jd, "probe", d.probe));
      d.dv_mode = static_cast<int>(Number(jd, "dv_mode", 0));
      if (d.dv_mode < 0 || d.dv_mode > 2) throw std::runtime_error("dv_mode must be 0, 1 or 2");
      ApplyCaps(jd.contains("caps") ? jd.at("caps") : json::object(), d.caps, d.dv_mode);
      if (d.caps.max_name_length == 0 || d.caps.max_name_length > 16)
        throw std::runtime_error("max_name_length must be 1..16");
      // The instance has to be stored before its controllers are built, because BuildController
      // reaches it by index and adds to it. The local d does not receive those additions and is
      // used afterwards only for its name.
      m.instances.push_back(d);
      const int inst = static_cast<int>(m.instances.size()) - 1;
      const json& controllers = jd.at("controllers");
      if (!controllers.is_array() || controllers.empty()) throw std::runtime_error("a driver without controllers");
      for (const auto& jc : controllers) BuildController(m, inst, jc);
      size_t disks = 0;
      for (int c : m.instances[static_cast<size_t>(inst)].controllers)
        for (const Disk& disk : m.disks) disks += disk.controller == c ? 1 : 0;
      // The limit is per driver, summed over all its controllers, so it can be tested only when
      // the last of them has been built. Disks marked as not present count too.
      if (disks > kMaxDriverDisks)
        throw std::runtime_error("driver \"" + d.name + "\" has " + std::to_string(disks) +
                                 " disks: the device interface reports at most " + std::to_string(kMaxDriverDisks) +
                                 " disks per driver");
    }
    for (auto& d : m.instances) d.events.clear();  // building the arrays raised none worth reporting
    return true;
  } catch (const std::exception& e) {
    // The caller may pass a null error when the reason does not matter. The JSON library's
    // exceptions derive from std::exception as well, so wrong types and missing keys end up here
    // too.
    if (error) *error = e.what();
    return false;
  }
}

// Loads the file named by NVLIO_SCENARIO; an unset or empty variable selects the built-in text. A
// named file that cannot be opened or is invalid is an error, with no fallback to the built-in
// scenario.
bool BuildCurrentScenario(int64_t now_wall_ms, Machine& m, std::string* error) {
  const char* path = std::getenv("NVLIO_SCENARIO");
  if (!path || !*path) return BuildMachine(DefaultScenarioText(), "built-in", now_wall_ms, m, error);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = std::string("scenario file ") + path + " cannot be opened";
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string why;
  // The reason is collected in a local string so that the path can be put in front of it, and so
  // that this also works when error is null.
  if (!BuildMachine(ss.str(), path, now_wall_ms, m, &why)) {
    if (error) *error = std::string("scenario file ") + path + ": " + why;
    return false;
  }
  return true;
}

}  // namespace nvlsim
