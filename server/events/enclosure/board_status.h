// Enclosure board sensors: the sensor board of "VZ518" enclosures. The server reads three fans,
// four temperatures, four supply voltages and the redundant-power state from the board's
// registers, judges each reading ("OK", "Fail", "N/A" or no judgement), keeps a snapshot per
// (controller, enclosure), derives fault latches from the change against the snapshot (only a
// change from "OK" latches) and writes six fault flags back into registers 80 to 85.
//
// The table holds 64 slots (controller * 32 + enclosure; other pairs have none); a slot whose first
// sensor name is empty was never filled, and its first evaluation only stores the snapshot.
//
// Threads: the start-up, the monitor and pages (through the enclosure element) have boards evaluated
// on the I2C bus lane of their controller and wait for it at most a second; tests evaluate in their
// own thread. The board lock guards the table: an evaluation holds it while it compares and stores,
// never while it talks with the board (the lane keeps a controller's board traffic in order). The table is allocated by the start-up thread before the others run and freed by the
// shutdown after the monitor thread ended, under the board lock.
#pragma once

#include <tinyxml2.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/thread_annotations.h"
#include "server/core/runtime/section_lock.h"

namespace zb {

inline constexpr int kBoardSensorCount = 12;
inline constexpr int kBoardDiskSlots = 16;
inline constexpr int kBoardStatusSlots = 64;

#pragma pack(push, 1)
struct BoardSensorEntry {
  char name[30];
  char value[20];
  char status[20];
  uint8_t latch;
};
struct BoardDiskSlot {
  uint8_t present;  // 1: a disk of the model sits in the slot and is not disabled
  uint8_t missing;  // latched when a present disk went away
};
struct BoardStatusSlot {
  uint8_t busy;
  uint8_t fanFault;
  uint8_t temperatureFault;
  uint8_t powerFault;
  uint8_t voltageFault;
  uint8_t anyFault;
  uint8_t sensorFault;
  uint8_t diskFault;
  BoardSensorEntry sensors[kBoardSensorCount];  // fans 0-2, temperatures 3-6, voltages 7-10, power 11
  BoardDiskSlot disks[kBoardDiskSlots];
};
#pragma pack(pop)
static_assert(sizeof(BoardSensorEntry) == 71, "a sensor entry is 71 bytes");
static_assert(sizeof(BoardStatusSlot) == 8 + 12 * 71 + 16 * 2, "a board slot is 892 bytes");
static_assert(offsetof(BoardStatusSlot, sensors) == 8, "sensors follow the header");

// The board lock: guards the table, its pointer and its slots. An evaluation holds it only while it
// compares its readings with the stored slot and stores them, never while it talks to the board;
// the table's allocation and release hold it too (page threads may still evaluate while the
// shutdown frees the table). Process-wide, never destroyed; re-entrant.
SectionLock& BoardLock();

// Allocates and clears the table (an existing one is cleared); when the memory cannot be had it
// posts "Failed to alloc memory to save VZ518 enclosure status" ('I', controller 0).
void AllocBoardStatusTable();
void FreeBoardStatusTable();
// The slot of (controller, enclosure), or null without a table, outside the 64 slots, or for an
// enclosure index outside 0..31 (which would reach the next controller's slots).
// The caller holds the board lock while it uses the slot.
BoardStatusSlot* GetBoardStatusSlot(int controller, int enclosure) REQUIRES(BoardLock());

// Fills the sensor entries (names, value and status texts) and the disk-slot presence of *out from
// the board's registers (read in the order fans, temperatures, redundant power, voltages) and the
// current model's disks in that enclosure. -1 as soon as a register read fails (out partly filled),
// else 0.
int ReadBoardSensors(int controller, int enclosure, int subAddress, BoardStatusSlot* out);

// The evaluation: a fresh reading (the stored snapshot stands in when the reading fails), latches
// and faults against the stored slot, the six fault registers written (not on a slot's first
// evaluation). Nothing without a slot. Runs in the caller's thread for as long as the board takes.
void UpdateBoardFaults(int controller, int enclosure, int subAddress);

// The same evaluation run as a device read on the controller's I2C bus lane (device_reads.h), waited
// for at most waitMs: the readings of the evaluation that ended last (this one when it ended in
// time), or null when none ended yet or the last one had no slot. While one is pending for the
// board another is not queued.
std::shared_ptr<const BoardStatusSlot> EvaluateBoardOnItsBus(int controller, int enclosure, int subAddress, int waitMs);

// EvaluateBoardOnItsBus with what is left of this thread's device wait, then its readings appended
// to parent: three "fan", four "temperature", four "voltage" and one "power" element, each with
// "name", "value" and "status" text elements (nothing without readings).
void AddBoardSensorElements(int controller, int enclosure, int subAddress, tinyxml2::XMLElement* parent);

// The judgement texts of single readings (exposed for tests): fans, the chip and board
// temperatures, the external temperatures, a voltage entry 7..10, redundant power. Each writes the
// value and status texts of `entry`.
void JudgeFan(uint32_t raw, BoardSensorEntry* entry);
void JudgeTemperature(uint32_t raw, bool external, BoardSensorEntry* entry);
void JudgeVoltage(uint32_t raw, int sensorIndex, BoardSensorEntry* entry);
void JudgePower(uint32_t raw, BoardSensorEntry* entry);

}  // namespace zb
