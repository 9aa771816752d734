// Test helpers of the enclosure status service: the simulated machine of nvlio/scenarios/
// enclosures.json (five enclosures of controller 0, see its README), the nvlsim commands that change
// elements and boards, and a capture of the events posted meanwhile.
#pragma once

#include <string>
#include <vector>

#include "server/events/log/event_record.h"
#include "server/views/tests/views_test_support.h"

namespace zb {

namespace enclosure_test {

// Loads enclosures.json afresh for every test with an empty event log, installs the service's hooks
// and allocates both tables.
class EnclosureTest : public views_test::ModelTest {
 protected:
  const char* Scenario() const override { return "enclosures.json"; }
  void SetUp() override;
  void TearDown() override;
  // The texts of the events logged since the last call, oldest first (their records in `records`).
  std::vector<std::string> Events();
  std::vector<EventRecord> records;
  size_t seen_ = 0;
};

// nvlsim set-element / set-board on controller 0; asserts success.
void SetElement(int enclosure, int element, int status, long value);
void SetBoard(int enclosure, int reg, long value);
// The six fault flags the board of an enclosure of controller 0 last received (registers 80-85),
// as "a b c d e f".
std::string BoardFaults(int enclosure);

}  // namespace enclosure_test

}  // namespace zb
