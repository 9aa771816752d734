// The disk-health pass: one event per failing disk. SATA disks are judged from their S.M.A.R.T.
// attributes (reallocated sectors against the threshold, temperature against the configured limit),
// SAS disks from a pending informational exception and the temperature log page.
//
// Threads: the start-up thread and the monitor thread (scheduler tick) run the pass; it reads the
// model through RaidSystem::GetInstance and writes events to the log.
#pragma once

#include <cstdint>

#include "server/core/runtime/section_lock.h"

namespace zb {

// Degrees Celsius to Fahrenheit, integer arithmetic (C * 9 / 5 + 32, truncated).
int CelsiusToFahrenheit(uint8_t celsius);

// The judgement over a disk's S.M.A.R.T. data and threshold blocks (512 bytes each): 2 when the
// reallocated-sector attribute (5) is below its threshold, 1 when the temperature (194, or 190 on
// disks without 194) has reached thresholdF, else 0. The first entry that meets its rule decides.
int EvaluateSmartBlocks(const uint8_t* data512, const uint8_t* thresholds512, int thresholdF);

// -1 when the disk is not in the model or its blocks cannot be read; else EvaluateSmartBlocks.
int EvaluateSmartAttributes(uint32_t deviceId, int thresholdF);

// Asks the device library to run its own S.M.A.R.T. check of the device: -1 when the device's
// information cannot be read (it no longer exists), else 0.
int CheckDeviceSmart(uint32_t deviceId);

// The pass over every physical disk of the model with the server's temperature threshold: logs
// every warning found (at start and when the scheduled health task fires) and remembers them.
void CheckDiskHealth();
// The same with an explicit threshold (degrees Fahrenheit).
void CheckDiskHealthWithThreshold(int thresholdF);
// The monitor's pass: the same judgement from the disks' stored data (no device check is started),
// logging only the warnings the previous pass did not find, so a warning is logged once when it
// appears and again only after it went away (a call before any pass of this run logs nothing, it
// only notes what the disks show). Pages never log these warnings. `modelLock`, when not null, is
// held while the pass copies the disks from the model (the monitor passes the web front's dispatch
// lock, under which pages refresh the model); it is not held for the device checks or the logging.
void CheckDiskHealthChanges(SectionLock* modelLock = nullptr);

}  // namespace zb
