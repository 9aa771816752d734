// DeviceApi: the wrappers over the device-access library and the work they add.
#include "server/model/device_api.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "platform/mutex.h"
#include "server/model/device_record.h"
#include "server/model/slot_status.h"

namespace zb {

namespace {

// Both pointers are atomic because wrappers on any thread read them. Each use loads the pointer
// once into a local, so the null test and the call that follows see the same object.
std::atomic<SlotStatusHooks*> g_slot_hooks{nullptr};
std::atomic<TaskStoreHooks*> g_task_hooks{nullptr};

void RefreshSlot(uint32_t id, uint32_t extra) {
  if (SlotStatusHooks* h = g_slot_hooks.load()) h->RefreshSlotStatus(id, extra);
}

// Reads a device record through the wrapper; false when it cannot be read.
bool ReadInfo(uint32_t id, NvlDeviceInfoV4& info) {
  // Zeroed first, so a field the library leaves unwritten reads as 0 and not as stack garbage.
  // GetDeviceInfoV4 then fills in the size field itself.
  std::memset(&info, 0, sizeof info);
  return DeviceApi::GetDeviceInfoV4(0, id, &info) == 0;
}

// Shared tail of the five create wrappers. The id passes through unchanged, so a failure value
// still reaches the caller and only skips the refresh.
uint32_t CreatedId(uint32_t id) {
  if (IsValidDeviceId(id)) RefreshSlot(id, 0);
  return id;
}

// Tasks aimed at the array or at one of the record's members, in store order, at most 10.
std::vector<std::vector<uint8_t>> CollectTasks(uint32_t array, const NvlDeviceInfoV4& info) {
  std::vector<std::vector<uint8_t>> found;
  TaskStoreHooks* tasks = g_task_hooks.load();
  if (!tasks) return found;
  // Bounds the member loop at 64 entries, whatever count the record gives.
  const int members = info.array.member_count < 64 ? info.array.member_count : 64;
  // The limit counts matches, not tasks looked at: with 3 matches among 50 tasks, all 50 are read
  // and the loop ends at the first position ReadTask refuses.
  for (int pos = 0; static_cast<int>(found.size()) < DeviceApi::kMaxCollectedTasks; ++pos) {
    std::vector<uint8_t> record;
    if (!tasks->ReadTask(pos, record)) break;
    const uint32_t target = tasks->GetTaskTarget(record);
    // Tested before the comparison, so a task without a valid target cannot match an equally
    // invalid entry in the member list.
    if (!IsValidDeviceId(target)) continue;
    bool aimed = target == array;
    // Stops at the first match, so a task is collected once even if its target appears twice among
    // the members.
    for (int i = 0; i < members && !aimed; ++i) aimed = target == info.array.members[i];
    if (aimed) found.push_back(std::move(record));
  }
  return found;
}

// Slots of a device: a disk's own, an array's member disks, two levels deep; at most 32.
void CollectSlots(uint32_t id, int depth, std::vector<std::pair<int, int>>& slots) {
  // Called with depth 0 for the device itself. An array inside it is entered at depth 1, where
  // only disks are taken: array -> two inner arrays -> their disks is covered, a third level of
  // arrays is not. Unreadable devices add nothing.
  NvlDeviceInfoV4 info;
  if (!ReadInfo(id, info)) return;
  if (info.kind == NVL_KIND_DISK) {
    // A slot is the pair (controller, channel) from the disk's record. Once 32 are held, further
    // disks are left out without an error.
    if (slots.size() < 32) slots.emplace_back(info.disk.controller, info.disk.channel);
    return;
  }
  if (info.kind != NVL_KIND_ARRAY || depth >= 2) return;
  const int members = info.array.member_count < 64 ? info.array.member_count : 64;
  for (int i = 0; i < members; ++i) {
    const uint32_t member = info.array.members[i];
    // An invalid entry is skipped and does not end the list, so members after a gap are still
    // found.
    if (!IsValidDeviceId(member)) continue;
    NvlDeviceInfoV4 m;
    if (!ReadInfo(member, m)) continue;
    if (m.kind == NVL_KIND_DISK) {
      if (slots.size() < 32) slots.emplace_back(m.disk.controller, m.disk.channel);
    } else if (m.kind == NVL_KIND_ARRAY && depth == 0) {
      CollectSlots(member, depth + 1, slots);
    }
  }
}

// Answers that do not change while the driver does not (capabilities, controller information),
// kept until ForgetAnswers: by kind of question and controller, with the record the caller handed
// in (its size fields), so a different question is never answered from another one's record.
enum class Question { kCaps, kCapsV2, kCapsCc, kControllerV2, kControllerV2Ext };

// `asked` is the record as it came in, `answer` the same record after the call. Both hold
// sizeof(Record) bytes of the type that belongs to the question, which makes the copy back in Kept
// the right length.
struct KeptAnswer {
  std::vector<unsigned char> asked;
  std::vector<unsigned char> answer;
};

zb::Mutex& KeptLock() {
  static auto* lock = new zb::Mutex;  // never destroyed: late threads may still ask
  return *lock;
}

// The returned reference is only valid to use while KeptLock is held; REQUIRES lets Clang's
// thread-safety analysis check that at each use.
std::map<std::pair<Question, int>, KeptAnswer>& KeptAnswers() REQUIRES(KeptLock()) {
  static auto* kept = new std::map<std::pair<Question, int>, KeptAnswer>;
  return *kept;
}

// The kept answer to the question when the same record was handed in, else the library's answer
// (kept when it succeeded).
template <class Record, class Call>
int Kept(Question question, int controller, Record* record, Call call) {
  // With no record there is nothing to compare or copy, so the library decides what a null gets.
  if (record == nullptr) return call(record);
  const auto* bytes = reinterpret_cast<const unsigned char*>(record);
  // Copied before the call, because the call overwrites the record in place. All bytes count in
  // the comparison, so a caller that leaves garbage in the record will usually miss the kept
  // answer; zero it and set its size fields first.
  const std::vector<unsigned char> asked(bytes, bytes + sizeof(Record));
  const auto key = std::make_pair(question, controller);
  {
    zb::MutexLock guard(KeptLock());
    auto it = KeptAnswers().find(key);
    // There is one kept answer per question and controller. If the incoming bytes differ, the
    // library is asked and its answer replaces the kept one.
    if (it != KeptAnswers().end() && it->second.asked == asked) {
      std::memcpy(record, it->second.answer.data(), sizeof(Record));
      return 0;
    }
  }
  // Called without the lock, so a slow driver call does not hold up threads whose answer is
  // already kept. Two threads may therefore ask the same question at once; the later one to finish
  // overwrites the entry.
  const int result = call(record);
  // A failure is not kept, so the next caller asks the driver again.
  if (result == 0) {
    const auto* answer = reinterpret_cast<const unsigned char*>(record);
    zb::MutexLock guard(KeptLock());
    KeptAnswers()[key] = KeptAnswer{asked, std::vector<unsigned char>(answer, answer + sizeof(Record))};
  }
  return result;
}

}  // namespace

namespace DeviceApi {

void ForgetAnswers() {
  zb::MutexLock guard(KeptLock());
  KeptAnswers().clear();
}

int GetChangeStamp(int, uint64_t* stamp) {
  // Optional: the maker's library has no stamp, so it is looked up at run time and never linked.
  using StampCall = int (*)(uint64_t*);
  // Looked up once, on the first call, and the result is remembered even when it is null.
  // Initialisation of a local static is thread-safe.
  static const StampCall call = reinterpret_cast<StampCall>(::dlsym(RTLD_DEFAULT, "nvl_get_change_stamp"));
  if (call == nullptr || stamp == nullptr) return -1;
  return call(stamp);
}

void SetSlotStatusHooks(SlotStatusHooks* hooks) { g_slot_hooks.store(hooks); }
void SetTaskStoreHooks(TaskStoreHooks* hooks) { g_task_hooks.store(hooks); }
SlotStatusHooks* GetSlotStatusHooks() { return g_slot_hooks.load(); }

uint32_t GetVersion(int reserved) { return nvl_get_version(reserved); }
int DevInit(const char* path, int mode) {
  const int result = nvl_dev_init(path, mode);
  // Done whether or not the open succeeded, since kept answers may describe the driver as it was
  // before this call.
  ForgetAnswers();
  return result;
}
int DevDeinit() {
  const int result = nvl_dev_deinit();
  ForgetAnswers();
  return result;
}

int GetDriverCapabilities(int, NvlDriverCapabilities* caps) {
  // The capability questions are not tied to a controller, so they use 0 in that part of the key.
  return Kept(Question::kCaps, 0, caps, [](NvlDriverCapabilities* r) { return nvl_get_driver_capabilities(r); });
}
int GetDriverCapabilitiesV2(int, NvlDriverCapabilitiesV2* caps) {
  return Kept(Question::kCapsV2, 0, caps, [](NvlDriverCapabilitiesV2* r) { return nvl_get_driver_capabilities_v2(r); });
}
int GetDriverCapabilitiesCc(int, NvlDriverCapabilitiesCc* caps) {
  return Kept(Question::kCapsCc, 0, caps, [](NvlDriverCapabilitiesCc* r) { return nvl_get_driver_capabilities_cc(r); });
}

int GetControllerCount(int reserved) { return nvl_get_controller_count(reserved); }
int GetControllerInfoV2(int, int controller, NvlControllerInfoV2* info) {
  // The controller number is both in the key and captured for the call, so controllers 0 and 1
  // keep separate answers.
  return Kept(Question::kControllerV2, controller, info,
              [controller](NvlControllerInfoV2* r) { return nvl_get_controller_info_v2(controller, r); });
}
int GetControllerInfoV2Ext(int, int controller, NvlControllerInfoV2Ext* info) {
  return Kept(Question::kControllerV2Ext, controller, info,
              [controller](NvlControllerInfoV2Ext* r) { return nvl_get_controller_info_v2_ext(controller, r); });
}
int GetControllerInfoV3(int, int controller, NvlControllerInfoV3* info) {
  // Never kept: temperatures and the battery change without any driver call.
  return nvl_get_controller_info_v3(controller, info);
}
int GetChannelInfo(int, int controller, int channel, NvlChannelInfo* info) {
  return nvl_get_channel_info(controller, channel, info);
}
int GetChannelInfoV2(int, int controller, int channel, NvlChannelInfoV2* info) {
  return nvl_get_channel_info_v2(controller, channel, info);
}
int GetLogicalDevices(int, uint32_t* ids, int capacity) { return nvl_get_logical_devices(ids, capacity); }
int GetPhysicalDevices(int, uint32_t* ids, int capacity) { return nvl_get_physical_devices(ids, capacity); }

int GetDeviceInfoV4(int, uint32_t id, NvlDeviceInfoV4* info) {
  if (!info) return -1;
  info->size = sizeof(NvlDeviceInfoV4);
  info->cleared4 = 0;
  const int r = nvl_get_device_info_v4(id, info);
  // The kind is checked first, because the disk fields mean something only in a disk's record.
  // ReadInfo comes through here too, so internal readers see the same device type as outside
  // callers.
  if (r == 0 && info->kind == NVL_KIND_DISK && info->disk.device_type == NVL_DEVTYPE_OTHER)
    info->disk.device_type = NVL_DEVTYPE_TAPE;
  return r;
}

uint32_t CreateArray(int, NvlCreateArrayParamsV1* params) { return CreatedId(nvl_create_array(params)); }
uint32_t CreateArrayV2(int, NvlCreateArrayParams* params) { return CreatedId(nvl_create_array_v2(params)); }
uint32_t CreateArrayV3(int, NvlCreateArrayParamsV3* params) { return CreatedId(nvl_create_array_v3(params)); }
uint32_t CreateTransform(int, uint32_t source, NvlCreateArrayParams* params) {
  return CreatedId(nvl_create_transform(source, params));
}
uint32_t CreateTransformV2(int, uint32_t source, NvlCreateArrayParamsV3* params) {
  return CreatedId(nvl_create_transform_v2(source, params));
}

int DeleteArrayWithTasks(int, uint32_t array, uint32_t option) {
  NvlDeviceInfoV4 info;
  // The record has to be read before the delete: the member list is needed afterwards, when the
  // array can no longer be asked for it.
  if (!ReadInfo(array, info)) return -1;
  // Only collected here, not yet touched, so a failed delete leaves the store as it was.
  std::vector<std::vector<uint8_t>> tasks = CollectTasks(array, info);
  const int r = nvl_delete_array(array, option);
  if (r != 0) return r;
  if (TaskStoreHooks* store = g_task_hooks.load())
    for (auto& t : tasks) store->UpdateTask(t, 2);
  const int members = info.array.member_count < 64 ? info.array.member_count : 64;
  for (int i = 0; i < members; ++i) RefreshSlot(info.array.members[i], 0);
  return 0;
}

int AddDiskToArray(int, uint32_t array, uint32_t disk) {
  const int r = nvl_add_disk_to_array(array, disk);
  // Refreshes by the array's id, not the disk's, which covers all its member disks, the new one
  // included.
  if (r == 0) RefreshSlot(array, 0);
  return r;
}

int SetArrayState(int, uint32_t array, uint32_t command) {
  const int r = nvl_set_array_state(array, command);
  if (r == 0) RefreshSlot(array, 0);
  return r;
}

int SetArrayInfoUpdatingTasks(int, uint32_t array, NvlArrayInfoUpdate* update) {
  NvlDeviceInfoV4 info;
  if (!ReadInfo(array, info)) return -1;
  // A null update counts as no rename and is handed to the library as it is.
  const bool renaming = update && (update->mask & NVL_UPDATE_NAME);
  std::vector<std::vector<uint8_t>> tasks;
  // Collected before the library call, but changed only once the rename has succeeded.
  if (renaming) tasks = CollectTasks(array, info);
  const int r = nvl_set_array_info(array, update);
  TaskStoreHooks* store = g_task_hooks.load();
  if (r == 0 && renaming && store) {
    for (auto& t : tasks) {
      // Order matters: deleting clears the target field, so the target is saved first and put back
      // before the add. For a task aimed at id 5: read 5, delete, set 5 again, add, and the add
      // builds the key from the new name.
      const uint32_t target = store->GetTaskTarget(t);
      store->UpdateTask(t, 2);
      store->SetTaskTarget(t, target);
      store->UpdateTask(t, 1);
    }
  }
  return r;
}

int SetVdevInfo(int, uint32_t array, NvlVdevSettings* settings) { return nvl_set_vdev_info(array, settings); }
int CalcMaxArrayCapacity(int, int option, NvlCreateArrayParams* params, uint64_t* capacity) {
  return nvl_calc_max_array_capacity(option, params, capacity);
}
int CalcMaxArrayCapacityV2(int, int option, NvlCreateArrayParamsV3* params, uint64_t* capacity) {
  return nvl_calc_max_array_capacity_v2(option, params, capacity);
}
int ReenableArray(int, uint32_t array) { return nvl_reenable_array(array); }

int AddSpareDisk(int, uint32_t disk) {
  const int r = nvl_add_spare_disk(disk);
  if (r == 0) RefreshSlot(disk, 0);
  return r;
}

int RemoveSpareDisk(int, uint32_t disk) {
  const int r = nvl_remove_spare_disk(disk);
  if (r == 0) RefreshSlot(disk, 0);
  return r;
}

int SetDeviceInfoV2(int, uint32_t id, NvlDeviceSettings* settings) { return nvl_set_device_info_v2(id, settings); }

int RescanDevices(int reserved) {
  if (SlotStatusHooks* h = g_slot_hooks.load()) h->RefreshAllSlotStatus();
  return nvl_rescan_devices(reserved);
}

int InitDisks(int, uint32_t count, uint32_t* ids) {
  const int r = nvl_init_disks(count, ids);
  // Runs whatever the library answered, unlike the spare-disk wrappers, which refresh only on
  // success. With a count above 256 the library has still been called; just the refreshes are
  // skipped.
  if (ids && count <= 256)
    for (uint32_t i = 0; i < count; ++i) RefreshSlot(ids[i], 0);
  return r;
}

int QueryRemove(int, uint32_t count_word, uint32_t* ids) { return nvl_query_remove(count_word, ids); }

int RemoveDevicesAndMarkSlots(int, uint32_t count_word, uint32_t* ids) {
  // Example: 0x0102 has a bit in 8-15 and is forwarded whole. 0x10003 has none, so it becomes
  // three calls, each with the count word 0x10001.
  if (count_word & 0xFF00u) return nvl_remove_devices(count_word, ids);
  const uint32_t count = count_word & 0xFFu;
  // Comes before the null check, so a zero count gives 1 even when ids is null.
  if (count == 0) return 1;
  if (!ids) return -1;
  int r = 0;
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<std::pair<int, int>> slots;
    // Gathered before the removal, while the device's record and those of its members can still be
    // read.
    CollectSlots(ids[i], 0, slots);
    // The library gets a pointer to this copy, not into the caller's list.
    uint32_t one = ids[i];
    // Overwritten on each pass and the loop does not stop at a failure: if the first id fails and
    // the second is removed, the result is 0. Slots are marked per id, only for those whose own
    // call succeeded.
    r = nvl_remove_devices((count_word & 0xFF0000u) | 1u, &one);
    if (r == 0)
      if (SlotStatusHooks* h = g_slot_hooks.load())
        for (const auto& [controller, slot] : slots) h->SendSlotStatus(controller, slot, SlotBit::Removed);
  }
  return r;
}

int IdePassThrough(int, NvlIdePassthroughRequest* request) { return nvl_ide_pass_through(request); }
int VerifyDataBlockV2(uint32_t disk, uint32_t lba_low, uint32_t lba_high, uint32_t count) {
  return nvl_verify_data_block_v2(disk, lba_low, lba_high, count);
}
int RebuildDataBlockV2(uint32_t disk, uint32_t lba_low, uint32_t lba_high, uint32_t count) {
  return nvl_rebuild_data_block_v2(disk, lba_low, lba_high, count);
}

// ---- DV mode ----

namespace {

// Vendor command through the SCSI pass-through: device id 1, 16-byte command block.
int DvCommand(uint8_t direction, const uint8_t (&cdb)[16], uint32_t data_length, uint8_t* reply, uint32_t reply_length) {
  // The command block is taken as a reference to an array of 16, so a block of another size does
  // not compile and the 16-byte copy is exact. `data_length` goes into the request, while
  // `reply_length` is the size of the reply buffer.
  NvlScsiPassthroughRequest req;
  std::memset(&req, 0, sizeof req);
  req.device_id = 1;
  req.direction = direction;
  req.cdb_length = 16;
  std::memcpy(req.cdb, cdb, 16);
  req.data_length = data_length;
  return nvl_scsi_passthrough(&req, sizeof req, reply, reply_length);
}

}  // namespace

int QueryDvMode(int, uint8_t* out) {
  NvlDriverCapabilitiesV2 caps;
  std::memset(&caps, 0, sizeof caps);
  // This asks the library directly and not through Kept, so the support bit is read afresh at each
  // query.
  caps.head.size = sizeof(NvlDriverCapabilities);
  if (nvl_get_driver_capabilities_v2(&caps) != 0 || !(caps.capability_bits & NVL_CAPS2_DV_MODE)) return 0;
  // Sub-code 2 is tried first, so a driver that answers both is reported as mode 2.
  for (uint8_t sub : {uint8_t{2}, uint8_t{1}}) {
    uint8_t cdb[16] = {0xC1, 0, sub};
    // 44 bytes are 8 leading bytes, which are skipped, plus the 36 handed to the caller. `out` may
    // be null when only the mode is wanted, and it is left untouched when the result is 0.
    uint8_t reply[44] = {0};
    if (DvCommand(1, cdb, 36, reply, sizeof reply) == 0) {
      if (out) std::memcpy(out, reply + 8, 36);
      return sub;
    }
  }
  return 0;
}

// Slot and flag travel in one byte each, so only their low 8 bits are sent: 256 would arrive as 0.
// The reply is dropped; the caller gets just the call's result.
int SetDvModeBySlot(int, int slot, int flag) {
  uint8_t cdb[16] = {0xC0, 0, 1};
  cdb[5] = static_cast<uint8_t>(slot);
  cdb[7] = static_cast<uint8_t>(flag);
  uint8_t reply[8] = {0};
  return DvCommand(2, cdb, 0, reply, sizeof reply);
}

int SetDvModeByDevice(int, uint32_t id, int flag) {
  uint8_t cdb[16] = {0xC0, 0, 4};
  // Puts the id in bytes 4 to 7, lowest byte first: 0x12345678 is sent as 78 56 34 12. The flag
  // follows in byte 9, with byte 8 left 0.
  for (int i = 0; i < 4; ++i) cdb[4 + i] = static_cast<uint8_t>(id >> (8 * i));
  cdb[9] = static_cast<uint8_t>(flag);
  uint8_t reply[8] = {0};
  return DvCommand(2, cdb, 0, reply, sizeof reply);
}

// Each parameter is cut to its low 8 bits, so 300 would be sent as 44.
int SetDvModeParameters(int, int p1, int p2, int p3, int p4) {
  uint8_t cdb[16] = {0xC0, 0, 2};
  cdb[4] = static_cast<uint8_t>(p1);
  cdb[5] = static_cast<uint8_t>(p2);
  cdb[6] = static_cast<uint8_t>(p3);
  cdb[7] = static_cast<uint8_t>(p4);
  uint8_t reply[8] = {0};
  return DvCommand(2, cdb, 0, reply, sizeof reply);
}

// ---- parameters, flash, firmware, configuration area ----

int GetParameter(int, NvlControllerParameter* parameter) { return nvl_get_parameter(parameter); }
// `value` must not be null. It is written only on success, so a caller's default survives a false
// result.
bool ReadParameterValue(const char* name, uint8_t state, uint8_t* value) {
  NvlControllerParameter parameter;
  std::memset(&parameter, 0, sizeof parameter);
  // snprintf cuts a name that is too long and still terminates it, and the "%s" keeps a percent
  // sign in the name from being read as a format.
  std::snprintf(parameter.name, sizeof parameter.name, "%s", name);
  parameter.state = state;
  if (GetParameter(0, &parameter) != 0) return false;
  *value = parameter.value;
  return true;
}
int FlashReadBuf(int, int controller, int offset, void* buffer, int length) {
  return nvl_flash_read_buf(controller, offset, buffer, length);
}
int FlashWriteBuf(int, int controller, int offset, const void* buffer, int length) {
  return nvl_flash_write_buf(controller, offset, buffer, length);
}
int FlashWriteBufV2(int, int controller, int offset, const void* buffer, int length) {
  return nvl_flash_write_buf_v2(controller, offset, buffer, length);
}
int LoadBios(int controller, const void* image, int option1, int option2) {
  return nvl_load_bios(controller, image, option1, option2);
}
int LoadFlash(int controller, const void* image) { return nvl_load_flash(controller, image); }
int AccessConfigReg(NvlConfigRegAccess* access) { return nvl_access_config_reg(access); }

// ---- enclosures and SSD caches ----

int GetEnclosureCount(int, int controller) { return nvl_get_enclosure_count(controller); }
// The enclosure queries do not go through Kept, so each call reaches the library and shows the
// present state.
int GetEnclosureInfo(int, int controller, int enclosure, NvlEnclosureInfo* info) {
  return nvl_get_enclosure_info(controller, enclosure, info);
}
int GetEnclosureInfoV2(int, int controller, int enclosure, NvlEnclosureInfoV2* info) {
  return nvl_get_enclosure_info_v2(controller, enclosure, info);
}
int GetEnclosureInfoV4(int, int controller, int enclosure, NvlEnclosureInfoV4* info) {
  return nvl_get_enclosure_info_v4(controller, enclosure, info);
}
int GetEnclosureElementInfo(int, int controller, int enclosure, int element, NvlEnclosureElementInfo* info) {
  return nvl_get_enclosure_element_info(controller, enclosure, element, info);
}
int GetCcsInfo(int, int capacity, NvlCcsInfo* entries) { return nvl_get_ccs_info(capacity, entries); }
int DeleteCc(int, uint32_t array) { return nvl_delete_cc(array); }

}  // namespace DeviceApi

}  // namespace zb
