// Behaviour of the simulated driver: the records it answers and the requests it carries out on a
// Machine. Every operation either succeeds completely or fails without changing the machine.
//
// Scope: `inst` is the driver instance that the caller has open; devices of other instances are
// invisible to it. `now` is the simulated time in ms (sim_clock.h). Operations that change the
// machine set *dirty (callers save the machine when it is set). No locking here: the caller holds
// the store's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nvlio/sim_machine.h"

namespace nvlsim {

// ---- views ----
bool DiskVisible(const Machine& m, const Disk& d, int inst);   // present, not removed, of the instance
bool ArrayVisible(const Machine& m, const Array& a, int inst);  // not removed, of the instance
// Ids in list order: top-level arrays, and present disks.
std::vector<uint32_t> LogicalDevices(const Machine& m, int inst);
std::vector<uint32_t> PhysicalDevices(const Machine& m, int inst);
// Array state word (NvlArrayState) and task progress at `now`.
uint32_t ArrayStateWord(const Machine& m, const Array& a, uint64_t now);
uint32_t TaskProgress(const Machine& m, const Array& a, uint64_t now);
// Fills a device record (size field 452 kept). False for an id that the instance does not see.
bool FillDeviceInfo(const Machine& m, int inst, uint32_t id, uint64_t now, NvlDeviceInfoV4* out);
// Free space of a disk (sectors): total and largest extent, each aligned to whole MiB.
uint64_t DiskUsable(const Disk& d);
uint64_t DiskTotalFree(const Disk& d);
uint64_t DiskLargestFree(const Disk& d);

// ---- creation ----
struct CreateRequest {
  uint8_t type = 0;          // create type (RAID type code, 8-10 accepted too)
  uint8_t block_byte = 0;    // low nibble block-size code, high nibble disks per sub-array
  uint8_t r5_group = 0;      // third-generation RAID 5 group size (0: none)
  uint8_t flags = 0;         // NVL_CREATE_ bits
  uint8_t sector_shift = 0;
  uint8_t disk_cache = 0;    // 0x01 enable, 0x02 disable the members' write cache
  std::string name;
  uint64_t capacity = 0;     // sectors, 0: the largest possible
  std::vector<uint32_t> members;
};

// Largest capacity for the request (source 0: a new array). False when the request is not possible.
bool MaxCapacity(const Machine& m, int inst, const CreateRequest& r, uint32_t source, uint64_t* out,
                 std::string* why = nullptr);
// New array id, 0 on failure (why tells the reason when given).
uint32_t CreateArray(Machine& m, int inst, const CreateRequest& r, uint64_t now, std::string* why = nullptr);
uint32_t CreateTransform(Machine& m, int inst, uint32_t source, const CreateRequest& r, uint64_t now,
                         std::string* why = nullptr);

// ---- array maintenance (0 success, -1 refused) ----
int DeleteArray(Machine& m, int inst, uint32_t id);
int RenameArray(Machine& m, int inst, uint32_t id, const std::string& name);
int SetCachePolicy(Machine& m, int inst, uint32_t id, uint8_t policy);
// Locate LED of a disk or a top-level array of the instance on or off.
int SetLocateLed(Machine& m, int inst, uint32_t id, bool on);
int SetArrayState(Machine& m, int inst, uint32_t id, uint32_t command, uint64_t now);
int AddDiskToArray(Machine& m, int inst, uint32_t array, uint32_t disk, uint64_t now);
int ReenableArray(Machine& m, int inst, uint32_t id, uint64_t now);
int OnlineCriticalArray(Machine& m, int inst, uint32_t id, uint64_t now);

// ---- disks ----
int AddSpare(Machine& m, int inst, uint32_t disk, uint64_t now);
int RemoveSpare(Machine& m, int inst, uint32_t disk);
int InitDisks(Machine& m, int inst, const std::vector<uint32_t>& ids);
int SetDeviceSettings(Machine& m, int inst, uint32_t disk, const NvlDeviceSettings& s);
// Removal question and removal: 0, n >= 1 (the n-th id is in use) or -1.
int QueryRemove(const Machine& m, int inst, const std::vector<uint32_t>& ids, uint64_t now);
int RemoveDevices(Machine& m, int inst, const std::vector<uint32_t>& ids, uint64_t now);
void Rescan(Machine& m, int inst);

// ---- faults (nvlsim) ----
// The disk fails / is pulled / is put back. Arrays turn critical or disabled; with "Auto Rebuild"
// on, a spare takes over. False for an unknown disk or one in the wrong condition.
bool FailDisk(Machine& m, uint32_t disk, uint64_t now, std::string* why);
bool PullDisk(Machine& m, uint32_t disk, uint64_t now, std::string* why);
bool InsertDisk(Machine& m, uint32_t disk, uint64_t now, std::string* why);

// ---- background work ----
// True when a task's progress reached 100 % by `now` (AdvanceTasks has work to do).
bool TasksDue(const Machine& m, uint64_t now);
// True when the machine's answers change with the wall clock alone (not with a manual clock): a
// task runs, or a simulated device has a timed step in progress.
bool AnswersMoveWithTime(const Machine& m, uint64_t now);
// Completes every task whose progress reached 100 % by `now`, with its driver events.
void AdvanceTasks(Machine& m, uint64_t now, bool* dirty);
// Appends a driver event to the instance's queue (the oldest is dropped beyond 1,024).
void PushEvent(Machine& m, int inst, uint8_t type, uint32_t device, const uint8_t* data = nullptr,
               size_t length = 0);

// Text picture of the machine (nvlsim show).
std::string DescribeMachine(const Machine& m, uint64_t now);

}  // namespace nvlsim
