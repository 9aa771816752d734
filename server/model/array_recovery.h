// Array recovery records: the 2,048-byte description of an array that the driver marks with state
// bit 0x40000000, kept in a 64 KiB area of each controller's flash (up to 16 records back to back),
// in an in-memory mirror of one controller's area, in a process-wide table of 64 records that spans
// four controllers, and in the backup file "nvlzbrec.bin" of the data folder. An area may also
// hold records of other lengths written by other tools: they are walked by their own lengths and
// kept byte for byte. Each controller's area image, as last read or written, is kept between saves.
//
// Threads: the mirror, the kept areas, the table and RecoveryLastIndex are process-wide and
// guarded by RecoveryStateLock(), a re-entrant lock that every function here takes for its whole
// run. Callers that read or change the state themselves (the recovery pages) hold it while they do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/core/runtime/section_lock.h"

namespace zb {

class StorageDevice;

inline constexpr uint32_t kRecoveryTag = 0x41525259u;  // the bytes "YRRA"
inline constexpr uint32_t kRecoveryRecordSize = 2048;
inline constexpr int kRecoveryMaxMembers = 64;
inline constexpr int kFlashRecordSlots = 16;
inline constexpr int kRecoveryTableSlots = 64;
inline constexpr int kFlashConfigAreaSize = 65536;

#pragma pack(push, 1)
struct ArrayRecoveryRecord {
  uint32_t tag;               // 0 kRecoveryTag
  uint32_t length;            // 4 2048
  uint8_t reserved8[10];      // 8
  uint8_t totalDisks;         // 18 composite arrays: total member disks; others 0
  uint8_t sectorCode;         // 19
  uint8_t raidType;           // 20 RAID type, or level code 8, 9, 10 of a composite
  uint8_t memberCount;        // 21 composite: total member disks
  uint8_t blockShift;         // 22
  uint8_t cachePolicyCode;    // 23 0x80 + 4 x policy
  uint8_t subArrayDisks;      // 24 composite: disks of the (last) sub-array
  char name[96];              // 25 NUL-terminated
  uint32_t creationTime;      // 121 packed local time
  uint64_t capacity;          // 125 sectors
  uint32_t memberIds[64];     // 133
  char memberTexts[64][24];   // 389 serial text of each member, NUL-terminated
  uint8_t reserved1925[123];  // 1925
};
#pragma pack(pop)
static_assert(sizeof(ArrayRecoveryRecord) == 2048);
static_assert(offsetof(ArrayRecoveryRecord, totalDisks) == 18);
static_assert(offsetof(ArrayRecoveryRecord, sectorCode) == 19);
static_assert(offsetof(ArrayRecoveryRecord, raidType) == 20);
static_assert(offsetof(ArrayRecoveryRecord, memberCount) == 21);
static_assert(offsetof(ArrayRecoveryRecord, blockShift) == 22);
static_assert(offsetof(ArrayRecoveryRecord, cachePolicyCode) == 23);
static_assert(offsetof(ArrayRecoveryRecord, subArrayDisks) == 24);
static_assert(offsetof(ArrayRecoveryRecord, name) == 25);
static_assert(offsetof(ArrayRecoveryRecord, creationTime) == 121);
static_assert(offsetof(ArrayRecoveryRecord, capacity) == 125);
static_assert(offsetof(ArrayRecoveryRecord, memberIds) == 133);
static_assert(offsetof(ArrayRecoveryRecord, memberTexts) == 389);
static_assert(offsetof(ArrayRecoveryRecord, reserved1925) == 1925);

// A slot holds a record when it carries the tag.
bool IsValidRecoveryRecord(const ArrayRecoveryRecord& record);
// The bytes a record occupies in the flash area: its own length field, at most 2,048; 0 for a
// length of 0 or 0xFFFFFFFF, which ends the list of the area.
uint32_t StoredRecordLength(const ArrayRecoveryRecord& record);

// Process-wide state, guarded by RecoveryStateLock() (re-entrant; never destroyed).
SectionLock& RecoveryStateLock();
extern ArrayRecoveryRecord FlashRecordMirror[kFlashRecordSlots] GUARDED_BY(RecoveryStateLock());
extern ArrayRecoveryRecord RecoveryTable[kRecoveryTableSlots] GUARDED_BY(RecoveryStateLock());
// last valid record of the table or mirror last loaded or written; -1 none
extern int RecoveryLastIndex GUARDED_BY(RecoveryStateLock());

// 0 when the controller supports records (a known product series, or capability bit 0x20 of the
// version 2 capabilities), -1 when not.
int SupportsArrayRecovery(int controller);

// The record of one array that keeps one (state bit 0x40000000), built from the model alone (names,
// geometry and the serial texts of the model's disks; no driver call), with the controller of its
// members and the array's model id. Its creation time is 0.
struct LiveRecoveryRecord {
  int controller = -1;
  uint32_t arrayId = 0;
  ArrayRecoveryRecord record{};
};
// The records of every entry of an array table that keeps one; entries whose controller cannot be
// told are left out.
std::vector<LiveRecoveryRecord> BuildLiveRecoveryRecords(StorageDevice* const* arrayTable, int entryCount);

// Each controller's area is a value of its own: where it lies, the image last read, and the records
// this server keeps there (by the array they describe). Nothing here writes through a position read
// for another controller, and no byte outside a record of this server is ever written: a record is
// written as the 1 KiB chunks that hold it, each compared with what the walk read just before, and
// the area is walked again when another writer changed one (recovery_flash.h, which also tells how
// a crash between two chunks is settled at the next start).
//
// A record of this server is one that describes an array of this server on that controller (name,
// geometry and member disk texts in order), one it wrote for an array it deleted since, or one it
// restored there. A freed record inside the list becomes a free place (tag and length kept so that
// readers reach the records after it, every other byte 0; a 2,048-byte header over erased bytes,
// all 0xFF, counts as one too); a freed record at the list's end, and a free place there, become
// blank.

// Brings each controller's area up to date with its live records. A controller whose live records
// are those of its last save costs no driver call as long as the driver's change stamp has not
// moved since its area was last read or written (without a stamp, every save reads the area, so a
// refresh finds records that another process removed). Otherwise, when it supports records, its
// area is read and changed one record at a time: each live array keeps exactly one record (a second
// one is freed); an array without one gets it in place of its own earlier record (a rename or a
// transformation in this run), of the one record that describes its disks and geometry by another
// name and no live array (a rename while the server was down), in a free place, or after the last
// record where recovery_area.h finds room, or, without room, in place of the record of an array
// deleted through ReleaseArrayRecoveryRecord (which stays recoverable until then). The bytes of every other writer are never changed, moved or
// dropped. Each array left without a record is named once on the console and in the event log,
// again only after the set of such arrays changed. The mirror and the backup file take the result.
void StoreRecoveryRecords(const std::vector<LiveRecoveryRecord>& live);

// The model's one call after it built or changed its arrays: StoreRecoveryRecords of
// BuildLiveRecoveryRecords. Cheap when nothing changed; safe to call after every model build.
void SaveArrayRecoveryRecords(StorageDevice* const* arrayTable, int entryCount);

// The array with this model id was deleted: its record stays listed and recoverable, but its place is
// the first one a new record takes when the area has no room.
void ReleaseArrayRecoveryRecord(uint32_t arrayId);

// The names of the controller's arrays that have no record (as of the last save), sorted.
std::vector<std::string> UnrecordedArrays(int controller);

// Forgets every kept area (a new model root: the machine may be another one), so the next save
// reads each area again; first settles a flash write that a crash cut short, and on each controller
// turns a record of this server whose tag such a write took away, found without its note, into a
// free place (so the records after it are found again and no torn record stands).
void ForgetRecoveryAreas();

// Fills the process-wide table from the areas of controllers 0 to controllers - 1 (at most 4) as
// last read or written (a controller never read is read once) and sorts it. A controller's first
// 16 records go to its own 16 slots; records past its 16th take the slots that no controller
// filled, as long as there are any.
void LoadRecoveryTable(int controllers);

// Reads the controller's area (kept for the next save) into the mirror: the first 16 records, each
// at its own length and at most 2,048 bytes. Then writes the mirror's records to the backup file
// (appended after its earlier content when append is true, else replacing it; both through a
// temporary file and a rename, so a failed write leaves the file as it was). 0; -1 when the
// controller has no area or the area cannot be read (the mirror is then left as it was); -2 when the
// mirror was loaded but the file could not be written (no path set yet, or the write failed; a
// failed write is reported on the console).
int BackupFlashConfigRecords(int controller, bool append);
// The same into the file at `path` instead of the backup file (a download's private file; "" is
// the backup file); no setting changes.
int BackupFlashConfigRecordsTo(int controller, bool append, const std::string& path);

// Writes the mirror's changes to the controller's own records back: the controller's area is read
// afresh, and each mirror slot i that describes the same array as the area's record i, a record of
// this server of 2,048 bytes, and differs from it (member ids, creation time, cache policy) is
// written in its place. Every other record stays as the area holds it. 0; -1 when the controller
// has no area or a write failed (console and event log).
int WriteFlashConfigRecords(int controller);

// Frees this server's records on the controller (read afresh); every other record stays. Results
// as WriteFlashConfigRecords.
int ClearFlashConfigArea(int controller);

// Adds the valid 2,048-byte records among `records` that the controller's area lacks, each in a
// free place or after the last record; they count as this server's records afterwards. 0; -1 when
// the controller has no area or a write failed; -2 when some record found no room.
int RestoreFlashConfigRecords(int controller, const ArrayRecoveryRecord* records, int count);

// 1 when a was created later than b, 0 at the same time, -1 earlier.
int CompareRecoveryRecordTime(const ArrayRecoveryRecord& a, const ArrayRecoveryRecord& b);
void SwapRecoveryRecords(ArrayRecoveryRecord* a, ArrayRecoveryRecord* b);
// Sorts the valid records of RecoveryTable by creation time (oldest first), moves them to the front
// and sets RecoveryLastIndex.
void SortRecoveryRecords();

// The creation time stamp of new records: the local date and time packed into 32 bits
// (seconds bits 0-5, minutes 6-11, month 12-15, hour 16-21, day 22-26, year - 2000 in 27-31).
uint32_t PackRecoveryTime(int year, int month, int day, int hour, int minute, int second);
// The clock that stamps new records; tests replace it, nullptr restores the local time.
using RecoveryClock = uint32_t (*)();
void SetRecoveryClock(RecoveryClock clock);
// How many times a controller's area has been read since the process started (any thread).
int RecoveryAreaReadCount();

}  // namespace zb
