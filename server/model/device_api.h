// DeviceApi: the server's wrappers over the device-access library (nvlio/nvlio.h).
//
// Every other part of the server calls these instead of the library. Each wrapper is named after its
// library function in CamelCase. Seven take exactly the library's arguments (DevInit, DevDeinit,
// LoadBios, LoadFlash, AccessConfigReg, VerifyDataBlockV2, RebuildDataBlockV2); all others take a
// leading reserved argument (callers pass 0; it is ignored, or handed on as the library's first
// argument by GetVersion, GetControllerCount and RescanDevices). Unless a comment names added work,
// a wrapper returns the library's result unchanged.
//
// Added work goes through two small interfaces whose real implementations belong to the enclosure
// slot status and the task store: SlotStatusHooks and TaskStoreHooks. Until they are installed the
// added work does nothing. Failures of the added work are never reported and never change a result.
//
// Threads: every function may be called from any thread; the layer takes no lock of its own (the
// library serialises device access). Install the hooks once at start-up, before other threads call.
#pragma once

#include <cstdint>
#include <vector>

#include "nvlio/nvlio.h"

namespace zb {

// Enclosure slot-status work that some wrappers add after a successful call.
class SlotStatusHooks {
 public:
  virtual ~SlotStatusHooks() = default;
  // Refreshes the slot status of a disk, or of every member disk of an array; extra bits are ORed in.
  virtual void RefreshSlotStatus(uint32_t id, uint32_t extra) = 0;
  // Refreshes the slot status of every slot of every controller.
  virtual void RefreshAllSlotStatus() = 0;
  // Sends one slot status (e.g. 0x2000000 removed) to a slot of a controller.
  virtual void SendSlotStatus(int controller, int slot, uint32_t status) = 0;
};

// The scheduled-task store as the array delete and rename wrappers use it. A task is an opaque record
// (the store's own bytes); the store says where its target device id lies.
class TaskStoreHooks {
 public:
  virtual ~TaskStoreHooks() = default;
  // Reads the task at position (0, 1, 2, ...) into record; false when there is none (ReadTask fails).
  virtual bool ReadTask(int position, std::vector<uint8_t>& record) = 0;
  // The target device id of a task record.
  virtual uint32_t GetTaskTarget(const std::vector<uint8_t>& record) = 0;
  virtual void SetTaskTarget(std::vector<uint8_t>& record, uint32_t id) = 0;
  // UpdateTask(task, operation): 1 adds the task (building its target key afresh), 2 deletes it
  // (which clears its target field). 0 on success.
  virtual int UpdateTask(std::vector<uint8_t>& record, int operation) = 0;
};

namespace DeviceApi {

// Hooks: null (the default) turns the added work off. The caller keeps ownership; the object must
// outlive every later call.
void SetSlotStatusHooks(SlotStatusHooks* hooks);
void SetTaskStoreHooks(TaskStoreHooks* hooks);
// The installed slot-status hooks (null when none), for callers that refresh a slot themselves.
SlotStatusHooks* GetSlotStatusHooks();

// Maximum number of tasks that an array delete or rename collects.
inline constexpr int kMaxCollectedTasks = 10;

// ---- device ----
uint32_t GetVersion(int reserved);                 // interface version (0 or 0xFFFFFFFF: unusable)
int DevInit(const char* path, int mode);           // 0 when the device is open
int DevDeinit();

// ---- answers kept between refreshes ----
// The capabilities and the controller information of the first and second generation (names,
// channel counts, links) are read from the driver once and then answered from memory (the same
// record handed in gets the same answer) until ForgetAnswers, which the storage model calls at
// every build and refresh and DevInit and DevDeinit call: they change only with the driver, and
// every driver change is followed by a refresh before a page reads them. The third-generation
// controller information (temperatures, battery) changes without any driver call and is read anew
// at every call.
void ForgetAnswers();
// The library's change stamp (nvl_get_change_stamp): 0 with the stamp, 1 when answers also move
// with time, -1 when the driver cannot tell. The stamp is an optional addition of the stand-in
// library: it is looked up at run time, and a library without it answers -1 (callers then refresh
// wherever they would refresh without knowing what changed).
int GetChangeStamp(int reserved, uint64_t* stamp);

// ---- capabilities ----
int GetDriverCapabilities(int reserved, NvlDriverCapabilities* caps);
int GetDriverCapabilitiesV2(int reserved, NvlDriverCapabilitiesV2* caps);
int GetDriverCapabilitiesCc(int reserved, NvlDriverCapabilitiesCc* caps);  // 0: SSD caching supported

// ---- controllers, channels, devices ----
int GetControllerCount(int reserved);
int GetControllerInfoV2(int reserved, int controller, NvlControllerInfoV2* info);
int GetControllerInfoV2Ext(int reserved, int controller, NvlControllerInfoV2Ext* info);
int GetControllerInfoV3(int reserved, int controller, NvlControllerInfoV3* info);
int GetChannelInfo(int reserved, int controller, int channel, NvlChannelInfo* info);
int GetChannelInfoV2(int reserved, int controller, int channel, NvlChannelInfoV2* info);
int GetLogicalDevices(int reserved, uint32_t* ids, int capacity);   // count written, negative on failure
int GetPhysicalDevices(int reserved, uint32_t* ids, int capacity);  // count written
// Sets info->size = 452 and clears byte 4 before the call; after a successful call a disk record
// (kind 2) whose device type is 4 is reported with device type 3. A null info fails with -1.
int GetDeviceInfoV4(int reserved, uint32_t id, NvlDeviceInfoV4* info);

// ---- arrays ----
// Id of the new array (0 or 0xFFFFFFFF: failure); for a valid id RefreshSlotStatus(id, 0).
uint32_t CreateArray(int reserved, NvlCreateArrayParamsV1* params);
uint32_t CreateArrayV2(int reserved, NvlCreateArrayParams* params);
uint32_t CreateArrayV3(int reserved, NvlCreateArrayParamsV3* params);
uint32_t CreateTransform(int reserved, uint32_t source, NvlCreateArrayParams* params);
uint32_t CreateTransformV2(int reserved, uint32_t source, NvlCreateArrayParamsV3* params);
// Reads the array's record (-1 when it cannot be read, the library is not called), collects up to 10
// scheduled tasks aimed at the array or one of its members, deletes the array, then deletes those
// tasks and refreshes the members' slots. The library's result on failure (tasks stay), 0 on success.
int DeleteArrayWithTasks(int reserved, uint32_t array, uint32_t option);
int AddDiskToArray(int reserved, uint32_t array, uint32_t disk);  // success: RefreshSlotStatus(array)
int SetArrayState(int reserved, uint32_t array, uint32_t command);  // success: RefreshSlotStatus(array)
// Renames (mask bit 0x1) and re-registers the tasks aimed at the array so their stored keys follow the
// new name. -1 when the array's record cannot be read; else the library's result.
int SetArrayInfoUpdatingTasks(int reserved, uint32_t array, NvlArrayInfoUpdate* update);
int SetVdevInfo(int reserved, uint32_t array, NvlVdevSettings* settings);
int CalcMaxArrayCapacity(int reserved, int option, NvlCreateArrayParams* params, uint64_t* capacity);
int CalcMaxArrayCapacityV2(int reserved, int option, NvlCreateArrayParamsV3* params, uint64_t* capacity);
int ReenableArray(int reserved, uint32_t array);

// ---- disks ----
int AddSpareDisk(int reserved, uint32_t disk);     // success: RefreshSlotStatus(disk, 0)
int RemoveSpareDisk(int reserved, uint32_t disk);  // success: RefreshSlotStatus(disk, 0)
int SetDeviceInfoV2(int reserved, uint32_t id, NvlDeviceSettings* settings);
int RescanDevices(int reserved);                   // RefreshAllSlotStatus first
int InitDisks(int reserved, uint32_t count, uint32_t* ids);  // then RefreshSlotStatus(id, 0) for each id
// Count word: low byte the number of ids, 0x100 test only, 0x10000 passed through.
int QueryRemove(int reserved, uint32_t count_word, uint32_t* ids);
// Test mode (any of bits 8-15): forwarded unchanged. Count 0: 1 without a call. Otherwise one library
// call per id (count 1, bits 16-23 kept); the slots of each removed device (a disk's own, an array's
// member disks, two levels deep, at most 32) get the removed status. The result of the last call.
int RemoveDevicesAndMarkSlots(int reserved, uint32_t count_word, uint32_t* ids);
int IdePassThrough(int reserved, NvlIdePassthroughRequest* request);
int VerifyDataBlockV2(uint32_t disk, uint32_t lba_low, uint32_t lba_high, uint32_t count);
int RebuildDataBlockV2(uint32_t disk, uint32_t lba_low, uint32_t lba_high, uint32_t count);

// ---- DV mode (vendor pass-through commands) ----
// Mode 2 or 1 (the sub-code that answered) with the 36 reply bytes in out; 0 when the driver lacks
// DV-mode support (capability byte 68 bit 0x08) or neither query answers. out must hold 36 bytes.
int QueryDvMode(int reserved, uint8_t* out);
int SetDvModeBySlot(int reserved, int slot, int flag);
int SetDvModeByDevice(int reserved, uint32_t id, int flag);
int SetDvModeParameters(int reserved, int p1, int p2, int p3, int p4);

// ---- parameters, flash, firmware, configuration area ----
int GetParameter(int reserved, NvlControllerParameter* parameter);
// The value byte of the named parameter read with the given state byte (controller 0); false when
// the driver does not answer it.
bool ReadParameterValue(const char* name, uint8_t state, uint8_t* value);
int FlashReadBuf(int reserved, int controller, int offset, void* buffer, int length);
int FlashWriteBuf(int reserved, int controller, int offset, const void* buffer, int length);
int FlashWriteBufV2(int reserved, int controller, int offset, const void* buffer, int length);
int LoadBios(int controller, const void* image, int option1, int option2);
int LoadFlash(int controller, const void* image);
int AccessConfigReg(NvlConfigRegAccess* access);

// ---- enclosures ----
int GetEnclosureCount(int reserved, int controller);  // negative: no enclosures
int GetEnclosureInfo(int reserved, int controller, int enclosure, NvlEnclosureInfo* info);
int GetEnclosureInfoV2(int reserved, int controller, int enclosure, NvlEnclosureInfoV2* info);
int GetEnclosureInfoV4(int reserved, int controller, int enclosure, NvlEnclosureInfoV4* info);
int GetEnclosureElementInfo(int reserved, int controller, int enclosure, int element,
                            NvlEnclosureElementInfo* info);

// ---- SSD caches ----
int GetCcsInfo(int reserved, int capacity, NvlCcsInfo* entries);  // number of entries
int DeleteCc(int reserved, uint32_t array);

}  // namespace DeviceApi

}  // namespace zb
