// MemberCapacityVisitor: stores the per-member capacity of every top-level array it visits (the
// figure the add-disk filters compare disks against). Run by RaidSystem::ComputeMemberCapacities
// after each build or refresh; same threads as the walk.
#pragma once

#include "server/model/device_visitor.h"

class MemberCapacityVisitor : public BasicDeviceVisitor {
 public:
  ~MemberCapacityVisitor() override;
  // Sets array->memberCapacity (sectors, low 32 bits) from the array's capacity and level;
  // 0xFFFFFFFF for a disabled array. A level whose divisor would be 0 or less leaves it unchanged.
  void VisitArray(RaidArray* array) override;
};
