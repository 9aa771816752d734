// Scenario files: the simulated machine's hardware and its initial arrays.
#include "nvlio/sim_scenario.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "nvlio/sim_engine.h"
#include "nvlio/sim_internal.h"
#include "nvlio/sim_models.h"
#include "nvlio/sim/devices/sim_device.h"

namespace nvlsim {

using nlohmann::json;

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

uint64_t Number(const json& j, const char* key, uint64_t fallback) {
  if (!j.contains(key)) return fallback;
  const json& v = j.at(key);
  if (v.is_number_unsigned() || v.is_number_integer()) {
    if (v.is_number_integer() && v.get<int64_t>() < 0) throw std::runtime_error(std::string(key) + " is negative");
    return v.get<uint64_t>();
  }
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    char* end = nullptr;
    uint64_t n = std::strtoull(s.c_str(), &end, 0);
    if (s.empty() || *end) throw std::runtime_error(std::string(key) + " is not a number");
    return n;
  }
  throw std::runtime_error(std::string(key) + " is not a number");
}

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
    const json& fans = jb.at("fans");
    if (!fans.is_array() || fans.size() > static_cast<size_t>(kBackplaneMaxFans))
      throw std::runtime_error("backplane fans must be a list of at most 14 speeds");
    b.has_fans = true;
    for (const json& f : fans) {
      if (!f.is_number_integer() || f.get<int64_t>() < 0 || f.get<int64_t>() > 65535)
        throw std::runtime_error("backplane fan speed outside 0..65535");
      b.fans.push_back(static_cast<uint32_t>(f.get<int64_t>()));
    }
  }
  return b;
}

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

void DefaultParameters(Controller& c) {
  c.parameters["Audible Alarm"] = Parameter{1, true, 0, 1};
  c.parameters["Rebuild Priority"] = Parameter{1, true, 0, 2};
  c.parameters["Spindown Idle Disk (minutes)"] = Parameter{0, true, 0, 240};
  c.parameters["Auto Rebuild"] = Parameter{1, true, 0, 1};
}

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
  c.pci_bus = static_cast<uint8_t>(Number(jc, "pci_bus", 1 + m.controllers.size()));
  c.pci_dev = static_cast<uint8_t>(Number(jc, "pci_device_number", 0));
  c.pci_func = static_cast<uint8_t>(Number(jc, "pci_function", 0));
  c.channels = static_cast<int>(Number(jc, "channels", 8));
  if (c.channels < 1 || c.channels > 64) throw std::runtime_error("channels outside 1..64");
  c.flash_size = static_cast<uint32_t>(Number(jc, "flash_size", c.flash_size));
  if (c.flash_size < 2 * NVL_FLASH_RECOVERY_AREA_SIZE || c.flash_size % 4096)
    throw std::runtime_error("flash_size must be a multiple of 4096 and at least 128 KiB");
  c.memory_size = static_cast<uint32_t>(Number(jc, "memory_mb", 512) * 1024 * 1024);
  c.recovery_area = Flag(jc, "recovery_area", true);
  c.has_info_v3 = Flag(jc, "info_v3", true);
  if (jc.contains("backplane")) c.backplane = ParseBackplane(jc.at("backplane"));
  DefaultParameters(c);
  if (jc.contains("parameters"))
    for (const auto& [name, value] : jc.at("parameters").items()) {
      auto it = c.parameters.find(name);
      if (it == c.parameters.end()) throw std::runtime_error("unknown parameter \"" + name + "\"");
      if (value.is_boolean()) it->second.enabled = value.get<bool>();
      else it->second.value = value.get<int>();
    }
  const int index = static_cast<int>(m.controllers.size());
  m.controllers.push_back(c);
  m.instances[static_cast<size_t>(inst)].controllers.push_back(index);
  for (SimDevice* dev : Devices()) dev->FromScenarioController(jc, m, index);

  std::vector<uint32_t> disk_ids;
  int auto_channel = 0;
  for (const auto& jd : jc.value("disks", json::array())) {
    Disk d;
    d.id = m.next_disk_id++;
    d.controller = index;
    d.channel = static_cast<int>(Number(jd, "channel", static_cast<uint64_t>(auto_channel)));
    d.slot = static_cast<int>(Number(jd, "slot", 0));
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
  }

  const int64_t now = 0;
  for (const auto& ja : jc.value("arrays", json::array())) {
    CreateRequest r;
    r.type = LevelCode(ja.at("level"));
    r.name = ja.at("name").get<std::string>();
    r.block_byte = static_cast<uint8_t>(Number(ja, "block", 7));
    r.r5_group = static_cast<uint8_t>(Number(ja, "group", 0));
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
    const uint32_t id = CreateArray(m, inst, r, static_cast<uint64_t>(now), &why);
    if (!id) throw std::runtime_error("array \"" + r.name + "\": " + why);
    Array* a = m.FindArray(id);
    for (const auto& k : ja.value("stale_members", json::array())) {
      size_t i = k.get<size_t>();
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
      if (IsComposite(m, *a) && t != Task::Transform) {
        for (uint32_t sid : a->members) targets.push_back(m.FindArray(sid));
      } else {
        targets.push_back(a);
      }
      for (Array* x : targets) {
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
    Disk* d = m.FindDisk(disk_ids[k++]);
    if (Flag(jd, "failed", false)) d->failed = true;
  }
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

bool BuildMachine(const std::string& text, const std::string& origin, int64_t now_wall_ms, Machine& m,
                  std::string* error) {
  try {
    const json j = json::parse(text);
    m = Machine{};
    m.scenario = origin;
    const std::string clock = Text(j, "clock", "real");
    if (clock != "real" && clock != "manual") throw std::runtime_error("clock must be \"real\" or \"manual\"");
    m.manual_clock = clock == "manual";
    const char* env = std::getenv("NVLIO_CLOCK");
    if (env && std::strcmp(env, "manual") == 0) m.manual_clock = true;
    m.clock_base_ms = now_wall_ms;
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
      if (jd.contains("caps")) {
        const json& c = jd.at("caps");
        d.caps.cross_controller = static_cast<uint8_t>(Number(c, "cross_controller", d.caps.cross_controller));
        d.caps.max_name_length = static_cast<uint8_t>(Number(c, "max_name_length", d.caps.max_name_length));
        d.caps.flags = static_cast<uint8_t>(Number(c, "flags", d.caps.flags));
        d.caps.capability_bits = static_cast<uint8_t>(Number(c, "capability_bits", d.caps.capability_bits));
        d.caps.max_controllers = static_cast<uint8_t>(Number(c, "max_controllers", d.caps.max_controllers));
      }
      d.dv_mode = static_cast<int>(Number(jd, "dv_mode", 0));
      if (d.dv_mode < 0 || d.dv_mode > 2) throw std::runtime_error("dv_mode must be 0, 1 or 2");
      if (d.caps.max_name_length == 0 || d.caps.max_name_length > 16)
        throw std::runtime_error("max_name_length must be 1..16");
      m.instances.push_back(d);
      const int inst = static_cast<int>(m.instances.size()) - 1;
      const json& controllers = jd.at("controllers");
      if (!controllers.is_array() || controllers.empty()) throw std::runtime_error("a driver without controllers");
      for (const auto& jc : controllers) BuildController(m, inst, jc);
    }
    for (auto& d : m.instances) d.events.clear();  // building the arrays raised none worth reporting
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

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
  if (!BuildMachine(ss.str(), path, now_wall_ms, m, &why)) {
    if (error) *error = std::string("scenario file ") + path + ": " + why;
    return false;
  }
  return true;
}

}  // namespace nvlsim
