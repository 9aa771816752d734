/*
 * Turns the raw register readings of an enclosure's sensor board into display text with a verdict,
 * and keeps one slot per controller and enclosure in a heap table. ReadBoardSensors fills a slot
 * handed in by its caller: it names the sensors, reads the registers group by group, passes the
 * raw numbers to the Judge functions and finally marks the disks present. Allocating and freeing
 * take BoardLock() themselves. GetBoardStatusSlot does not, so its caller has to hold the lock for
 * the lookup and for as long as it uses the pointer.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "server/core/runtime/section_lock.h"
#include "server/events/enclosure/board_registers.h"
#include "server/events/enclosure/board_status.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

// The process-wide board table (see board_status.h for who uses it when): the pointer and the
// slots it points to, both under the board lock.
BoardStatusSlot* g_boards GUARDED_BY(BoardLock()) PT_GUARDED_BY(BoardLock()) = nullptr;

// The order is fixed: 0 to 2 are fans, 3 to 6 temperatures, 7 to 10 voltages and 11 the power.
// ReadBoardSensors and JudgeVoltage count on these positions.
constexpr const char* kSensorNames[kBoardSensorCount] = {
    "Fan #1",       "Fan #2",       "Fan #3",       "Chip Temperature", "Board Temperature", "External Temperature #1",
    "External Temperature #2", "1.0V Monitor", "1.8V Monitor", "3.3V Monitor", "12V Monitor", "Redundant power"};

// Voltage limits of entries 7 to 10: "OK" strictly between them.
constexpr double kVoltageLow[4] = {0.9, 1.62, 2.97, 10.8};
// Both limits lie a tenth of the nominal voltage away from it, such as 1.62 and 1.98 for 1.8 V.
constexpr double kVoltageHigh[4] = {1.1, 1.98, 3.63, 13.2};

constexpr int kFanRegister = 16;
constexpr int kTemperatureRegister = 32;
constexpr int kVoltageRegister = 48;
constexpr int kPowerRegister = 64;
constexpr uint32_t kFanThreshold = 500;
constexpr float kTemperatureLimit = 75.0f;
constexpr float kExternalAbsent = 300.0f;

template <size_t N>
void Put(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text);
}

// Which disks of the current model sit in this enclosure, by slot.
void ReadDiskSlots(int controller, int enclosure, BoardStatusSlot* out) {
  RaidSystem* root = RaidSystem::GetInstance();
  RaidSystem::SamplingScope scope(root);
  for (int i = 0; PhysicalDisk* disk = root->GetDisk(i); ++i) {
    const uint32_t flags = devinfo::DiskFlags(disk->info);
    if ((flags & DiskFlag::InEnclosure) == 0) continue;
    if (devinfo::ControllerIndex(disk->info) != controller || devinfo::Channel(disk->info) != enclosure) continue;
    const uint8_t slot = devinfo::DeviceIndex(disk->info);
    if (slot >= kBoardDiskSlots) continue;
    // Only a disk that is found writes here, so an empty slot keeps what the caller put in. A
    // disabled disk counts as not present.
    out->disks[slot].present = (flags & DiskFlag::Disabled) ? 0 : 1;
  }
}

}  // namespace

void JudgeFan(uint32_t raw, BoardSensorEntry* entry) {
  // Tested first, because as an unsigned number this value lies above the threshold and would be
  // judged OK.
  if (raw == 0xFFFFFFFFu) {
    Put(entry->value, "N/A");
    Put(entry->status, "N/A");
  } else if (raw == kFanThreshold) {
    Put(entry->value, "");
    Put(entry->status, "");
  } else {
    std::snprintf(entry->value, sizeof entry->value, "%d", static_cast<int>(raw));
    Put(entry->status, raw > kFanThreshold ? "OK" : "Fail");
  }
}

// The raw value is in hundredths of a degree. The status stays empty where no rule applies: at
// exactly 75 degrees for an inner sensor, from 75 up to just under 300 for an external one. Zero
// is Fail for an inner sensor but N/A for an external one.
void JudgeTemperature(uint32_t raw, bool external, BoardSensorEntry* entry) {
  const float t = static_cast<float>(raw) * 0.01f;
  const char* status = "";
  if (!external) {
    if (t == 0.0f) status = "Fail";
    else if (t > 0.0f && t < kTemperatureLimit) status = "OK";
    else if (t > kTemperatureLimit) status = "Fail";
  } else {
    if (t == 0.0f) status = "N/A";
    else if (t > 0.0f && t < kTemperatureLimit) status = "OK";
    else if (t >= kExternalAbsent) status = "N/A";
  }
  Put(entry->status, status);
  if (std::strcmp(status, "N/A") == 0) Put(entry->value, "N/A");
  else std::snprintf(entry->value, sizeof entry->value, "%0.1f", static_cast<double>(t));
}

void JudgeVoltage(uint32_t raw, int sensorIndex, BoardSensorEntry* entry) {
  std::snprintf(entry->value, sizeof entry->value, "%0.2f", raw * 0.001);
  // Reads back the text formatted just above, so the value judged is the one shown.
  const double v = std::strtod(entry->value, nullptr);
  const int k = sensorIndex - 7;
  // An index outside 7 to 10 ends the chain before the limit arrays are read, and gives Fail.
  const bool ok = k >= 0 && k < 4 && v > kVoltageLow[k] && v < kVoltageHigh[k];
  Put(entry->status, ok ? "OK" : "Fail");
}

void JudgePower(uint32_t raw, BoardSensorEntry* entry) {
  std::snprintf(entry->value, sizeof entry->value, "%d", static_cast<int>(raw));
  Put(entry->status, raw != 0 ? "OK" : "Fail");
}

SectionLock& BoardLock() {
  // Never deleted, so a thread that still runs while the process exits finds a valid lock.
  static SectionLock* lock = new SectionLock;
  return *lock;
}

void AllocBoardStatusTable() {
  SectionLockGuard guard(&BoardLock());
  if (g_boards == nullptr) g_boards = new (std::nothrow) BoardStatusSlot[kBoardStatusSlots];
  if (g_boards == nullptr) {
    RaidSystem::PostEvent(0, 'I', "Failed to alloc memory to save VZ518 enclosure status");
    return;
  }
  // Reached with an existing table too, so a second call wipes all stored state.
  std::memset(static_cast<void*>(g_boards), 0, sizeof(BoardStatusSlot) * kBoardStatusSlots);
}

void FreeBoardStatusTable() {
  // Page threads may still be evaluating a board while the shutdown frees the table.
  SectionLockGuard guard(&BoardLock());
  delete[] g_boards;
  g_boards = nullptr;
}

BoardStatusSlot* GetBoardStatusSlot(int controller, int enclosure) {
  // A controller has 32 slots: a higher enclosure index would reach the next controller's.
  if (g_boards == nullptr || controller < 0 || enclosure < 0 || enclosure >= 32) return nullptr;
  // Controller 1, enclosure 3 gives index 35.
  const long index = static_cast<long>(controller) * 32 + enclosure;
  if (index >= kBoardStatusSlots) return nullptr;
  return &g_boards[index];
}

// Returns -1 at the first register that cannot be read. By then out holds the names and the
// sensors judged so far, so it must not be taken for a full snapshot; the disks are looked up only
// after all registers were read.
int ReadBoardSensors(int controller, int enclosure, int subAddress, BoardStatusSlot* out) {
  for (int i = 0; i < kBoardSensorCount; ++i) Put(out->sensors[i].name, kSensorNames[i]);
  uint32_t raw = 0;
  for (int i = 0; i < 3; ++i) {
    if (ReadBoardRegister(controller, enclosure, subAddress, kFanRegister + i, &raw) != 0) return -1;
    JudgeFan(raw, &out->sensors[i]);
  }
  for (int i = 0; i < 4; ++i) {
    if (ReadBoardRegister(controller, enclosure, subAddress, kTemperatureRegister + i, &raw) != 0) return -1;
    JudgeTemperature(raw, i >= 2, &out->sensors[3 + i]);
  }
  if (ReadBoardRegister(controller, enclosure, subAddress, kPowerRegister, &raw) != 0) return -1;
  JudgePower(raw, &out->sensors[11]);
  for (int i = 0; i < 4; ++i) {
    if (ReadBoardRegister(controller, enclosure, subAddress, kVoltageRegister + i, &raw) != 0) return -1;
    JudgeVoltage(raw, 7 + i, &out->sensors[7 + i]);
  }
  ReadDiskSlots(controller, enclosure, out);
  return 0;
}

}  // namespace zb
