#include "server/pages/tasks/rebuild_candidates.h"

#include "server/model/raid_array.h"

namespace zb {

void RebuildTaskArrayFilter::VisitArray(RaidArray* array) {
  // Arrays made of arrays are left to the base, which visits their members (through this filter).
  if (array != nullptr && !RaidLevel::IsComposite(array->level) && array->CanAddDisk()) {
    Collect(array);
    return;
  }
  RebuildableArrayFilter::VisitArray(array);
}

}  // namespace zb
