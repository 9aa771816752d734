/*
 * Polls an enclosure's elements, compares them with the snapshot kept for that enclosure and posts
 * an information event for changes that matter. PollEnclosureStatus builds a fresh snapshot on the
 * stack, looks up the stored one and either copies it whole, when the slot is still empty, or
 * hands the elements pair by pair to CompareElement. An element is replaced only when its
 * comparison posted something. The table has to be allocated first, or polls read the enclosure
 * without comparing anything.
 */
#include "server/events/enclosure/enclosure_status_table.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "server/model/device_api.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

// Elements of other types, such as power supplies, pass CompareElement without an event.
constexpr uint8_t kTypeFan = 0x03;
constexpr uint8_t kTypeTemperature = 0x04;
constexpr uint8_t kTypeVoltage = 0x12;
constexpr size_t kEventTextSize = 512;

// The process-wide snapshot table (start-up thread, then monitor thread only).
EnclosureStatusSlot* g_table = nullptr;

// The element's name: its text at offset 8, ending at the first NUL or at the end of the record.
std::string ElementName(const NvlEnclosureElementInfo& e) {
  return std::string(e.name, strnlen(e.name, sizeof e.name));
}

int Value(const NvlEnclosureElementInfo& e) { return static_cast<int>(e.value); }

void Post(const char* text) { RaidSystem::PostEvent(0, 'I', text); }

// Compares one position; true when an event was posted (the new element is then stored).
bool CompareElement(int controller, int enclosure, const NvlEnclosureElementInfo& n,
                    const NvlEnclosureElementInfo& o) {
  char text[kEventTextSize];
  const std::string name = ElementName(n);
  const std::string was = EnclosureStatusWord(o.status);
  const std::string now = EnclosureStatusWord(n.status);
  if (n.type == kTypeVoltage && n.status != o.status) {
    std::snprintf(text, sizeof text,
                  "Controller %d, Enclosure: %d, %s status changed,status:'%s'->'%s', value:'%.2fv'->'%.2fv'",
                  controller + 1, enclosure + 1, name.c_str(), was.c_str(), now.c_str(), o.value * 0.001,
                  n.value * 0.001);
  } else if ((n.type == kTypeFan || n.type == kTypeTemperature) && n.status != o.status) {
    std::snprintf(text, sizeof text,
                  "Controller %d, Enclosure: %d, %s status changed,status:'%s'->'%s', value:'%d'->'%d'",
                  controller + 1, enclosure + 1, name.c_str(), was.c_str(), now.c_str(), Value(o), Value(n));
  } else if (n.type == kTypeFan && ((o.value == 0) != (n.value == 0))) {
    // Reached only with an unchanged status. A fan going from 4200 to 4100 is no event, one going
    // from 4200 to 0 is.
    std::snprintf(text, sizeof text, "Controller %d, Enclosure: %d, %s status changed,Fan Speed:'%d'->'%d'",
                  controller + 1, enclosure + 1, name.c_str(), Value(o), Value(n));
  } else {
    // The stored element stays as it is, so a later event shows the value from the last stored
    // one, not from the previous poll. With 4200 stored and 4100 read since, a failing fan is
    // reported as coming from 4200.
    return false;
  }
  Post(text);
  return true;
}

}  // namespace

std::string EnclosureStatusWord(uint8_t code) {
  static const char* const kWords[] = {"UNSUPPORTED",   "OK",           "CRITICAL", "NONCRITICAL", "UNRECOVERABLE",
                                       "NOTINSTALLED",  "UNKNOWN",      "NOTAVAILABLE", "RESERVED"};
  if (code < sizeof kWords / sizeof kWords[0]) return kWords[code];
  return "CODE " + std::to_string(code);
}

void AllocEnclosureStatusTable() {
  if (g_table == nullptr) g_table = new (std::nothrow) EnclosureStatusSlot[kEnclosureStatusSlots];
  if (g_table == nullptr) {
    Post("Failed to alloc memory to save enclosure status");
    return;
  }
  // Zeroing also clears head[4], which makes the next poll of an enclosure store its snapshot
  // without events.
  std::memset(static_cast<void*>(g_table), 0, sizeof(EnclosureStatusSlot) * kEnclosureStatusSlots);
}

void FreeEnclosureStatusTable() {
  delete[] g_table;
  g_table = nullptr;
}

EnclosureStatusSlot* GetEnclosureStatusSlot(int controller, int enclosure) {
  // A controller has 32 slots: a higher enclosure index would reach the next controller's.
  if (g_table == nullptr || controller < 0 || enclosure < 0 || enclosure >= 32) return nullptr;
  const long index = static_cast<long>(controller) * 32 + enclosure;
  if (index >= kEnclosureStatusSlots) return nullptr;
  return &g_table[index];
}

int PollEnclosureStatus(int controller, int enclosure) {
  EnclosureStatusSlot fresh;
  std::memset(&fresh, 0, sizeof fresh);
  NvlEnclosureInfoV4 v4;
  std::memset(&v4, 0, sizeof v4);
  if (DeviceApi::GetEnclosureInfoV4(0, controller, enclosure, &v4) == 0) {
    std::memcpy(fresh.head, &v4, sizeof fresh.head);
    // An enclosure that claims 255 elements is asked for 80, the size of the array.
    const uint32_t count = v4.element_count < kEnclosureSnapshotElements ? v4.element_count : kEnclosureSnapshotElements;
    for (uint32_t i = 0; i < count; ++i) {
      NvlEnclosureElementInfo element;
      std::memset(&element, 0, sizeof element);
      // A failed read leaves this position zeroed. Type 0 matches no branch of CompareElement, so
      // once a snapshot exists the stored element survives and the next good read is compared with
      // it.
      if (DeviceApi::GetEnclosureElementInfo(0, controller, enclosure, static_cast<int>(i), &element) == 0)
        fresh.elements[i] = element;
    }
  } else {
    // This path fills only the head. All elements stay zeroed, so comparing them posts nothing.
    NvlEnclosureInfoV2* v2 = new (std::nothrow) NvlEnclosureInfoV2;
    if (v2 == nullptr) return -1;
    std::memset(v2, 0, sizeof *v2);
    const int result = DeviceApi::GetEnclosureInfoV2(0, controller, enclosure, v2);
    if (result == 0) std::memcpy(fresh.head, v2, sizeof fresh.head);
    delete v2;
    if (result != 0) return result;
  }

  EnclosureStatusSlot* stored = GetEnclosureStatusSlot(controller, enclosure);
  // Without a slot the poll still counts as successful, but nothing is compared or stored.
  if (stored == nullptr) return 0;
  if (stored->head[4] == 0) {
    *stored = fresh;
    return 0;
  }
  for (int k = 0; k < kEnclosureSnapshotElements; ++k) {
    if (CompareElement(controller, enclosure, fresh.elements[k], stored->elements[k]))
      stored->elements[k] = fresh.elements[k];
  }
  return 0;
}

}  // namespace zb
