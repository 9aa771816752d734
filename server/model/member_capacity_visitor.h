// MemberCapacityVisitor: stores the per-member capacity of every top-level array it visits (the
// figure the add-disk filters compare disks against). Run by RaidSystem::ComputeMemberCapacities
// after each build or refresh; same threads as the walk.
#pragma once

#include "server/model/device_visitor.h"

namespace zb {

class MemberCapacityVisitor : public BasicDeviceVisitor {
 public:
  ~MemberCapacityVisitor() override;
  // Sets array->memberCapacity to ComputeMemberCapacity(array): sectors in 64 bits, UINT64_MAX
  // for a disabled array, 0 for JBOD, other levels and a divisor of 0 or less.
  void VisitArray(RaidArray* array) override;
};

}  // namespace zb
