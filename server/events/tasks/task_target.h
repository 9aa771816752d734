// Task targets: the stored key of a task made from its device, and the device found again from
// the key among the devices of the running driver.
//
// Keys: a health-check task's key is its name; a disk task's the disk's serial field (20 bytes)
// followed by its model field (40 bytes), or the single byte 17 for all disks; an array task's the
// array key in lower-case hexadecimal when the driver reports hexadecimal task keys, else the
// array's name, and for a member of a composite array "Member %d of \"%s\"" with its position
// (from 1) and the parent's key text. A task resolves only to the device whose key text EQUALS the
// stored key, never to one whose key merely begins with it.
//
// Threads: any thread; every function reads the devices through the device library wrappers.
#pragma once

#include <string>

#include "server/model/task_record.h"

namespace zb {

// Builds the key (and for array tasks the target name) from record->deviceId for an add. False
// when the target cannot carry the task: a disk task for a device that is no usable disk, an array
// task for a device that is no enabled RAID 1, 5, 6 or 3 array. A null record gives false.
bool MakeTaskTarget(TaskRecord* record);

// Sets record->deviceId from the key: the first disk whose serial and model fields equal the key,
// 0 for the all-disks key or when none matches.
void ResolveDiskTarget(TaskRecord* record);

// Sets record->deviceId from the key: the first array (or member of a composite array) whose key
// text equals the stored key; 0 when none does.
void ResolveArrayTarget(TaskRecord* record);

}  // namespace zb
