// The enclosure work of start-up and the monitor: priming stores the first snapshots and evaluates
// only the VZ518 boards; the monitor's step polls on its 17th call and every 16th after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/events/enclosure/board_status.h"
#include "server/events/enclosure/enclosure_service.h"
#include "server/events/enclosure/enclosure_status_table.h"
#include "server/events/enclosure/tests/enclosure_test_support.h"

namespace zb {

namespace {

using enclosure_test::SetBoard;
using enclosure_test::SetElement;
using Texts = std::vector<std::string>;

class EnclosureService : public enclosure_test::EnclosureTest {};

TEST_F(EnclosureService, PrimingStoresWithoutEvents) {
  FreeEnclosureStores();
  PrimeEnclosureStores();
  EXPECT_EQ(Events(), Texts{});
  for (int e = 0; e < 4; ++e) EXPECT_NE(GetEnclosureStatusSlot(0, e)->head[4], 0) << "enclosure " << e;
  EXPECT_EQ(GetEnclosureStatusSlot(0, 4)->head[4], 0) << "answers only the first generation: nothing to keep";
  EXPECT_STREQ(GetBoardStatusSlot(0, 1)->sensors[0].name, "Fan #1") << "the VZ518 board";
  EXPECT_EQ(GetBoardStatusSlot(0, 2)->sensors[0].name[0], '\0') << "a ZephonBay 3762A board is not evaluated";
  EXPECT_EQ(GetBoardStatusSlot(0, 4)->sensors[0].name[0], '\0');
}

TEST_F(EnclosureService, MonitorRhythm) {
  PrimeEnclosureStores();
  SetElement(0, 3, 1, 0);
  SetBoard(1, 16, 0);
  int enclosureCounter = 0, boardCounter = 0;
  std::vector<int> polledAt;
  for (int pass = 1; pass <= 49; ++pass) {
    EnclosureMonitorStep(enclosureCounter, boardCounter);
    if (!Events().empty()) {
      polledAt.push_back(pass);
      SetElement(0, 3, 1, polledAt.size() % 2 == 1 ? 4100 : 0);  // the next poll sees the fan change again
    }
    if (pass == 16) {
      EXPECT_EQ(enclosure_test::BoardFaults(1), "0 0 0 0 0 0") << "no board refresh yet";
    } else if (pass == 17) {
      EXPECT_EQ(enclosure_test::BoardFaults(1), "1 0 0 0 1 1") << "the board refreshed";
    }
  }
  EXPECT_EQ(polledAt, (std::vector<int>{17, 33, 49}));
}

}  // namespace

}  // namespace zb
