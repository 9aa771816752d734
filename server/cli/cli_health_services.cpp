/*
 * Adapts the disk-health library to the table of functions that the disk detail calls. Thin
 * wrappers give library functions the signatures the table wants; where an answer depends on the
 * scanned page list, the wrapper locks, scans and asks in one hold. Log entries are copied into
 * the interpreter's own type on the way out.
 */
#include "server/cli/cli_health_services.h"

#include <cstdint>
#include <string>

#include "server/cli/commands/cli_disk_health.h"
#include "server/model/health/ata_smart.h"
#include "server/model/health/scsi_health.h"
#include "server/model/health/scsi_pages.h"

namespace zb {

namespace {

constexpr int kMaxEntries = 25;

void FormatAttributes(uint32_t disk, std::string* text) { FormatSmartAttributes(disk, *text); }

// The supported-page list is shared by every caller of the health library (the health pass runs on
// the monitor thread): a question that depends on it scans this disk's list under the same hold.
int IeStatus(uint32_t disk) {
  SectionLockGuard guard(&ScsiHealthLock());
  ScanScsiLogPages(disk);
  uint8_t asc = 0, ascq = 0;
  return GetScsiIeStatus(disk, &asc, &ascq);
}

int Temperature(uint32_t disk, int* current) {
  uint8_t now = 0, reference = 0;
  const int r = GetScsiTemperature(disk, &now, &reference);
  // The library fills local bytes, so a caller that wants only the result may pass null.
  if (current != nullptr) *current = now;
  return r;
}

// Page 0 gives error counters, 1 cache statistics and 2 power-on time; another number leaves n at
// 0. Capacity is cut first because the library fills the local array: a request for 40 entries
// asks for 25.
int LogEntries(uint32_t disk, int page, CliScsiLogEntry* entries, int capacity) {
  if (entries == nullptr || capacity <= 0) return 0;
  if (capacity > kMaxEntries) capacity = kMaxEntries;
  ScsiLogEntry found[kMaxEntries] = {};
  int n = 0;
  if (page == 0) {
    SectionLockGuard guard(&ScsiHealthLock());
    ScanScsiLogPages(disk);
    n = GetScsiErrorCounters(disk, found, capacity);
  } else if (page == 1) {
    n = GetScsiCacheStatistics(disk, found, capacity);
  } else if (page == 2) {
    n = GetScsiPowerOnTime(disk, found, capacity);
  }
  // A count above capacity would make the copy overrun the caller's array.
  if (n > capacity) n = capacity;
  for (int i = 0; i < n; ++i) entries[i] = CliScsiLogEntry{found[i].key, found[i].value};
  return n;
}

}  // namespace

void InstallCliDiskHealthServices() {
  CliDiskHealthServices services;
  services.formatSmartAttributes = &FormatAttributes;
  services.scanScsiLogPages = &ScanScsiLogPages;
  services.getScsiIeStatus = &IeStatus;
  services.getScsiTemperature = &Temperature;
  services.getScsiIeReportingState = &GetScsiIeReportingState;
  services.getScsiLogEntries = &LogEntries;
  services.getScsiLogParameterName = &GetScsiLogParameterName;
  SetCliDiskHealthServices(services);
}

}  // namespace zb
