// Checks of recovery records that come from outside the running model: a controller's flash area
// (which may hold records of another program version or damaged ones) and uploaded backup files.
//
// Pure functions over bytes; any thread.
#pragma once

#include <cstddef>

#include "server/model/array_recovery.h"

namespace zb {

// Null when the record can be listed and used to re-create an array, else a short reason:
// the tag, the length of 2,048, a member count of 1 to 64, a known RAID type and a name and member
// serial texts that end within their fields.
const char* RecoveryRecordProblem(const ArrayRecoveryRecord& record);
// The same checks without the tag and length, which the copies kept on member disks leave zero.
const char* DiskRecordProblem(const ArrayRecoveryRecord& record);

// The RAID type names of the list ("RAID 0", ...); empty for a type outside the list.
const char* RecoveryTypeName(int raidType);

// Checks one controller image of a backup file (`size` bytes, at most one area of 16 records):
// it starts with the tag, every slot up to the first one without the tag holds a valid record,
// and no slot after that one carries the tag. Null when it may be written to flash, else the reason.
const char* RecoveryImageProblem(const unsigned char* image, size_t size);

}  // namespace zb
