// What "query devices {id}" prints about a disk's health, and the services it asks for it.
//
// The ATA part reads the disk's S.M.A.R.T. state, status and IDENTIFY words through the storage
// model. The attribute table and the SCSI log pages come from the disk health service, which
// installs CliDiskHealthServices at start-up; until it does, the table has no rows and a SCSI disk
// reports no temperature and no log entries.
#pragma once

#include <cstdint>
#include <string>

#include "server/cli/core/cli_output.h"

namespace zb {

// One SCSI log entry: key (log page << 8 | parameter code) and value.
struct CliScsiLogEntry {
  uint32_t key;
  uint64_t value;
};

struct CliDiskHealthServices {
  // Appends one line per S.M.A.R.T. attribute of the disk to text.
  void (*formatSmartAttributes)(uint32_t disk, std::string* text) = nullptr;
  // Reads the disk's SCSI log pages once before the SCSI questions below.
  void (*scanScsiLogPages)(uint32_t disk) = nullptr;
  // 0 when the disk reports no informational exception.
  int (*getScsiIeStatus)(uint32_t disk) = nullptr;
  // 0 with the current temperature in degrees Celsius.
  int (*getScsiTemperature)(uint32_t disk, int* current) = nullptr;
  // 1 enabled, 0 disabled, -1 unknown.
  int (*getScsiIeReportingState)(uint32_t disk) = nullptr;
  // Entries of the error counter pages, the cache statistics page and the power-on time page
  // (page 0, 1, 2), at most `capacity`; 0 or less: none.
  int (*getScsiLogEntries)(uint32_t disk, int page, CliScsiLogEntry* entries, int capacity) = nullptr;
  // The name of a log parameter, or null.
  const char* (*getScsiLogParameterName)(uint32_t key) = nullptr;
};

// Installs the services (copied). Called once at start-up, before requests are served.
void SetCliDiskHealthServices(const CliDiskHealthServices& services);

// Appends the health part of the disk detail; 0, or -1 when S.M.A.R.T. data cannot be had.
int AppendDiskHealth(uint32_t disk, uint32_t diskFlags, CliOutput* output);

}  // namespace zb
