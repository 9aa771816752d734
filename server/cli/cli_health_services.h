// Connects the command interpreter's disk detail ("query devices {id}") to the disk-health library:
// the S.M.A.R.T. attribute table of SATA disks and the log pages, temperature and
// informational-exception state of SAS disks.
//
// This layer sees both the interpreter's commands and the health library, so the program calls it
// once at start-up, before any request is served. Any thread may call it; calling it again installs
// the same services again.
#pragma once

namespace zb {

// Installs the disk-health services of the "query devices {id}" detail.
void InstallCliDiskHealthServices();

}  // namespace zb
