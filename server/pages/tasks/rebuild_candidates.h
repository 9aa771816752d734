// The arrays the task page offers for a rebuild task: every array a scheduled rebuild can start on.
// Those a rebuild can start on now (RebuildableArrayFilter: RAID 1/0 and RAID 5/0 give their
// members), and critical redundant arrays that can take a disk in: when the task runs, a hot spare
// takes the failed member's place and the rebuild starts, as a manual rebuild would.
//
// Threads: the caller's (a page builder under the dispatch lock), over the model it reads.
#pragma once

#include "server/model/device_filter.h"

namespace zb {

class RebuildTaskArrayFilter : public RebuildableArrayFilter {
 public:
  RebuildTaskArrayFilter() = default;
  void VisitArray(RaidArray* array) override;
};

}  // namespace zb
