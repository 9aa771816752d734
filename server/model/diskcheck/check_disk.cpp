/*
 * Checks disk surfaces for bad sectors, a small range at a time, from a fixed table of slots
 * shared by callers and one background thread. Callers fill, read or free slots under the table
 * lock. The worker picks a slot, copies its job out, talks to the device without the lock and
 * writes the copy back. A serial number given at each filling ties that copy to its check, so a
 * slot freed or refilled meanwhile is left alone. Findings go out as events and into a bad-sector
 * mark, kept in the device settings or, for legacy disks, in a file.
 */
#include "server/model/diskcheck/check_disk.h"

#include <atomic>
#include <cinttypes>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nvlio/nvlio.h"
#include "platform/folders.h"
#include "platform/mutex.h"
#include "platform/string_printf.h"
#include "platform/threads.h"
#include "server/core/runtime/console_logger.h"
#include "server/core/runtime/server_state.h"
#include "server/events/log/event_log.h"
#include "server/model/device_api.h"
#include "server/model/device_format.h"
#include "server/model/device_record.h"
#include "server/model/model_hooks.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

constexpr uint32_t kFreeId = 0xFFFFFFFFu;
constexpr int kSerialBytes = 80;

struct Slot {
  CheckDiskJob job;
  // Tells two checks of the same disk apart: if disk A is stopped and queued again into the same
  // slot, the device id matches but the serial differs.
  uint64_t serial;  // changes with every filling; 0 while free
};

// The table and its lock: built on first use, never destroyed (the worker lives to the end).
zb::Mutex& TableLock() {
  static zb::Mutex* lock = new zb::Mutex;
  return *lock;
}
// Frees a slot; the caller holds the table lock, except while NewTable fills a table that no one
// else can see yet.
void ResetLocked(Slot& s);

// Every slot starts free: a zero-filled slot would look taken by device 0, and the table would read
// as full to a check queued before the worker first resets it (the scheduler starts earlier).
Slot* NewTable() {
  // The trailing parentheses zero the slots, which ResetLocked needs because it reads the old
  // requester before clearing the job.
  Slot* table = new Slot[kCheckDiskSlots]();
  for (int i = 0; i < kCheckDiskSlots; ++i) ResetLocked(table[i]);
  return table;
}
Slot* Table() REQUIRES(TableLock()) {
  static Slot* table = NewTable();
  return table;
}
// Starts at 1 because 0 marks a free slot, so the serial of a filled slot cannot match one that
// was reset.
std::atomic<uint64_t> g_nextSerial{1};
std::atomic<bool> g_workerRunning{false};
std::atomic<CheckDiskSleeper> g_sleeper{nullptr};

void Sleep(int ms) {
  // Loaded once into a local, so the null test and the call use the same pointer even if the
  // sleeper is replaced in between.
  CheckDiskSleeper s = g_sleeper.load();
  if (s) s(ms); else zb::platform::SleepMs(ms);
}

void ResetLocked(Slot& s) {
  // The requester is carried over the clearing, so it outlives the check until the slot is filled
  // again.
  const uint8_t requester = s.job.requester;
  std::memset(&s.job, 0, sizeof s.job);
  s.job.requester = requester;
  s.job.deviceId = kFreeId;
  s.job.state = CheckDiskState::Queued;
  s.job.sectorsPerStep = kCheckDiskSectorsPerStep;
  s.serial = 0;
}

// Also finds room: called with kFreeId it returns the first free slot. For that reason lookups by
// disk must refuse that id beforehand, or they would take a free slot for a check.
int FindLocked(uint32_t deviceId) REQUIRES(TableLock()) {
  for (int i = 0; i < kCheckDiskSlots; ++i) {
    if (Table()[i].job.deviceId == deviceId) return i;
  }
  return -1;
}

void Console(const char* text) {
  ConsoleLogger logger;
  logger.Print(kLogError, text);
}

using zb::platform::StringPrintf;

// The stop text by the counts of a check. A check stopped before its last sector (by the user, a
// driver switch or a disk that dropped out) tells how far it came, so that it never reads as a
// clean result of the whole disk.
std::string StopText(const std::string& where, const CheckDiskJob& job) {
  if (job.badSectorsFound == 0) {
    // After three clean steps of 128 sectors on a disk of 1048576 the text says 384 of 1048576. A
    // disk of zero sectors fails this test and gets the plain text below.
    if (job.nextLba < job.capacity) {
      return StringPrintf("Stop checking disk(%s),stopped before its end, %" PRIu64 " of %" PRIu64
                    " sectors checked, no bad sector found in them.",
                    where.c_str(), job.nextLba, job.capacity);
    }
    return StringPrintf("Stop checking disk(%s),not found any bad sector.", where.c_str());
  }
  if (!job.fix) {
    return StringPrintf("Stop checking disk(%s),found %u bad sector(s),you can recheck it again with \"Fix bad sector\" to "
                  "try to fix the bad sector(s).",
                  where.c_str(), job.badSectorsFound);
  }
  return StringPrintf("Stop checking disk(%s),found %u bad sector(s),%u bad sector(s) have been fixed,please recheck it "
                "again to confirm.",
                where.c_str(), job.badSectorsFound, job.badSectorsFixed);
}

// Used only when bad sectors were found; RunCheckDiskStep words the clean result itself, after the
// mark has been cleared.
std::string CompletionText(const std::string& where, const CheckDiskJob& job) {
  if (!job.fix) {
    return StringPrintf("Disk(%s) checking completed with %u bad sector(s) found,you can recheck it again with \"Fix bad "
                  "sector\",try to fix them.",
                  where.c_str(), job.badSectorsFound);
  }
  return StringPrintf("Disk(%s) checking completed with %u bad sector(s) found,%u bad sector(s) have been fixed,please "
                "recheck it again to confirm.",
                where.c_str(), job.badSectorsFound, job.badSectorsFixed);
}

// Events through the log only: the check wakes the mail thread itself.
void LogWarning(const std::string& text) {
  LogEvent('W', text.c_str());
  ServerFlags::Set(ServerFlags::EventsToMail);
}

void Post(const NvlDeviceInfoV4& info, char type, const std::string& text) {
  // The event carries the controller index plus one: controller 0 is posted as 1.
  RaidSystem::PostEvent(static_cast<uint8_t>(info.disk.controller + 1), type, text.c_str());
}

bool ReadInfo(uint32_t id, NvlDeviceInfoV4* info) {
  // Cleared first because callers reuse one record for several reads, and fields of an earlier
  // read must not show through.
  std::memset(info, 0, sizeof *info);
  return DeviceApi::GetDeviceInfoV4(0, id, info) == 0;
}

bool Disabled(const NvlDeviceInfoV4& info) { return (info.disk.flags & DiskFlag::Disabled) != 0; }

// Records the disk's bad-sector result: the check.txt record of a legacy disk, else the device
// settings. False only when check.txt cannot be written (a failing settings request is printed and
// the check goes on).
bool RecordMark(uint32_t id, const NvlDeviceInfoV4& info, uint8_t found) {
  if (info.disk.flags & DiskFlag::Legacy) {
    std::string serial;
    GetDiskSerialText(id, serial);
    return AppendCheckResult(serial, found);
  }
  NvlDeviceSettings settings;
  std::memset(&settings, 0, sizeof settings);
  settings.mask = 0x40;
  settings.bad_sector_mark = found;
  if (DeviceApi::SetDeviceInfoV2(0, id, &settings) != 0) Console("error");
  return true;
}

// Writes the step's updates into the slot when it still holds the same check.
void Commit(int slot, uint64_t serial, const CheckDiskJob& job) {
  zb::MutexLock guard(TableLock());
  Slot& s = Table()[slot];
  // A stop or reset may have come while the step was talking to the device. Writing the copy back
  // without this test would bring a stopped check back to life or overwrite the next one.
  if (s.serial != serial) return;
  s.job = job;
}

// Ends a check: frees its slot when it still holds the same check.
void End(int slot, uint64_t serial) {
  zb::MutexLock guard(TableLock());
  Slot& s = Table()[slot];
  if (s.serial == serial) ResetLocked(s);
}

bool StillHeld(int slot, uint64_t serial) {
  zb::MutexLock guard(TableLock());
  return Table()[slot].serial == serial;
}

// Gives false and leaves both outputs alone unless the check is running. The free id needs no test
// of its own: it would match a free slot, but such a slot is in state Queued.
bool ReadProgress(uint32_t diskId, uint64_t* next, uint64_t* capacity) {
  zb::MutexLock guard(TableLock());
  const int i = FindLocked(diskId);
  if (i < 0 || Table()[i].job.state != CheckDiskState::Running) return false;
  *next = Table()[i].job.nextLba;
  *capacity = Table()[i].job.capacity;
  return true;
}

void Worker() {
  zb::platform::SetThreadLowestPriority();
  // Ends the wait in StartCheckDiskThread.
  g_workerRunning.store(true);
  for (;;) {
    const int slot = PickNextCheckDisk();
    if (slot >= 0) {
      RunCheckDiskStep(slot);
    } else {
      // Pauses only when every slot is free, so a check queued during the pause may wait about two
      // seconds before it starts.
      Sleep(2000);
    }
  }
}

// Ends a check that cannot go on because of a fault of the disk or of the result file.
void EndWithError(int slot, uint64_t serial, const NvlDeviceInfoV4& info, const std::string& text) {
  // The slot is freed before the event goes out, so the worker cannot pick the failed check again
  // and repeat the same step.
  End(slot, serial);
  Post(info, 'E', text);
  NoteEventsChanged(1);
}

}  // namespace

std::string CheckResultFilePath() { return zb::platform::JoinPath(zb::platform::SystemDir(), "check.txt"); }

bool AppendCheckResult(const std::string& serial, uint8_t found) {
  // The zeroed array pads short serials and the copy cuts long ones at 80 bytes. For CHK1, bytes 0
  // to 3 hold the text, 4 to 79 are NUL and byte 80 is the result.
  unsigned char record[kSerialBytes + 1] = {};
  std::memcpy(record, serial.data(), std::min<size_t>(serial.size(), kSerialBytes));
  record[kSerialBytes] = found;
  const std::string path = CheckResultFilePath();
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    Console("open file error\n");
    return false;
  }
  (void)::fchmod(fd, 0600);  // disk serial numbers: the server's user's alone, also in an older file
  // One write of the whole record: appends of other writers never land inside it.
  const ssize_t n = ::write(fd, record, sizeof record);
  // Success also needs the fsync, so a caller that gets true knows the record was handed to the
  // disk and not just to the page cache.
  const bool ok = n == static_cast<ssize_t>(sizeof record) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) Console("open file error\n");
  return ok;
}

void InstallCheckProgressReader() { SetCheckProgressReader(&ReadProgress); }

void SetCheckDiskSleeper(CheckDiskSleeper sleeper) { g_sleeper.store(sleeper); }

void ResetCheckDiskSlot(int slot) {
  if (slot < 0 || slot >= kCheckDiskSlots) return;
  zb::MutexLock guard(TableLock());
  ResetLocked(Table()[slot]);
}

void StartCheckDiskThread() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The slots are reset before the thread exists; done later, this could free a check the worker
    // had already begun.
    for (int i = 0; i < kCheckDiskSlots; ++i) ResetCheckDiskSlot(i);
    SetCheckProgressReader(&ReadProgress);
    std::thread(Worker).detach();
    // Gives up after six pauses, so a slow thread start delays the caller but does not block it
    // for good.
    for (int waits = 0; !g_workerRunning.load() && waits < 6; ++waits) Sleep(1000);
  });
}

int FindCheckDiskSlot(uint32_t deviceId) {
  if (deviceId == kFreeId) return -1;
  zb::MutexLock guard(TableLock());
  return FindLocked(deviceId);
}

// Neither reads the disk nor looks for a check it already has, so capacity and started stay 0;
// StartCheckDisk does both.
int AllocCheckDiskSlot(uint32_t deviceId, uint8_t requester, uint8_t fix) {
  zb::MutexLock guard(TableLock());
  const int i = FindLocked(kFreeId);
  if (i < 0) return -1;
  Slot& s = Table()[i];
  ResetLocked(s);
  s.job.requester = requester;
  s.job.state = CheckDiskState::Queued;
  s.job.fix = fix;
  s.job.deviceId = deviceId;  // taken: the next allocation moves on
  s.serial = g_nextSerial.fetch_add(1);
  return i;
}

// Frees the slot silently, while StopCheckDisk also logs the stop text.
int ReleaseCheckDiskSlot(uint32_t deviceId) {
  if (deviceId == kFreeId) return -1;
  zb::MutexLock guard(TableLock());
  const int i = FindLocked(deviceId);
  if (i < 0) return -1;
  ResetLocked(Table()[i]);
  return 0;
}

int StartCheckDisk(uint32_t deviceId, uint8_t requester, uint8_t fix) {
  if (deviceId == kFreeId) return -1;
  NvlDeviceInfoV4 info;
  // The disk is read before the lock is taken, because a device request under it would hold up
  // everyone who reads the table. The lookup here merely spares that request when the disk already
  // has a check.
  if (FindCheckDiskSlot(deviceId) >= 0 || !ReadInfo(deviceId, &info)) return -1;
  zb::MutexLock guard(TableLock());
  // Looked up again under the lock: two callers queuing the same disk get one slot.
  if (FindLocked(deviceId) >= 0) return -1;
  const int i = FindLocked(kFreeId);
  if (i < 0) return -1;
  Slot& s = Table()[i];
  ResetLocked(s);
  s.job.requester = requester;
  s.job.started = 1;
  s.job.deviceId = deviceId;
  s.job.capacity = info.capacity;
  s.job.sectorsPerStep = kCheckDiskSectorsPerStep;
  s.job.state = CheckDiskState::Queued;
  s.job.fix = fix;
  // The new serial makes a step still in flight for the slot's former check drop its updates.
  s.serial = g_nextSerial.fetch_add(1);
  return 0;
}

int StopCheckDisk(uint32_t deviceId) {
  if (deviceId == kFreeId) return -1;
  CheckDiskJob job;
  {
    zb::MutexLock guard(TableLock());
    const int i = FindLocked(deviceId);
    if (i < 0) return -1;
    // Copied before the reset, which wipes the counts and the position that the stop text reports.
    // The text is built and logged after the lock is released.
    job = Table()[i].job;
    ResetLocked(Table()[i]);
  }
  std::string where;
  DescribeDiskLocation(deviceId, where);
  LogWarning(StopText(where, job));
  NoteEventsChanged(1);
  return 0;
}

int GetCheckDiskStatus(uint32_t deviceId, CheckDiskJob* out) {
  if (!out || deviceId == kFreeId) return -1;
  zb::MutexLock guard(TableLock());
  const int i = FindLocked(deviceId);
  if (i < 0) return -1;
  *out = Table()[i].job;
  if (out->state == CheckDiskState::Ended) ResetLocked(Table()[i]);
  return 0;
}

void StopAllCheckDisk() {
  for (int i = 0; i < kCheckDiskSlots; ++i) {
    uint32_t id = kFreeId;
    {
      // Held just long enough to read the id, since StopCheckDisk takes the same lock itself and
      // describes the disk's location.
      zb::MutexLock guard(TableLock());
      const CheckDiskJob& j = Table()[i].job;
      if (j.deviceId != kFreeId && (j.state == CheckDiskState::Running || j.state == CheckDiskState::Queued))
        id = j.deviceId;
    }
    if (id != kFreeId) StopCheckDisk(id);
  }
}

void ResetAllCheckDisk() {
  zb::MutexLock guard(TableLock());
  // A step in flight then finds serial 0 in its slot, so its next Commit changes nothing.
  for (int i = 0; i < kCheckDiskSlots; ++i) ResetLocked(Table()[i]);
}

int PickNextCheckDisk() {
  zb::MutexLock guard(TableLock());
  int any = -1;
  for (int i = 0; i < kCheckDiskSlots; ++i) {
    const CheckDiskJob& j = Table()[i].job;
    if (j.deviceId == kFreeId) continue;
    // A running check goes first, so one disk is finished before the next begins: with slot 0
    // queued and slot 3 running the result is 3. With none running, the lowest occupied slot wins,
    // whatever the order of queuing.
    if (j.state == CheckDiskState::Running) return i;
    if (any < 0) any = i;
  }
  return any;
}

// Each call either ends the check or moves it on by one range. It works on a private copy of the
// job; changes reach the table through Commit and End, which compare the serial. The end is
// noticed by the call after the last range: 1048576 sectors take 8192 verifying calls, and the
// 8193rd reports the result.
void RunCheckDiskStep(int slot) {
  if (slot < 0 || slot >= kCheckDiskSlots) return;
  CheckDiskJob job;
  uint64_t serial = 0;
  {
    zb::MutexLock guard(TableLock());
    Slot& s = Table()[slot];
    if (s.job.deviceId == kFreeId) return;
    // Set before the copy is taken, so that later commits write Running back and not Queued.
    s.job.state = CheckDiskState::Running;
    job = s.job;
    serial = s.serial;
  }
  const uint32_t id = job.deviceId;
  NvlDeviceInfoV4 info;
  const bool readable = ReadInfo(id, &info);
  std::string where;
  DescribeDiskLocation(id, where);

  // A disk that is disabled (or gone) ends its check with the stop text.
  if (!readable || Disabled(info)) {
    End(slot, serial);
    LogWarning(StopText(where, job));
    NoteEventsChanged(1);
    return;
  }

  // The end: the whole surface was verified (a disk of no sectors ends at once, clean).
  if (job.nextLba >= job.capacity && (job.nextLba != 0 || job.capacity == 0)) {
    std::string text;
    if (job.badSectorsFound > 0) {
      text = CompletionText(where, job);
    } else {
      // Reached only with no bad sector found, so a mark left by an earlier check is cleared. When
      // some were found, the mark was dealt with at the first of them.
      if (!RecordMark(id, info, 0)) {
        EndWithError(slot, serial, info,
                     StringPrintf("Disk(%s) checking ended without its result: the bad-sector list cannot be written.",
                            where.c_str()));
        return;
      }
      text = StringPrintf("Disk(%s) checking completed without any bad sector.", where.c_str());
    }
    End(slot, serial);
    Post(info, 'W', text);
    NoteEventsChanged(1);
    return;
  }

  // True only in the first verifying step, since a completed range moves nextLba past 0. The start
  // event is thus posted once for each check.
  if (job.nextLba == 0) {
    Post(info, 'W',
         StringPrintf(job.fix ? "Start to check disk(%s) with fixing." : "Start to check disk(%s).", where.c_str()));
    NoteEventsChanged(2);
    if (!StillHeld(slot, serial)) return;  // stopped meanwhile
  }

  const uint64_t remaining = job.capacity - job.nextLba;
  // The last range is cut to what is left: with 1048676 sectors and nextLba at 1048576, count is
  // 100 and progress is 99. The end test above has returned for a capacity of 0, so the division
  // below has a nonzero divisor.
  const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(job.sectorsPerStep, remaining));
  job.progress = static_cast<uint32_t>(job.nextLba * 100 / job.capacity);
  // Committed before the device request, so readers see the new progress while the range is being
  // verified.
  Commit(slot, serial, job);

  const uint64_t first = job.nextLba;
  // The sector number is passed as its low and high 32 bits: 0x100000005 becomes 5 and 1.
  const int verdict = DeviceApi::VerifyDataBlockV2(id, static_cast<uint32_t>(first), static_cast<uint32_t>(first >> 32),
                                                   count);
  // A result of 0 means the range is good and 1 that it holds a bad sector. Anything else is a
  // failed request and ends the check, because going on would count unverified sectors as checked.
  if (verdict != 0 && verdict != 1) {
    EndWithError(slot, serial, info,
                 StringPrintf("Disk(%s) checking stopped: sectors %" PRIu64 " to %" PRIu64 " could not be verified.",
                        where.c_str(), first, first + count - 1));
    return;
  }
  if (verdict == 1) {
    // The range verdict does not say which sector is bad, so each one is verified alone, up to 128
    // extra requests.
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t lba = first + i;
      const int one = DeviceApi::VerifyDataBlockV2(id, static_cast<uint32_t>(lba), static_cast<uint32_t>(lba >> 32), 1);
      if (one == 0) continue;
      if (one != 1) {
        Commit(slot, serial, job);
        EndWithError(slot, serial, info,
                     StringPrintf("Disk(%s) checking stopped: sector %" PRIu64 " could not be verified.", where.c_str(), lba));
        return;
      }
      // Asks again whether the disk is still there, so that a disk dropping out is not counted as
      // a bad sector. The stop text then gives nextLba, which is still the start of this range.
      if (!ReadInfo(id, &info) || Disabled(info)) {
        End(slot, serial);
        Post(info, 'W', StopText(where, job));
        NoteEventsChanged(1);
        return;
      }
      // Writes the mark at most once per check, and not at all when the disk already carries the
      // flag. For a legacy disk this keeps one check from appending a record for each bad sector.
      if (!job.badSectorMarked && !(info.disk.flags & DiskFlag::BadSector)) {
        if (!RecordMark(id, info, 1)) {
          EndWithError(slot, serial, info,
                       StringPrintf("Disk(%s) checking stopped: the bad-sector list cannot be written.", where.c_str()));
          return;
        }
      }
      ++job.badSectorsFound;
      LogWarning(StringPrintf("%s found bad sector at %lld!", where.c_str(), static_cast<long long>(lba)));
      job.badSectorMarked = 1;
      if (job.fix) {
        const bool repaired = DeviceApi::RebuildDataBlockV2(id, static_cast<uint32_t>(lba),
                                                            static_cast<uint32_t>(lba >> 32), 1) == 0;
        // The disk may drop out during the repair too, so its state is read again before the
        // result is counted.
        const bool readableNow = ReadInfo(id, &info);
        if (!readableNow || Disabled(info)) {
          End(slot, serial);
          if (!repaired) Post(info, 'W', StopText(where, job));
          NoteEventsChanged(1);
          return;
        }
        if (repaired) {
          ++job.badSectorsFixed;
          Post(info, 'W', StringPrintf("Successed to repair sector %lld %s!", static_cast<long long>(lba), where.c_str()));
        } else {
          Post(info, 'W', StringPrintf("Failed to repair sector %lld %s!", static_cast<long long>(lba), where.c_str()));
        }
        DeviceApi::VerifyDataBlockV2(id, static_cast<uint32_t>(lba), static_cast<uint32_t>(lba >> 32), 1);
      }
      // Saved after each bad sector, not just at the end of the range, so a stop arriving now
      // reports the counts reached so far.
      Commit(slot, serial, job);
      if (!StillHeld(slot, serial)) return;  // stopped meanwhile: the stop reported the counts
    }
  }
  // Moves on only after the whole range is done, so nextLba counts fully checked sectors.
  job.nextLba = first + count;
  Commit(slot, serial, job);
}

}  // namespace zb
