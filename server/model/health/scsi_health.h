// Health of SAS and other SCSI disks through the device library's SCSI pass-through: supported log
// pages, error counters, cache statistics, power-on time, temperature, informational exceptions and
// their reporting state, grown defects.
//
// Module state (process-wide): the supported-pages mask of the last ScanScsiLogPages, a shared page
// buffer, and the MODE SENSE form last used (0 none yet, 6 or 10), which MODE SELECT follows. Every
// public function holds the module's re-entrant lock for its whole run, so callers on different
// threads never interleave on that state; a caller that needs the mask of one disk holds the lock
// (ScsiHealthLock) across its scan and its reads.
//
// Results: -1 when the pass-through fails; outputs cleared as each function says.
#pragma once

#include <cstddef>
#include <cstdint>
#include "nvlio/nvlio.h"
#include "server/core/runtime/section_lock.h"
#include "server/model/health/scsi_pages.h"

namespace zb {

// The module lock (re-entrant). Any thread.
SectionLock& ScsiHealthLock();

// Sends one request: a data-in request (direction 1) with a reply of data length + 8 bytes, any
// other with its data after the request and an 8-byte reply. 0 when the library answers 0, else -1.
int ScsiPassthrough(NvlScsiPassthroughRequest* request, const void* dataOut, void* reply, uint32_t replyLength);

// LOG SENSE(10) of cumulative values: -1 on a pass-through failure, else the status byte (0 good);
// the bytes returned (at most length) are copied to buffer, the rest of it is cleared. *returned
// (when given) receives how many bytes the disk returned.
int ScsiLogSense(uint32_t device, uint8_t page, uint8_t* buffer, uint32_t length, uint32_t* returned = nullptr);
// MODE SENSE of current values: the 6-byte form, or the 10-byte form when the disk rejects the
// 6-byte one. 0 with the data copied; -1 when the pass-through fails or the final status is not good.
int ScsiModeSense(uint32_t device, uint8_t page, uint8_t subpage, uint8_t* buffer, uint32_t length);
// MODE SELECT (PF) in the form MODE SENSE last used: 0 done, 2 check condition, -1 failure.
int ScsiModeSelect(uint32_t device, const uint8_t* data, uint32_t length);
// REQUEST SENSE: 0 with the sense data copied (never more than length bytes), 2 check condition, -1
// failure.
int ScsiRequestSense(uint32_t device, uint8_t* buffer, uint32_t length);
// Clears buffer and reads mode page 0x1C subpage 0: 0 or -1.
int ReadIeControlPage(uint32_t device, uint8_t* buffer, uint32_t length);

// Sets the supported-pages mask from log page 0 of the device (0 when it cannot be read).
void ScanScsiLogPages(uint32_t device);
// The mask of the last scan.
uint32_t GetScsiLogPageMask();
// Error counters of the pages the mask lists (read, write, verify, non-medium), appended to entries
// (not cleared) while fewer than capacity exist. Returns the number written.
int GetScsiErrorCounters(uint32_t device, ScsiLogEntry* entries, int capacity);
int GetScsiCacheStatistics(uint32_t device, ScsiLogEntry* entries, int capacity);
int GetScsiPowerOnTime(uint32_t device, ScsiLogEntry* entries, int capacity);
// Grown defects (format 4, then 5), or -1.
int ScsiGetGrownDefectCount(uint32_t device);
// Current and reference temperature (Celsius) from log page 0x0D: 0, or the failing result with
// both outputs 0.
int GetScsiTemperature(uint32_t device, uint8_t* current, uint8_t* reference);
// 1 when an informational exception (ASC 0x5D or 0x0B) is pending, 0 when none, -1 when the reads
// fail. The IE log page is read when the mask lists it, else (or when it holds none) REQUEST SENSE.
// asc/ascq receive the code found (0 when none).
int CheckScsiIeStatus(uint32_t device, uint8_t* asc, uint8_t* ascq);
int GetScsiIeStatus(uint32_t device, uint8_t* asc, uint8_t* ascq);
// 1 reporting on (DEXCPT clear, EWASC set), 0 off (DEXCPT set, EWASC clear), -1 otherwise.
int GetScsiIeReportingState(uint32_t device);
// Sets DEXCPT and clears EWASC with MODE SELECT: 0 or -1.
int DisableScsiIeReporting(uint32_t device);

}  // namespace zb
