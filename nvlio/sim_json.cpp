// JSON form of the simulated machine (the state file).
#include "nvlio/sim_json.h"

#include "nvlio/sim_scenario.h"

#include <cstring>
#include <iterator>
#include <set>

namespace nvlsim {

using nlohmann::json;

// Writes two lower-case digits per byte, high half first, so the byte 0x4E becomes "4e". A size of
// 0 gives an empty string without reading data, so a null pointer is acceptable then.
std::string ToHex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0xF]);
  }
  return out;
}

// Maps a digit of either case to 0..15. The result for other characters is -1, which FromHex tests
// for, so it has to stay outside that range.
static int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Fails on an odd length before touching out. A bad digit is found later, when out already has its
// full size and holds the bytes decoded so far followed by zeros, so callers must not use it after
// false. Empty text succeeds with an empty vector, which is why callers check the size themselves.
bool FromHex(const std::string& text, std::vector<uint8_t>& out) {
  if (text.size() % 2 != 0) return false;
  out.assign(text.size() / 2, 0);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = HexDigit(text[2 * i]);
    int lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

namespace {

// The keys here must match those in CapsFromJson, which reads them with at() and so requires them.
// The initialiser becomes a JSON object, not an array, because its elements are pairs that start
// with a string.
json CapsToJson(const DriverCaps& c) {
  return json{{"max_controllers", c.max_controllers}, {"cross_controller", c.cross_controller},
              {"min_block_code", c.min_block_code},   {"max_block_code", c.max_block_code},
              {"flags9", c.flags9},                   {"max_name_length", c.max_name_length},
              {"flags", c.flags},                     {"types", c.types},
              {"max_members", c.max_members},         {"type_options", c.type_options},
              {"capability_bits", c.capability_bits}, {"disk_cache_policy", c.disk_cache_policy}};
}

// A missing key or a wrong type makes at() or get_to() throw. Nothing is caught here: the
// exception passes through InstanceFromJson to the handler in MachineFromJson, which rejects the
// state.
void CapsFromJson(const json& j, DriverCaps& c) {
  j.at("max_controllers").get_to(c.max_controllers);
  j.at("cross_controller").get_to(c.cross_controller);
  j.at("min_block_code").get_to(c.min_block_code);
  j.at("max_block_code").get_to(c.max_block_code);
  j.at("flags9").get_to(c.flags9);
  j.at("max_name_length").get_to(c.max_name_length);
  j.at("flags").get_to(c.flags);
  j.at("types").get_to(c.types);
  j.at("max_members").get_to(c.max_members);
  j.at("type_options").get_to(c.type_options);
  j.at("capability_bits").get_to(c.capability_bits);
  j.at("disk_cache_policy").get_to(c.disk_cache_policy);
  // The three lists are parallel: index i in each describes the same type. The defaults have 8
  // entries each; 8 types with 7 member limits would be refused, as would 17 types.
  if (c.types.size() > 16 || c.max_members.size() != c.types.size() || c.type_options.size() != c.types.size())
    throw std::runtime_error("capability type lists do not match");
}

// The text is the memory image of the struct, two hex digits per byte, so it depends on the layout
// of NvlDriverEvent. The length check comes before the memcpy so that the copy reads exactly the
// bytes that were decoded.
NvlDriverEvent EventFromJson(const json& j) {
  std::vector<uint8_t> bytes;
  if (!FromHex(j.get<std::string>(), bytes) || bytes.size() != sizeof(NvlDriverEvent))
    throw std::runtime_error("bad event record");
  NvlDriverEvent e;
  std::memcpy(&e, bytes.data(), sizeof e);
  return e;
}

// Pending events are left out on purpose of this text. CoreToText reuses it while the
// DriverInstanceCore part is unchanged, so a field written here must belong to that base;
// otherwise a change to it would not reach the saved text.
json InstanceToJson(const DriverInstance& d) {
  return json{{"name", d.name},       {"version", d.version},         {"probe", d.probe},
              {"lost", d.lost},       {"caps", CapsToJson(d.caps)},   {"controllers", d.controllers},
              {"next_event_sequence", d.next_event_sequence},
              {"dv_mode", d.dv_mode}, {"dv_block", ToHex(d.dv_block.data(), d.dv_block.size())}};
}

void InstanceFromJson(const json& j, DriverInstance& d) {
  j.at("name").get_to(d.name);
  j.at("version").get_to(d.version);
  j.at("probe").get_to(d.probe);
  j.at("lost").get_to(d.lost);
  CapsFromJson(j.at("caps"), d.caps);
  j.at("controllers").get_to(d.controllers);
  d.events.clear();  // state of format 1 kept the pending events here
  // The presence of the key decides, not the format number, which is not passed down here. Without
  // the key the instance ends up with no pending events.
  if (j.contains("events"))
    for (const auto& e : j.at("events")) d.events.push_back(EventFromJson(e));
  j.at("next_event_sequence").get_to(d.next_event_sequence);
  j.at("dv_mode").get_to(d.dv_mode);
  // The block has to decode to 36 bytes, the same size as the default in DriverInstanceCore, so
  // its text is 72 digits long.
  if (!FromHex(j.at("dv_block").get<std::string>(), d.dv_block) || d.dv_block.size() != 36)
    throw std::runtime_error("bad DV-mode block");
}

// As with instances, the cached text depends on the ControllerCore part alone, so the flash pages
// and the flash write flag, which belong to Controller, must stay out of this object.
json ControllerToJson(const Controller& c) {
  // Starting from an explicit object makes a controller without parameters write {} rather than
  // null. The same holds for the array of device entries below.
  json params = json::object();
  for (const auto& [name, p] : c.parameters)
    params[name] = json{{"value", p.value}, {"enabled", p.enabled}, {"min", p.min}, {"max", p.max}};
  json entries = json::array();
  for (const auto& e : c.device_entries) entries.push_back(json{{"vendor", e.vendor}, {"device", e.device}});
  const Backplane& b = c.backplane;
  const json backplane{{"present", b.present},   {"has_temperature", b.has_temperature},
                       {"temperature", b.temperature}, {"has_fans", b.has_fans},
                       {"fans", b.fans}};
  return json{{"instance", c.instance},
              {"scsi_port", c.scsi_port},
              {"product", c.product},
              {"vendor", c.vendor},
              {"interface_code", c.interface_code},
              {"features", c.features},
              {"channels", c.channels},
              {"pci_vendor", c.pci_vendor},
              {"pci_device", c.pci_device},
              {"sub_vendor", c.sub_vendor},
              {"sub_device", c.sub_device},
              {"pci_bus", c.pci_bus},
              {"pci_dev", c.pci_dev},
              {"pci_func", c.pci_func},
              {"device_entries", entries},
              {"has_info_v3", c.has_info_v3},
              {"memory_size", c.memory_size},
              {"flash_size", c.flash_size},
              {"recovery_area", c.recovery_area},
              {"parameters", params},
              {"backplane", backplane},
              {"info_v3", ToHex(c.info_v3.data(), c.info_v3.size())},
              {"info_ext", ToHex(c.info_ext.data(), c.info_ext.size())},
              {"alarm", c.alarm}};
}

// Fields that older state lacks are tested with contains() and get a fallback; the others are
// required and throw when absent. A field added later needs the same test, or state already on
// disk would no longer load.
void ControllerFromJson(const json& j, Controller& c) {
  j.at("instance").get_to(c.instance);
  j.at("scsi_port").get_to(c.scsi_port);
  j.at("product").get_to(c.product);
  j.at("vendor").get_to(c.vendor);
  j.at("interface_code").get_to(c.interface_code);
  j.at("features").get_to(c.features);
  j.at("channels").get_to(c.channels);
  j.at("pci_vendor").get_to(c.pci_vendor);
  j.at("pci_device").get_to(c.pci_device);
  j.at("sub_vendor").get_to(c.sub_vendor);
  j.at("sub_device").get_to(c.sub_device);
  j.at("pci_bus").get_to(c.pci_bus);
  j.at("pci_dev").get_to(c.pci_dev);
  j.at("pci_func").get_to(c.pci_func);
  c.device_entries.clear();
  // The implicit conversions from JSON give each value the type of the PciEntry field and throw
  // when it is not a number.
  for (const auto& e : j.at("device_entries")) c.device_entries.push_back(PciEntry{e.at("vendor"), e.at("device")});
  j.at("has_info_v3").get_to(c.has_info_v3);
  j.at("memory_size").get_to(c.memory_size);
  j.at("flash_size").get_to(c.flash_size);
  j.at("recovery_area").get_to(c.recovery_area);
  // The flash lives in its own file; state saved before that carried it here.
  c.flash_write_enabled = false;
  if (j.contains("flash_write_enabled")) j.at("flash_write_enabled").get_to(c.flash_write_enabled);
  c.flash_pages.clear();
  // A missing key turns into an empty object, so the loop below runs zero times and the page map
  // stays empty.
  const json pages = j.contains("flash_pages") ? j.at("flash_pages") : json::object();
  for (const auto& [key, value] : pages.items()) {
    std::vector<uint8_t> bytes;
    // One page is 4096 bytes, thus 8192 hex digits; a shorter or longer one rejects the state.
    if (!FromHex(value.get<std::string>(), bytes) || bytes.size() != 4096) throw std::runtime_error("bad flash page");
    // JSON object keys are strings, so the page key is stored as decimal text. stoul throws a
    // standard exception when no number can be read from it, which ends in the same handler as the
    // JSON errors.
    c.flash_pages[static_cast<uint32_t>(std::stoul(key))].assign(bytes.begin(), bytes.end());
  }
  c.parameters.clear();
  for (const auto& [name, p] : j.at("parameters").items())
    c.parameters[name] = Parameter{p.at("value"), p.at("enabled"), p.at("min"), p.at("max")};
  // Both ends are allowed: 1 and 64 pass, while 0 and 65 reject the state.
  if (c.channels < 1 || c.channels > 64) throw std::runtime_error("bad channel count");
  // State saved before these fields existed gets the scenario's defaults.
  if (!j.contains("info_v3")) DefaultControllerInfo(c);
  // contains() comes first so that at() is not reached for a missing key. The defaults were
  // applied before these checks, so a stored info_ext replaces whatever they put there.
  if (j.contains("info_v3") &&
      (!FromHex(j.at("info_v3").get<std::string>(), c.info_v3) || c.info_v3.size() != sizeof(NvlControllerInfoV3)))
    throw std::runtime_error("bad version-3 controller information");
  if (j.contains("info_ext") &&
      (!FromHex(j.at("info_ext").get<std::string>(), c.info_ext) || c.info_ext.size() != sizeof(NvlControllerInfoV2Ext)))
    throw std::runtime_error("bad extended controller information");
  if (j.contains("alarm")) j.at("alarm").get_to(c.alarm);
  // State saved before the board existed has none.
  c.backplane = Backplane{};
  // The board is optional as a whole, but once the key is there its five fields are required.
  if (j.contains("backplane")) {
    const json& b = j.at("backplane");
    b.at("present").get_to(c.backplane.present);
    b.at("has_temperature").get_to(c.backplane.has_temperature);
    b.at("temperature").get_to(c.backplane.temperature);
    b.at("has_fans").get_to(c.backplane.has_fans);
    b.at("fans").get_to(c.backplane.fans);
    // The count is checked after the list was read: 14 fans pass and 15 reject the state. The cast
    // avoids comparing a signed constant with an unsigned size.
    if (c.backplane.fans.size() > static_cast<size_t>(kBackplaneMaxFans)) throw std::runtime_error("bad back-plane");
  }
}

// The order of the extents is kept, because DiskCore compares them as a vector and a disk read
// back should equal the one written.
json ExtentsToJson(const std::vector<Extent>& v) {
  json out = json::array();
  for (const auto& e : v) out.push_back(json{{"array", e.array}, {"start", e.start}, {"length", e.length}});
  return out;
}

// Returns a new vector, so the caller replaces its extents instead of adding to them. An
// incomplete entry throws, and DiskFromJson turns that into false.
std::vector<Extent> ExtentsFromJson(const json& j) {
  std::vector<Extent> v;
  for (const auto& e : j) v.push_back(Extent{e.at("array"), e.at("start"), e.at("length")});
  return v;
}

}  // namespace

// A Disk can be passed as its DiskCore base, which hides both the configuration area and a staged
// record from this function. Whoever saves a disk has to store those two separately.
json DiskToJson(const DiskCore& d) {
  return json{{"id", d.id},
              {"controller", d.controller},
              {"channel", d.channel},
              {"slot", d.slot},
              {"model", d.model},
              {"serial", d.serial},
              {"firmware", d.firmware},
              {"capacity", d.capacity},
              {"sas", d.sas},
              {"ssd", d.ssd},
              {"transfer_mode", d.transfer_mode},
              {"device_type", d.device_type},
              {"features", d.features},
              {"spinup", d.spinup},
              {"sector_size", d.sector_size},
              {"present", d.present},
              {"removed", d.removed},
              {"failed", d.failed},
              {"spare", d.spare},
              {"uninitialized", d.uninitialized},
              {"legacy", d.legacy},
              {"bad_sector", d.bad_sector},
              {"in_use", d.in_use},
              {"locate", d.locate},
              {"bad_sectors", d.bad_sectors},
              {"extents", ExtentsToJson(d.extents)}};
}

// Unlike the other readers in this file, this one catches exceptions itself, since it is also
// called from outside. On false, d may be partly filled: fields read before the failing one
// already have their new values. error may be null.
bool DiskFromJson(const json& j, DiskCore& d, std::string* error) {
  try {
  j.at("id").get_to(d.id);
  j.at("controller").get_to(d.controller);
  j.at("channel").get_to(d.channel);
  j.at("slot").get_to(d.slot);
  j.at("model").get_to(d.model);
  j.at("serial").get_to(d.serial);
  j.at("firmware").get_to(d.firmware);
  j.at("capacity").get_to(d.capacity);
  j.at("sas").get_to(d.sas);
  j.at("ssd").get_to(d.ssd);
  j.at("transfer_mode").get_to(d.transfer_mode);
  j.at("device_type").get_to(d.device_type);
  j.at("features").get_to(d.features);
  j.at("spinup").get_to(d.spinup);
  j.at("sector_size").get_to(d.sector_size);
  j.at("present").get_to(d.present);
  j.at("removed").get_to(d.removed);
  j.at("failed").get_to(d.failed);
  j.at("spare").get_to(d.spare);
  j.at("uninitialized").get_to(d.uninitialized);
  j.at("legacy").get_to(d.legacy);
  j.at("bad_sector").get_to(d.bad_sector);
  j.at("in_use").get_to(d.in_use);
  // The locate flag is the one optional field of a disk; when it is absent, d keeps the value it
  // came with.
  if (j.contains("locate")) j.at("locate").get_to(d.locate);
  j.at("bad_sectors").get_to(d.bad_sectors);
  d.extents = ExtentsFromJson(j.at("extents"));
  // Throwing here, inside the try block, sends a bad id down the same path as a missing field.
  if (!NVL_ID_VALID(d.id)) throw std::runtime_error("bad disk id");
  return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

namespace {

// A disk of a format-1 state file, with its configuration area inline.
void FullDiskFromJson(const json& j, Disk& d) {
  // DiskFromJson reports failure by its result, so the reason is thrown again here to stop
  // MachineFromJson, which would otherwise go on with a half-read disk.
  std::string why;
  if (!DiskFromJson(j, d, &why)) throw std::runtime_error(why);
  std::vector<uint8_t> config, staged;
  if (!FromHex(j.at("config").get<std::string>(), config) || config.size() != NVL_CONFIG_AREA_SIZE)
    throw std::runtime_error("bad configuration area");
  // The staged key is required, but its text may be empty, meaning that no record waits for a
  // commit. If there are bytes, they must fill a whole configuration area.
  if (!FromHex(j.at("staged").get<std::string>(), staged) || (!staged.empty() && staged.size() != NVL_CONFIG_AREA_SIZE))
    throw std::runtime_error("bad staged configuration record");
  d.config.assign(config.begin(), config.end());
  // An empty staged record is skipped, which leaves d.staged as it was: empty for the newly made
  // disk that MachineFromJson passes.
  if (!staged.empty()) d.staged.assign(staged.begin(), staged.end());
}

// The task is saved as the number of its enumerator, for example 1 for Rebuild and 5 for
// Transform. The order of Task is therefore part of the file format, and a new task has to go at
// the end to keep saved numbers meaningful.
json ArrayToJson(const Array& a) {
  return json{{"id", a.id},
              {"name", a.name},
              {"raid_type", a.raid_type},
              {"block_shift", a.block_shift},
              {"sector_code", a.sector_code},
              {"cache_policy", a.cache_policy},
              {"key", a.key},
              {"controller", a.controller},
              {"os_target", a.os_target},
              {"members", a.members},
              {"stale_mask", a.stale_mask},
              {"capacity", a.capacity},
              {"member_extent", a.member_extent},
              {"parent", a.parent},
              {"need_init", a.need_init},
              {"disabled", a.disabled},
              {"removed", a.removed},
              {"in_use", a.in_use},
              {"recovery", a.recovery},
              {"locate", a.locate},
              {"task", static_cast<int>(a.task)},
              {"task_running", a.task_running},
              {"task_progress", a.task_progress},
              {"task_tick", a.task_tick},
              {"transform_source", a.transform_source},
              {"transform_target", a.transform_target}};
}

void ArrayFromJson(const json& j, Array& a) {
  j.at("id").get_to(a.id);
  j.at("name").get_to(a.name);
  j.at("raid_type").get_to(a.raid_type);
  j.at("block_shift").get_to(a.block_shift);
  j.at("sector_code").get_to(a.sector_code);
  j.at("cache_policy").get_to(a.cache_policy);
  j.at("key").get_to(a.key);
  j.at("controller").get_to(a.controller);
  j.at("os_target").get_to(a.os_target);
  j.at("members").get_to(a.members);
  j.at("stale_mask").get_to(a.stale_mask);
  j.at("capacity").get_to(a.capacity);
  j.at("member_extent").get_to(a.member_extent);
  j.at("parent").get_to(a.parent);
  j.at("need_init").get_to(a.need_init);
  j.at("disabled").get_to(a.disabled);
  j.at("removed").get_to(a.removed);
  j.at("in_use").get_to(a.in_use);
  j.at("recovery").get_to(a.recovery);
  if (j.contains("locate")) j.at("locate").get_to(a.locate);
  // The number is checked as an int before the cast, so a.task cannot get a value without an
  // enumerator: 0 to 5 pass, -1 and 6 throw. The bound names the last enumerator and must move
  // when one is added after it.
  int task = j.at("task").get<int>();
  if (task < 0 || task > static_cast<int>(Task::Transform)) throw std::runtime_error("bad task");
  a.task = static_cast<Task>(task);
  j.at("task_running").get_to(a.task_running);
  j.at("task_progress").get_to(a.task_progress);
  j.at("task_tick").get_to(a.task_tick);
  j.at("transform_source").get_to(a.transform_source);
  j.at("transform_target").get_to(a.transform_target);
  // The limit of 64 members equals the number of bits in stale_mask. Progress counts in 1/10000,
  // so 10000 means 100 % and is still valid, while 10001 is not.
  if (!NVL_ID_VALID(a.id) || a.members.size() > 64 || a.name.size() > 16 || a.task_progress > 10000)
    throw std::runtime_error("bad array");
}

}  // namespace

namespace {

// The machine's own fields of the core record (format, clock, rates, counters, failure plan and
// device state), without its lists.
json CoreHead(const Machine& m) {
  // CoreToText cuts the closing brace off this object's text and appends lists that start with a
  // comma. The object must therefore keep at least one member, and must not contain a key that
  // those lists use.
  return json{{"format", 2},
              {"scenario", m.scenario},
              {"manual_clock", m.manual_clock},
              {"clock_offset_ms", m.clock_offset_ms},
              {"clock_base_ms", m.clock_base_ms},
              {"rates",
               {{"rebuild_ms", m.rates.rebuild_ms},
                {"verify_ms", m.rates.verify_ms},
                {"init_ms", m.rates.init_ms},
                {"fg_init_ms", m.rates.fg_init_ms},
                {"transform_ms", m.rates.transform_ms}}},
              {"next_disk_id", m.next_disk_id},
              {"next_array_id", m.next_array_id},
              {"next_key", m.next_key},
              {"fail_calls", m.fail_calls},
              {"flash_writes_left", m.flash_writes_left},
              {"device_state", m.device_state}};
}

}  // namespace

json CoreToJson(const Machine& m) {
  json core = CoreHead(m);
  // Assigning an empty array first makes an empty list appear as [] rather than null. The
  // reference stays usable while the loop fills the array inside core.
  json& instances = core["instances"] = json::array();
  for (const auto& d : m.instances) instances.push_back(InstanceToJson(d));
  json& controllers = core["controllers"] = json::array();
  for (const auto& c : m.controllers) controllers.push_back(ControllerToJson(c));
  // Disks contribute their ids alone, in machine order; their contents go through DiskToJson.
  json& disks = core["disk_ids"] = json::array();
  for (const auto& d : m.disks) disks.push_back(d.id);
  json& arrays = core["arrays"] = json::array();
  for (const auto& a : m.arrays) arrays.push_back(ArrayToJson(a));
  return core;
}

namespace {

// The text of one object, from the cache when the object is unchanged since it was written.
template <class Core, class Object, class ToJson>
const std::string& CachedText(std::map<uint32_t, std::pair<Core, std::string>>& cache, uint32_t key,
                              const Object& object, ToJson to_json) {
  // An entry is reused when the stored copy of the Core part equals the object. That is correct as
  // long as to_json reads nothing outside Core. Otherwise the entry is overwritten with a new copy
  // and new text. The returned reference stays valid while other entries are added, because map
  // nodes do not move; CoreToText relies on this.
  auto it = cache.find(key);
  if (it != cache.end() && it->second.first == static_cast<const Core&>(object)) return it->second.second;
  auto& slot = cache[key];
  slot.first = static_cast<const Core&>(object);
  slot.second = to_json(object).dump();
  return slot.second;
}

// Appends one list member to an object that is still open and already has a member, hence the
// leading comma. The key "arrays" with texts A and B gives ,"arrays":[A,B] and an empty list gives
// []. The key is written without escaping, so it must be plain text.
template <class List>
void AppendList(std::string& out, const char* key, const List& texts) {
  out += ",\"";
  out += key;
  out += "\":[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    out += *texts[i];
  }
  out += ']';
}

}  // namespace

std::string CoreToText(const Machine& m, CoreTextCache& cache) {
  // These hold pointers into the cache, so the texts are not copied until the final string is put
  // together. An entry collected here must not be erased before that.
  std::vector<const std::string*> instances, controllers, arrays;
  for (size_t i = 0; i < m.instances.size(); ++i)
    instances.push_back(&CachedText<DriverInstanceCore>(cache.instances, static_cast<uint32_t>(i), m.instances[i],
                                                        [](const DriverInstance& d) { return InstanceToJson(d); }));
  for (size_t i = 0; i < m.controllers.size(); ++i)
    controllers.push_back(&CachedText<ControllerCore>(cache.controllers, static_cast<uint32_t>(i), m.controllers[i],
                                                      [](const Controller& c) { return ControllerToJson(c); }));
  // Arrays are cached by id, not by position, so removing one does not disturb the texts of the
  // others. The ids seen here decide which entries are dropped afterwards.
  std::set<uint32_t> live;
  for (const Array& a : m.arrays) {
    live.insert(a.id);
    arrays.push_back(&CachedText<Array>(cache.arrays, a.id, a, [](const Array& x) { return ArrayToJson(x); }));
  }
  // Drops the texts of arrays that are gone; the collected pointers belong to live ids and stay
  // valid. Instances and controllers are keyed 0 to n-1, so removing the highest keys is enough:
  // with 3 cached and 2 left, key 2 goes.
  for (auto it = cache.arrays.begin(); it != cache.arrays.end();) it = live.count(it->first) ? std::next(it) : cache.arrays.erase(it);
  while (cache.instances.size() > m.instances.size()) cache.instances.erase(std::prev(cache.instances.end()));
  while (cache.controllers.size() > m.controllers.size()) cache.controllers.erase(std::prev(cache.controllers.end()));
  // The head is serialised on each call without a cache.
  std::string out = CoreHead(m).dump();
  out.pop_back();  // the closing brace; the lists follow
  AppendList(out, "instances", instances);
  AppendList(out, "controllers", controllers);
  AppendList(out, "arrays", arrays);
  // The ids are plain numbers and not pointers to cached texts, so they are joined here instead of
  // by AppendList. The last append closes both this list and the object whose brace was removed
  // above.
  out += ",\"disk_ids\":[";
  for (size_t i = 0; i < m.disks.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(m.disks[i].id);
  }
  out += "]}";
  return out;
}

// The readers below report problems by throwing, and the handler at the end turns the exception
// into false and a reason. error may be null, but disk_ids is dereferenced for both formats and
// must not be.
bool MachineFromJson(const json& j, Machine& m, std::vector<uint32_t>* disk_ids, std::string* error) {
  try {
    // The format is checked before m is reset, so an unknown one, such as 3, leaves m as it was.
    const int format = j.at("format").get<int>();
    if (format != 1 && format != 2) throw std::runtime_error("unknown format");
    // Starting from a default machine matters twice: the loops below append to its lists, and
    // optional keys that are absent leave their defaults in place.
    m = Machine{};
    j.at("scenario").get_to(m.scenario);
    j.at("manual_clock").get_to(m.manual_clock);
    j.at("clock_offset_ms").get_to(m.clock_offset_ms);
    j.at("clock_base_ms").get_to(m.clock_base_ms);
    const json& r = j.at("rates");
    r.at("rebuild_ms").get_to(m.rates.rebuild_ms);
    r.at("verify_ms").get_to(m.rates.verify_ms);
    r.at("init_ms").get_to(m.rates.init_ms);
    r.at("fg_init_ms").get_to(m.rates.fg_init_ms);
    r.at("transform_ms").get_to(m.rates.transform_ms);
    j.at("next_disk_id").get_to(m.next_disk_id);
    j.at("next_array_id").get_to(m.next_array_id);
    j.at("next_key").get_to(m.next_key);
    // File order becomes vector order, and it must be kept because instances and controllers refer
    // to each other by index.
    for (const auto& e : j.at("instances")) {
      DriverInstance d;
      InstanceFromJson(e, d);
      m.instances.push_back(std::move(d));
    }
    for (const auto& e : j.at("controllers")) {
      Controller c;
      ControllerFromJson(e, c);
      m.controllers.push_back(std::move(c));
    }
    disk_ids->clear();
    // Format 1 carries whole disks. For format 2 the caller gets the ids and has to read the disks
    // itself before m is complete.
    if (format == 1) {
      for (const auto& e : j.at("disks")) {
        Disk d;
        FullDiskFromJson(e, d);
        m.disks.push_back(std::move(d));
      }
    } else {
      j.at("disk_ids").get_to(*disk_ids);
    }
    for (const auto& e : j.at("arrays")) {
      Array a;
      ArrayFromJson(e, a);
      m.arrays.push_back(std::move(a));
    }
    j.at("fail_calls").get_to(m.fail_calls);
    // When the key is absent the default of -1 remains, which means that flash writes are not cut
    // short.
    if (j.contains("flash_writes_left")) j.at("flash_writes_left").get_to(m.flash_writes_left);
    // State saved before the device registry has no device state.
    if (j.contains("device_state")) j.at("device_state").get_to(m.device_state);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace nvlsim
