// RaidSystemTestAccess: the tests' seam into the model root. Tests set the values a driver would
// have reported (the interface generation, capability fields) on a built root and read back what
// the root keeps privately; nothing outside tests/ includes this header.
//
// Threads: the test's own thread, on a root no other thread uses meanwhile.
#pragma once

#include <string>

#include "server/model/raid_system.h"

namespace zb {

class RaidSystemTestAccess {
 public:
  // The interface generation the root read, and one set as if the driver had reported it (the
  // features it decides follow).
  static int Generation(const RaidSystem& root) { return root.generation_; }
  static void SetGeneration(RaidSystem& root, int generation) { root.ApplyGeneration(generation); }

  // Capability values as if the driver had answered them.
  static void SetPerTypeOptions(RaidSystem& root, bool present) { root.perTypeOptions = present; }
  static void SetHotRemoval(RaidSystem& root, bool supported) { root.hotRemoval = supported; }
  static void SetDvModeKind(RaidSystem& root, int kind) { root.dvModeKind = kind; }
  static void SetControllerCount(RaidSystem& root, int count) { root.controllerCount = count; }
  static void SetCrossController(RaidSystem& root, bool cross) { root.crossController = cross; }
  static void SetRebuildPriorityState(RaidSystem& root, int state) { root.rebuildPriorityState = state; }
  // The last result message as an earlier operation would have left it.
  static void SetResultMessage(RaidSystem& root, const std::string& text) { root.resultMessage = text; }
  // The DV-mode block itself, to fill as the driver would.
  static RaidSystem::DvModeBlockBytes& DvModeBlock(RaidSystem& root) { return root.dvModeBlock; }
};

}  // namespace zb
