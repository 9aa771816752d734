// Helpers shared by the files of the simulated driver's engine. Not part of any interface.
#pragma once

#include <cstdint>
#include <string>

#include "nvlio/sim_machine.h"

namespace nvlsim {

inline constexpr uint64_t kSectorAlign = 2048;  // extents are whole MiB

enum class MemberState { Ok, Stale, Bad };

bool IsTransformTarget(const Array& a);
bool IsTransformSource(const Array& a);
bool IsComposite(const Machine& m, const Array& a);
int Tolerance(const Array& a);
MemberState GetMemberState(const Machine& m, const Array& a, size_t index);
void CountMembers(const Machine& m, const Array& a, int* bad, int* stale);
bool LostTooMany(const Machine& m, const Array& a);
uint64_t TaskDuration(const Machine& m, Task t);

bool AllocateExtent(Disk& d, uint32_t array, uint64_t length);
void ReleaseExtent(Disk& d, uint32_t array);
bool HasExtent(const Disk& d, uint32_t array);

// Driver instance of an array's controller.
int InstanceOf(const Machine& m, const Array& a);
int InstanceOfDisk(const Machine& m, const Disk& d);
// Parameter value of a controller (machine index), or fallback when it is missing or not enabled.
int ParameterValue(const Machine& m, int controller, const std::string& name, int fallback);
// Starts a task on an array (progress 0 unless resuming) and raises its start event.
void StartTask(Machine& m, Array& a, Task t, uint64_t now, bool resume);
// Stops a running or paused task without completing it and raises the event of `how`
// ("abort" or "fail"); nothing when no task runs.
void StopTask(Machine& m, Array& a, const char* how, uint64_t now);
// Re-checks every array after a disk changed: latches disabled arrays, fails tasks that cannot go
// on, and lets spares take over when "Auto Rebuild" is on.
void ReconsiderArrays(Machine& m, uint64_t now);
// Lets a spare take over for every critical array of an instance when "Auto Rebuild" is on.
void AutoRebuild(Machine& m, uint64_t now);

}  // namespace nvlsim
