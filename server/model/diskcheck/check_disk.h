// The disk surface check: a process-wide table of 16 checks and one worker thread of the lowest
// priority that verifies each queued disk in steps of at most 128 sectors, looks at single sectors
// only inside a range that reported a bad one, repairs them on request, keeps the disk's bad-sector
// mark in step and reports start, findings, repairs and the end as events.
//
// Threads: every public function may be called from any thread. One lock guards the table; the
// worker holds it only while it reads or updates a slot, never during a device request, so page
// handlers that read a check's state are never held up by a running check. A step in flight that
// finds its slot freed or given to another check meanwhile drops its updates (each filling of a slot
// carries a serial number of its own).
#pragma once

#include <cstdint>
#include <string>

namespace zb {

// One check as readers see it.
struct CheckDiskJob {
  uint8_t requester;        // origin byte of StartCheckDisk (kept, not read)
  uint32_t deviceId;        // 0xFFFFFFFF: free slot
  uint32_t progress;        // nextLba * 100 / capacity before the step under way
  uint64_t nextLba;         // first sector of the next step
  uint64_t capacity;        // sectors, read when the check was queued
  uint8_t state;            // CheckDiskState
  uint32_t sectorsPerStep;  // 128
  uint8_t fix;              // 1: repair each bad sector found
  uint8_t started;          // 1 once StartCheckDisk filled the slot
  uint8_t badSectorMarked;  // 1 once this check found a bad sector
  uint32_t badSectorsFound;
  uint32_t badSectorsFixed;
};

namespace CheckDiskState {
inline constexpr uint8_t Running = 1, Ended = 3, Queued = 6;
}

inline constexpr int kCheckDiskSlots = 16;
inline constexpr uint32_t kCheckDiskSectorsPerStep = 128;

// Resets the table, installs the model's progress reader, starts the worker at the lowest priority
// and waits (up to six pauses of a second) until it runs. Later calls do nothing.
void StartCheckDiskThread();
// Queues a check: 0, or -1 (id -1, the disk already has a check, its information cannot be read, or
// all 16 slots are taken; nothing changes then).
int StartCheckDisk(uint32_t deviceId, uint8_t requester, uint8_t fix);
// Ends a queued or running check with its stop event: 0, or -1 (id -1, no check of the disk).
int StopCheckDisk(uint32_t deviceId);
// Copies the disk's check into out: 0, or -1 (null out, id -1, no check). An ended check is freed
// by the copy, so it is seen once.
int GetCheckDiskStatus(uint32_t deviceId, CheckDiskJob* out);
// Stops every queued or running check (each with its stop event).
void StopAllCheckDisk();
// Frees every slot without events (after the driver was opened again).
void ResetAllCheckDisk();

// Lets the model read the progress of running checks (StartCheckDiskThread does it too).
void InstallCheckProgressReader();

// Steps of the worker, public so that tests can drive them without the thread.
// The slot to work on: the first running one, else the first occupied one, else -1.
int PickNextCheckDisk();
// One step of the check in a slot.
void RunCheckDiskStep(int slot);
// Slot of a disk, or -1.
int FindCheckDiskSlot(uint32_t deviceId);
// Takes the first free slot for the device (reset, then requester, state queued, fix and the device
// id stored; not yet started): its index or -1 when all 16 are taken.
int AllocCheckDiskSlot(uint32_t deviceId, uint8_t requester, uint8_t fix);
// Frees the disk's slot: 0, or -1 when none holds it.
int ReleaseCheckDiskSlot(uint32_t deviceId);
void ResetCheckDiskSlot(int slot);

// The file of bad-sector results of legacy disks (system folder, "check.txt"): 81-byte records of
// the disk's serial text (NUL-padded) and a result byte, appended and never rewritten.
std::string CheckResultFilePath();
// Appends one record: true when it was written whole.
bool AppendCheckResult(const std::string& serial, uint8_t found);

// Pause of the worker when no check is queued (2,000 ms); tests may replace the sleeper before
// StartCheckDiskThread.
using CheckDiskSleeper = void (*)(int ms);
void SetCheckDiskSleeper(CheckDiskSleeper sleeper);

}  // namespace zb
