/*
 * Writes the computed per-member figure into the array it is handed and does nothing for null.
 */
#include "server/model/member_capacity_visitor.h"

#include "server/model/member_capacity.h"
#include "server/model/raid_array.h"

namespace zb {

MemberCapacityVisitor::~MemberCapacityVisitor() = default;

void MemberCapacityVisitor::VisitArray(RaidArray* array) {
  if (array == nullptr) return;
  array->memberCapacity = ComputeMemberCapacity(array);
}

}  // namespace zb
