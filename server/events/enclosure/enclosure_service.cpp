/*
 * Drives the enclosure work over all controllers and enclosures: status polls, board evaluations,
 * and the set-up and release of both tables. ForEachEnclosure supplies the index pairs. A board
 * refresh first filters them by product id through IsBoardEnclosure, which also yields the
 * sub-address that the evaluation needs. The state lives in the two status tables, while the
 * monitor's pass counters belong to the caller of EnclosureMonitorStep.
 */
#include "server/events/enclosure/enclosure_service.h"

#include <cstring>
#include <string>

#include "server/core/runtime/device_reads.h"
#include "server/events/enclosure/board_registers.h"
#include "server/events/enclosure/board_status.h"
#include "server/events/enclosure/enclosure_status_table.h"
#include "server/model/device_api.h"
#include "server/model/slot_status.h"
#include "server/views/enclosure_board_hooks.h"

namespace zb {

namespace {

// Enclosures asked for per controller; the tables keep 32 per controller.
constexpr int kMaxEnclosures = 256;
constexpr int kMaxControllers = 64;
constexpr int kCounterLimit = 15;

class BoardHooks : public EnclosureBoardHooks {
 public:
  int ReadBoardRegister(int controller, int enclosure, int subAddress, int reg, uint32_t* value) override {
    // The zb:: prefix is needed: the member of the same name hides the free function, and without
    // it the method would call itself.
    return zb::ReadBoardRegister(controller, enclosure, subAddress, reg, value);
  }
  void AddBoardSensorElements(int controller, int enclosure, int subAddress, tinyxml2::XMLElement* parent) override {
    zb::AddBoardSensorElements(controller, enclosure, subAddress, parent);
  }
};

// Calls fn(controller, enclosure) for every enclosure, asking both counts again after each one.
template <typename F>
void ForEachEnclosure(F fn) {
  for (int c = 0; c < DeviceApi::GetControllerCount(0) && c < kMaxControllers; ++c) {
    for (int e = 0; e < DeviceApi::GetEnclosureCount(0, c) && e < kMaxEnclosures; ++e) fn(c, e);
  }
}

// True when the enclosure's first-generation product id is "VZ518"; *sub gets the board's
// sub-address.
bool IsBoardEnclosure(int controller, int enclosure, int* sub) {
  NvlEnclosureInfo info;
  std::memset(&info, 0, sizeof info);
  if (DeviceApi::GetEnclosureInfo(0, controller, enclosure, &info) != 0) return false;
  // A product id that fills its field has no terminating NUL, so the length is bounded by the
  // field.
  const std::string product(info.product_id, strnlen(info.product_id, sizeof info.product_id));
  if (product != "VZ518") return false;
  *sub = BoardSubAddressOf(info.board_bit);
  return true;
}

}  // namespace

int BoardSubAddressOf(unsigned int bitField) {
  int n = 0;
  for (unsigned int v = bitField; v > 1; v >>= 1) ++n;
  return n;
}

void RegisterEnclosureServices() {
  static BoardHooks* hooks = new BoardHooks;
  SetEnclosureBoardHooks(hooks);
  InstallSlotStatusHooks();
}

void PollAllEnclosureStatus() {
  ForEachEnclosure([](int c, int e) { PollEnclosureStatus(c, e); });
}

void RefreshAllBoardFaults() {
  // Opened once around the whole loop, so all boards draw on the same waiting time and later ones
  // get what is left.
  DeviceWaitScope wait;
  ForEachEnclosure([](int c, int e) {
    int sub = 0;
    if (IsBoardEnclosure(c, e, &sub)) (void)EvaluateBoardOnItsBus(c, e, sub, DeviceWaitLeftMs());
  });
}

void PrimeEnclosureStores() {
  // Each table is allocated before the pass that fills it, since a poll that finds no slot stores
  // nothing.
  AllocEnclosureStatusTable();
  PollAllEnclosureStatus();
  AllocBoardStatusTable();
  RefreshAllBoardFaults();
}

void EnclosureMonitorStep(int& enclosureCounter, int& boardCounter) {
  // Tested before the increment: a counter starting at 0 reaches 16 after sixteen passes, and the
  // seventeenth finds it above 15. The reset and the increment below then leave it at 1.
  if (enclosureCounter > kCounterLimit) {
    enclosureCounter = 0;
    PollAllEnclosureStatus();
  }
  ++enclosureCounter;
  if (boardCounter > kCounterLimit) {
    RefreshAllBoardFaults();
    boardCounter = 0;
  }
  ++boardCounter;
}

void FreeEnclosureStores() {
  FreeEnclosureStatusTable();
  FreeBoardStatusTable();
}

}  // namespace zb
