// The evaluation of a board against its stored snapshot, shared by the monitor's fault refresh and
// the enclosure element.
#include <cstdio>
#include <cstring>
#include <memory>

#include "server/core/runtime/device_reads.h"
#include "server/core/runtime/section_lock.h"
#include "server/core/runtime/text_element.h"
#include "server/events/enclosure/board_registers.h"
#include "server/events/enclosure/board_status.h"

namespace zb {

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

// The evaluation; the fresh readings (the stored snapshot where the board did not answer), or null
// without a slot. The board lock guards the table only: the board's registers are read before it
// is taken and the fault flags written after it is let go, so that a board that does not answer
// never holds the lock (nor the shutdown, which frees the table under it).
std::shared_ptr<const BoardStatusSlot> Evaluate(int controller, int enclosure, int subAddress) {
  auto fresh = std::make_shared<BoardStatusSlot>();
  std::memset(fresh.get(), 0, sizeof *fresh);
  const bool answered = ReadBoardSensors(controller, enclosure, subAddress, fresh.get()) == 0;
  BoardStatusSlot faults;
  bool writeFaults = false;
  {
    SectionLockGuard guard(&BoardLock());
    BoardStatusSlot* stored = GetBoardStatusSlot(controller, enclosure);
    if (stored == nullptr) return nullptr;
    if (!answered) *fresh = *stored;
    if (stored->sensors[0].name[0] == '\0') {
      *stored = *fresh;
    } else {
      Compare(*fresh, *stored);
      faults = *stored;
      writeFaults = true;
    }
  }
  if (writeFaults) WriteFaults(controller, enclosure, subAddress, faults);
  return fresh;
}

}  // namespace

void UpdateBoardFaults(int controller, int enclosure, int subAddress) { (void)Evaluate(controller, enclosure, subAddress); }

std::shared_ptr<const BoardStatusSlot> EvaluateBoardOnItsBus(int controller, int enclosure, int subAddress, int waitMs) {
  char key[64];
  std::snprintf(key, sizeof key, "VZ518 board %d.%d.%d", controller, enclosure, subAddress);
  return ReadDeviceValueAs<BoardStatusSlot>(I2cBusLane(controller), key,
                                            [=] { return Evaluate(controller, enclosure, subAddress); }, waitMs);
}

void AddBoardSensorElements(int controller, int enclosure, int subAddress, tinyxml2::XMLElement* parent) {
  if (parent == nullptr) return;
  const auto readings = EvaluateBoardOnItsBus(controller, enclosure, static_cast<uint8_t>(subAddress), DeviceWaitLeftMs());
  if (readings != nullptr) AppendElements(*readings, parent);
}

}  // namespace zb
