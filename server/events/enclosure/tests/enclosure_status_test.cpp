// Enclosure status snapshots against the simulated enclosures: the first poll only stores, status
// changes of voltages, fans and temperatures and fans that stop or start become 'I' events, speed
// changes between two running values do not, slots beyond the table are read but not compared,
// and only the first 80 elements count.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "server/events/enclosure/enclosure_status_table.h"
#include "server/events/enclosure/tests/enclosure_test_support.h"

namespace zb {

namespace {

using enclosure_test::SetElement;
using Texts = std::vector<std::string>;

class EnclosureStatus : public enclosure_test::EnclosureTest {};

// Enclosure 0 of enclosures.json: 0, 1 power supplies, 2 " Fan 1 " (4200), 3 "Fan 2" (4100),
// 4 "Backplane" (38 C), 5 "5V Rail" (5100 mV), 6 "12V Rail", 7 a door lock, 8 "Fan 3" (status 9).
TEST_F(EnclosureStatus, FirstPollOnlyStores) {
  ASSERT_EQ(GetEnclosureStatusSlot(0, 0)->head[4], 0) << "never filled";
  EXPECT_EQ(PollEnclosureStatus(0, 0), 0);
  EXPECT_EQ(Events(), Texts{}) << "a power supply not installed and a fan of status 9 are not reported at first";
  const EnclosureStatusSlot* slot = GetEnclosureStatusSlot(0, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot->head) + 4), "Zephon");
  EXPECT_EQ(slot->elements[3].value, 4100u);
  EXPECT_EQ(PollEnclosureStatus(0, 0), 0);
  EXPECT_EQ(Events(), Texts{}) << "nothing changed";
}

TEST_F(EnclosureStatus, ChangesBecomeEvents) {
  ASSERT_EQ(PollEnclosureStatus(0, 0), 0);
  struct Step {
    int element, status;
    long value;
    const char* event;  // null: no event
  };
  const Step steps[] = {
      {3, 1, 0, "Controller 1, Enclosure: 1, Fan 2 status changed,Fan Speed:'4100'->'0'"},
      {3, 1, 0, nullptr},
      {3, 1, 2500, "Controller 1, Enclosure: 1, Fan 2 status changed,Fan Speed:'0'->'2500'"},
      {3, 1, 3000, nullptr},
      {5, 2, 4800,
       "Controller 1, Enclosure: 1, 5V Rail status changed,status:'OK'->'CRITICAL', value:'5.10v'->'4.80v'"},
      {5, 2, 4700, nullptr},
      {4, 3, 52, "Controller 1, Enclosure: 1, Backplane status changed,status:'OK'->'NONCRITICAL', value:'38'->'52'"},
      {4, 1, 40, "Controller 1, Enclosure: 1, Backplane status changed,status:'NONCRITICAL'->'OK', value:'52'->'40'"},
      {2, 2, 900,
       "Controller 1, Enclosure: 1,  Fan 1  status changed,status:'OK'->'CRITICAL', value:'4200'->'900'"},
      {1, 1, 1, nullptr},  // a power supply: not watched
      {7, 2, 0, nullptr},  // another element kind
      {8, 7, 0, "Controller 1, Enclosure: 1, Fan 3 status changed,status:'CODE 9'->'NOTAVAILABLE', value:'100'->'0'"},
  };
  for (const Step& s : steps) {
    SetElement(0, s.element, s.status, s.value);
    ASSERT_EQ(PollEnclosureStatus(0, 0), 0);
    EXPECT_EQ(Events(), s.event ? Texts{s.event} : Texts{}) << "element " << s.element << " value " << s.value;
  }
}

TEST_F(EnclosureStatus, EventsAreInformationWithoutController) {
  ASSERT_EQ(PollEnclosureStatus(0, 1), 0);
  SetElement(1, 0, 1, 0);  // the VZ518's own fan element stops
  ASSERT_EQ(PollEnclosureStatus(0, 1), 0);
  Events();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, 'I');
  EXPECT_EQ(records[0].controller, 0);
  EXPECT_STREQ(records[0].text, "Controller 1, Enclosure: 2, Board Fan status changed,Fan Speed:'3000'->'0'");
}

TEST_F(EnclosureStatus, SecondGenerationKeepsOnlyItsHead) {
  // Enclosure 3 answers generations 1 to 3: its head comes from the second, no element is read.
  ASSERT_EQ(PollEnclosureStatus(0, 3), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(GetEnclosureStatusSlot(0, 3)->head) + 12), "VZ2960");
  EXPECT_EQ(GetEnclosureStatusSlot(0, 3)->elements[0].type, 0);
  SetElement(3, 0, 2, 0);
  ASSERT_EQ(PollEnclosureStatus(0, 3), 0);
  EXPECT_EQ(Events(), Texts{});
}

TEST_F(EnclosureStatus, SlotsAndFailures) {
  EXPECT_NE(GetEnclosureStatusSlot(1, 31), nullptr);
  EXPECT_EQ(GetEnclosureStatusSlot(2, 0), nullptr) << "index 64";
  EXPECT_EQ(GetEnclosureStatusSlot(0, 32), nullptr) << "would be controller 1's first slot";
  EXPECT_EQ(GetEnclosureStatusSlot(-1, 0), nullptr);
  EXPECT_NE(PollEnclosureStatus(0, 7), 0) << "no such enclosure: the second generation's failure";
  EXPECT_EQ(PollEnclosureStatus(2, 0), -1) << "no controller 2";
  FreeEnclosureStatusTable();
  EXPECT_EQ(GetEnclosureStatusSlot(0, 0), nullptr);
  EXPECT_EQ(PollEnclosureStatus(0, 0), 0) << "read, but no table to compare with";
  EXPECT_EQ(Events(), Texts{});
}

// An enclosure reporting 85 fans.
class ManyElements : public enclosure_test::EnclosureTest {
 protected:
  const char* Scenario() const override {
    static const std::string path = [] {
      std::string elements;
      for (int i = 0; i < 85; ++i)
        elements += (i ? ", " : "") + std::string("{\"type\": \"fan\", \"name\": \"F") + std::to_string(i) +
                    "\", \"value\": 2000}";
      const std::string file = Folder() + "/many-elements.json";
      std::ofstream(file) << "{\"clock\": \"manual\", \"drivers\": [{\"name\": \"nvliop\", \"controllers\": ["
                             "{\"scsi_port\": 0, \"model\": \"ZephonBay 5805A\", \"enclosures\": [{\"product\": "
                             "\"ZephonBay 4716S\", \"elements\": ["
                          << elements << "]}], \"disks\": [{\"channel\": 0}]}]}]}";
      return file;
    }();
    return path.c_str();
  }
};

TEST_F(ManyElements, OnlyTheFirstEightyCount) {
  ASSERT_EQ(PollEnclosureStatus(0, 0), 0);
  SetElement(0, 82, 1, 0);
  SetElement(0, 79, 1, 0);
  ASSERT_EQ(PollEnclosureStatus(0, 0), 0);
  EXPECT_EQ(Events(), Texts{"Controller 1, Enclosure: 1, F79 status changed,Fan Speed:'2000'->'0'"});
}

}  // namespace

}  // namespace zb
