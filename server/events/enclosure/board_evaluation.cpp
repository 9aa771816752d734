// The evaluation of a board against its stored snapshot, shared by the monitor's fault refresh and
// the enclosure element.
#include <cstring>

#include "server/core/runtime/section_lock.h"
#include "server/core/runtime/text_element.h"
#include "server/events/enclosure/board_registers.h"
#include "server/events/enclosure/board_status.h"

namespace {

constexpr int kFaultRegister = 80;

bool Is(const char* status, const char* word) { return std::strcmp(status, word) == 0; }

// The latch of a fan or temperature entry: set by a change from "OK" to "Fail" or "N/A", kept while
// the reading stays "Fail" or stays "N/A", cleared otherwise.
uint8_t SensorLatch(const BoardSensorEntry& was, const BoardSensorEntry& now) {
  if (Is(was.status, "OK") && (Is(now.status, "Fail") || Is(now.status, "N/A"))) return 1;
  if ((Is(was.status, "Fail") && Is(now.status, "Fail")) || (Is(was.status, "N/A") && Is(now.status, "N/A")))
    return was.latch;
  return 0;
}

uint8_t PowerLatch(const BoardSensorEntry& was, const BoardSensorEntry& now) {
  if (Is(was.status, "OK") && Is(now.status, "Fail")) return 1;
  if (Is(was.status, "Fail") && Is(now.status, "Fail")) return was.latch;
  return 0;
}

// Steps 4 to 7 of the evaluation: latches of fresh against stored, fresh entries stored, faults.
void Compare(BoardStatusSlot& fresh, BoardStatusSlot& stored) {
  uint8_t fan = 0, temperature = 0, voltage = 0;
  for (int i = 0; i < 7; ++i) {
    fresh.sensors[i].latch = SensorLatch(stored.sensors[i], fresh.sensors[i]);
    stored.sensors[i] = fresh.sensors[i];
    if (i < 3) fan |= fresh.sensors[i].latch;
    else temperature |= fresh.sensors[i].latch;
  }
  fresh.sensors[11].latch = PowerLatch(stored.sensors[11], fresh.sensors[11]);
  stored.sensors[11] = fresh.sensors[11];
  const uint8_t power = fresh.sensors[11].latch;
  for (int i = 7; i < 11; ++i) {
    if (Is(fresh.sensors[i].status, "Fail")) voltage = 1;
    stored.sensors[i] = fresh.sensors[i];
  }
  uint8_t disk = 0;
  for (int s = 0; s < kBoardDiskSlots; ++s) {
    BoardDiskSlot& was = stored.disks[s];
    BoardDiskSlot& now = fresh.disks[s];
    if (was.present == 1 && now.present == 0) now.missing = 1;
    else if (was.present == 0 && now.present == 1) now.missing = 0;
    else now.missing = was.missing;
    was = now;
    disk |= now.missing;
  }
  stored.fanFault = fan;
  stored.temperatureFault = temperature;
  stored.powerFault = power;
  stored.voltageFault = voltage;
  stored.diskFault = disk;
  stored.sensorFault = (fan | temperature | power | voltage) ? 1 : 0;
  stored.anyFault = (stored.sensorFault | disk) ? 1 : 0;
}

void WriteFaults(int controller, int enclosure, int subAddress, const BoardStatusSlot& s) {
  const uint8_t flags[6] = {s.fanFault, s.temperatureFault, s.powerFault, s.voltageFault, s.anyFault, s.sensorFault};
  for (int i = 0; i < 6; ++i) WriteBoardRegister(controller, enclosure, subAddress, kFaultRegister + i, flags[i]);
}

void AppendElements(const BoardStatusSlot& fresh, tinyxml2::XMLElement* parent) {
  tinyxml2::XMLDocument* doc = parent->GetDocument();
  for (int i = 0; i < kBoardSensorCount; ++i) {
    const char* kind = i < 3 ? "fan" : i < 7 ? "temperature" : i < 11 ? "voltage" : "power";
    const BoardSensorEntry& e = fresh.sensors[i];
    tinyxml2::XMLElement* element = doc->NewElement(kind);
    // The texts are the snapshot's fixed fields: bounded copies, each ending within its field.
    const std::string name(e.name, strnlen(e.name, sizeof e.name));
    const std::string value(e.value, strnlen(e.value, sizeof e.value));
    const std::string status(e.status, strnlen(e.status, sizeof e.status));
    element->InsertEndChild(TextElement(doc, "name", name.c_str()));
    element->InsertEndChild(TextElement(doc, "value", value.c_str()));
    element->InsertEndChild(TextElement(doc, "status", status.c_str()));
    parent->InsertEndChild(element);
  }
}

void Evaluate(int controller, int enclosure, int subAddress, tinyxml2::XMLElement* parent) {
  SectionLockGuard guard(&BoardLock());
  BoardStatusSlot fresh;
  std::memset(&fresh, 0, sizeof fresh);
  BoardStatusSlot* stored = GetBoardStatusSlot(controller, enclosure);
  if (ReadBoardSensors(controller, enclosure, subAddress, &fresh) != 0) {
    if (stored != nullptr) fresh = *stored;
  }
  if (stored == nullptr) return;
  stored->busy = 1;
  if (stored->sensors[0].name[0] == '\0') {
    fresh.busy = 1;
    *stored = fresh;
  } else {
    Compare(fresh, *stored);
    WriteFaults(controller, enclosure, subAddress, *stored);
  }
  if (parent != nullptr) AppendElements(fresh, parent);
  stored->busy = 0;
}

}  // namespace

void UpdateBoardFaults(int controller, int enclosure, int subAddress) {
  Evaluate(controller, enclosure, subAddress, nullptr);
}

void AddBoardSensorElements(int controller, int enclosure, int subAddress, tinyxml2::XMLElement* parent) {
  if (parent == nullptr) return;
  Evaluate(controller, enclosure, static_cast<uint8_t>(subAddress), parent);
}
