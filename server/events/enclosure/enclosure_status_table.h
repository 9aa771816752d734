// Enclosure status snapshots: turns changes of an enclosure's sensors into information events.
//
// For every (controller, enclosure) pair with an index controller * 32 + enclosure below 64 the
// table keeps a snapshot of the enclosure's elements as the device library reports them. A poll
// reads them again and posts an 'I' event (RaidSystem::PostEvent, controller argument 0) when a
// voltage sensor, cooling fan or temperature sensor changes its status code, or a fan stops or
// starts; the first poll of an enclosure only stores its snapshot.
//
// Threads: the table has no lock. The start-up thread allocates and primes it before the monitor
// thread starts; afterwards only the monitor thread polls; the shutdown frees it after the monitor
// thread ended (or was given up on: then it is left allocated).
#pragma once

#include <cstdint>
#include <string>

#include "nvlio/nvlio.h"

namespace zb {

// Elements kept per enclosure; an enclosure reporting more is compared on its first 80.
inline constexpr int kEnclosureSnapshotElements = 80;
// Slots of the table (controller * 32 + enclosure).
inline constexpr int kEnclosureStatusSlots = 64;

#pragma pack(push, 1)
// One enclosure's snapshot: the first 36 bytes of its information record (identification text from
// offset 4; an empty text marks a slot never filled), then its elements in index order.
struct EnclosureStatusSlot {
  uint8_t head[36];
  NvlEnclosureElementInfo elements[kEnclosureSnapshotElements];
};
#pragma pack(pop)
static_assert(sizeof(EnclosureStatusSlot) == 3236, "an enclosure snapshot is 3,236 bytes");
static_assert(offsetof(EnclosureStatusSlot, elements) == 36, "elements follow the 36-byte head");

// Allocates and clears the table (an existing one is cleared). When the memory cannot be had it
// posts "Failed to alloc memory to save enclosure status" ('I', controller 0) and stays without.
void AllocEnclosureStatusTable();
// Frees the table when there is one.
void FreeEnclosureStatusTable();
// The slot of (controller, enclosure), or null without a table, for an index of 64 or more, or for
// an enclosure index outside 0..31 (which would reach the next controller's slots).
EnclosureStatusSlot* GetEnclosureStatusSlot(int controller, int enclosure);

// Reads the enclosure (fourth-generation information and its elements, else the second-generation
// head) and compares it with the stored snapshot, posting the events above. 0, or the result of
// the second-generation request when both information requests failed (nothing is stored then).
int PollEnclosureStatus(int controller, int enclosure);

// The status word of an element status code in the events ("OK", "CRITICAL", ...).
std::string EnclosureStatusWord(uint8_t code);

}  // namespace zb
