// RaidSystemTestAccess: the tests' seam into the model root. Tests set the values a driver would
// have reported (the interface generation, capability fields) on a built root and read back what
// the root keeps privately; nothing outside tests/ includes this header.
//
// Threads: the test's own thread, on a root no other thread uses meanwhile.
#pragma once

#include "server/model/raid_system.h"

class RaidSystemTestAccess {
 public:
  // The interface generation the root read, and one set as if the driver had reported it (the
  // features it decides follow).
  static int Generation(const RaidSystem& root) { return root.generation_; }
  static void SetGeneration(RaidSystem& root, int generation) { root.ApplyGeneration(generation); }
};
