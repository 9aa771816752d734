// The VZ518 sensor board: the judgement of each reading, and evaluations against the simulated
// board of enclosure 1 of enclosures.json (sub-address 3): only a change from "OK" latches, latches
// clear when the reading changes again, a missing disk latches, a board that does not answer gets
// the stored state written back, and the first evaluation writes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "nvlio/nvlsim.h"
#include "server/events/enclosure/board_registers.h"
#include "server/events/enclosure/board_status.h"
#include "server/events/enclosure/enclosure_service.h"
#include "server/events/enclosure/tests/enclosure_test_support.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

using enclosure_test::BoardFaults;
using enclosure_test::SetBoard;

// Holds copies of both texts, so a result outlives the entry it was read from. The defaulted
// comparison is what EXPECT_EQ uses.
struct Judged {
  std::string value, status;
  bool operator==(const Judged&) const = default;
};
// Lets a failed EXPECT_EQ print both texts in quotes, which makes an empty status visible.
std::ostream& operator<<(std::ostream& out, const Judged& j) { return out << "'" << j.value << "' '" << j.status << "'"; }

// Runs one Judge function on a zeroed entry, so a text that the function leaves alone comes back
// as an empty string.
template <typename F>
Judged Judge(F judge) {
  BoardSensorEntry entry;
  std::memset(&entry, 0, sizeof entry);
  judge(&entry);
  return {entry.value, entry.status};
}

TEST(BoardJudgement, Fans) {
  // 499, 500 and 501 surround the threshold: below it the fan fails, above it the fan is OK, and
  // the threshold itself gives two empty texts.
  const struct {
    uint32_t raw;
    Judged expected;
  } cases[] = {{3000, {"3000", "OK"}}, {501, {"501", "OK"}}, {500, {"", ""}}, {499, {"499", "Fail"}},
               {0, {"0", "Fail"}},     {0xFFFFFFFF, {"N/A", "N/A"}}};
  for (const auto& c : cases) EXPECT_EQ(Judge([&](BoardSensorEntry* e) { JudgeFan(c.raw, e); }), c.expected) << c.raw;
}

TEST(BoardJudgement, Temperatures) {
  // 7500 and 7501 both print as 75.0 but differ in status, because temperatures are judged on the
  // unrounded number. Voltages are judged on the printed text instead.
  const struct {
    uint32_t raw;
    bool external;
    Judged expected;
  } cases[] = {
      {4510, false, {"45.1", "OK"}},  {7500, false, {"75.0", ""}},    {7501, false, {"75.0", "Fail"}},
      {0, false, {"0.0", "Fail"}},    {9000, false, {"90.0", "Fail"}}, {2950, true, {"29.5", "OK"}},
      {8000, true, {"80.0", ""}},     {0, true, {"N/A", "N/A"}},       {30000, true, {"N/A", "N/A"}},
      {29999, true, {"300.0", ""}},  // 299.99 degrees, printed rounded
  };
  for (const auto& c : cases)
    EXPECT_EQ(Judge([&](BoardSensorEntry* e) { JudgeTemperature(c.raw, c.external, e); }), c.expected)
        << c.raw << (c.external ? " external" : "");
}

TEST(BoardJudgement, VoltagesAndPower) {
  // 900, 1980, 2970 and 13200 sit exactly on a limit and fail, since both limits are exclusive.
  // 1096 lies below 1.1 V but is rounded to 1.10 before it is judged, so it fails as well, while
  // 1094 becomes 1.09 and passes.
  const struct {
    uint32_t raw;
    int entry;
    Judged expected;
  } cases[] = {
      {1002, 7, {"1.00", "OK"}},   {1096, 7, {"1.10", "Fail"}},  {1094, 7, {"1.09", "OK"}},
      {900, 7, {"0.90", "Fail"}},  {1801, 8, {"1.80", "OK"}},    {1980, 8, {"1.98", "Fail"}},
      {3296, 9, {"3.30", "OK"}},   {2970, 9, {"2.97", "Fail"}},  {12040, 10, {"12.04", "OK"}},
      {13200, 10, {"13.20", "Fail"}}, {10810, 10, {"10.81", "OK"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Judge([&](BoardSensorEntry* e) { JudgeVoltage(c.raw, c.entry, e); }), c.expected) << c.raw;
  EXPECT_EQ(Judge([](BoardSensorEntry* e) { JudgePower(1, e); }), (Judged{"1", "OK"}));
  EXPECT_EQ(Judge([](BoardSensorEntry* e) { JudgePower(0, e); }), (Judged{"0", "Fail"}));
}

class Board : public enclosure_test::EnclosureTest {
 protected:
  // Controller 0, enclosure 1, sub-address 3: the same board that SetBoard(1, ...) and
  // BoardFaults(1) address.
  static void Update() { UpdateBoardFaults(0, 1, 3); }
  // Writes fault register 80 directly, to see whether the next evaluation writes it again.
  static void PresetFanFault(int value) { ASSERT_EQ(WriteBoardRegister(0, 1, 3, 80, value), 0); }
};

TEST_F(Board, FirstEvaluationOnlyStores) {
  SetBoard(1, 16, 100);  // fan 1 already failing
  // The 1 serves as a marker: if the first evaluation wrote its fault registers, it would be
  // overwritten.
  PresetFanFault(1);
  Update();
  EXPECT_EQ(BoardFaults(1), "1 0 0 0 0 0") << "no register written on the first evaluation";
  ASSERT_NE(GetBoardStatusSlot(0, 1), nullptr);
  EXPECT_STREQ(GetBoardStatusSlot(0, 1)->sensors[0].name, "Fan #1");
  // The second evaluation does write. Fan 1 read Fail both times, so there was no change from OK
  // and the marker is replaced by 0.
  Update();
  EXPECT_EQ(BoardFaults(1), "0 0 0 0 0 0") << "a fan failing from the start never sets the fan fault";
}

TEST_F(Board, LatchesFollowChangesFromOk) {
  // Stores the baseline in which the sensors read OK. Without it the first step would be the
  // evaluation that only stores.
  Update();
  // The steps build on one another, so their order matters: each starts from the readings and
  // latches the one before it left. In the expected text the first four numbers stand for fan,
  // temperature, power and voltage faults, the fifth for any fault and the sixth for a sensor
  // fault.
  struct Step {
    int reg;
    long value;
    const char* faults;
  } steps[] = {
      {16, 3000, "0 0 0 0 0 0"},       // all fine
      {17, 100, "1 0 0 0 1 1"},        // fan 2 OK -> Fail latches
      {17, 200, "1 0 0 0 1 1"},        // stays latched while it reads Fail
      {17, 2900, "0 0 0 0 0 0"},       // OK again: cleared
      {17, 100, "1 0 0 0 1 1"},        //
      {17, 0xFFFFFFFF, "0 0 0 0 0 0"},  // Fail -> N/A clears
      {33, 7600, "0 1 0 0 1 1"},       // board temperature too hot
      {33, 3000, "0 0 0 0 0 0"},       //
      {64, 0, "0 0 1 0 1 1"},          // redundant power lost
      {64, 1, "0 0 0 0 0 0"},          //
      {48, 1096, "0 0 0 1 1 1"},       // 1.0 V reads 1.10: a voltage fault while it reads so
      {48, 1000, "0 0 0 0 0 0"},       //
  };
  for (const Step& s : steps) {
    SetBoard(1, s.reg, s.value);
    Update();
    EXPECT_EQ(BoardFaults(1), s.faults) << "register " << s.reg << " = " << s.value;
  }
}

TEST_F(Board, APulledDiskLatchesUntilOneIsBack) {
  Update();
  uint32_t id = 0;
  // The id is looked up while the disk is still in place, and serves both to pull it and to insert
  // it again.
  ASSERT_EQ(nvlsim_find_disk("ZN000006", &id), 0);  // enclosure 1, slot 5
  ASSERT_EQ(GetBoardStatusSlot(0, 1)->disks[5].present, 1);
  ASSERT_EQ(nvlsim_pull_disk(id), 0);
  // Disk presence is taken from the server's model and not from the board, so the model has to be
  // rebuilt before the evaluation can notice the pulled disk.
  Rebuild();
  Update();
  EXPECT_EQ(GetBoardStatusSlot(0, 1)->disks[5].missing, 1);
  EXPECT_EQ(BoardFaults(1), "0 0 0 0 1 0") << "any fault, but no sensor fault";
  // Now the disk is absent in the stored snapshot as well as in the new one, so the fault can only
  // come from the latch.
  Update();
  EXPECT_EQ(BoardFaults(1), "0 0 0 0 1 0") << "still missing";
  ASSERT_EQ(nvlsim_insert_disk(id), 0);
  Rebuild();
  Update();
  EXPECT_EQ(GetBoardStatusSlot(0, 1)->disks[5].missing, 0);
  EXPECT_EQ(BoardFaults(1), "0 0 0 0 0 0");
}

TEST_F(Board, ABoardThatDoesNotAnswerGetsTheStoredStateBack) {
  Update();
  // Register 18 is fan 3. Its change from OK to Fail sets the latch that the following steps rely
  // on.
  SetBoard(1, 18, 100);
  Update();
  ASSERT_EQ(BoardFaults(1), "1 0 0 0 1 1");
  // Clears the register behind the evaluation's back, so a 1 found there later must have been
  // written by the evaluation.
  PresetFanFault(0);
  SetBoard(1, 18, 3000);  // would clear the latch if it could be read
  // One failing transaction is enough, because ReadBoardSensors gives up at the first register it
  // cannot read. The next evaluation reads the board normally again.
  ASSERT_EQ(nvlsim_fail_call("nvl_i2c_transaction", 1), 0);
  Update();
  EXPECT_EQ(BoardFaults(1), "1 0 0 0 1 1") << "written from the stored snapshot";
  Update();
  EXPECT_EQ(BoardFaults(1), "0 0 0 0 0 0") << "answers again";
}

TEST_F(Board, ElementsOfTheReadings) {
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* parent = doc.NewElement("enclosure");
  // Linked into the document before use, so the document frees the element together with its
  // children.
  doc.InsertEndChild(parent);
  AddBoardSensorElements(0, 1, 3, parent);
  std::vector<std::string> rows;
  for (const tinyxml2::XMLElement* e = parent->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
    // A row has the form kind:name=value/status, so "N/A/N/A" below is a value of N/A followed by
    // a status of N/A.
    rows.push_back(std::string(e->Name()) + ":" + views_test::ChildText(e, "name") + "=" +
                   views_test::ChildText(e, "value") + "/" + views_test::ChildText(e, "status"));
    EXPECT_EQ(views_test::ChildNames(e), (std::vector<std::string>{"name", "value", "status"}));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "fan:Fan #1=3100/OK", "fan:Fan #2=3050/OK", "fan:Fan #3=2990/OK",
                      "temperature:Chip Temperature=45.1/OK", "temperature:Board Temperature=38.2/OK",
                      "temperature:External Temperature #1=29.5/OK", "temperature:External Temperature #2=N/A/N/A",
                      "voltage:1.0V Monitor=1.00/OK", "voltage:1.8V Monitor=1.80/OK", "voltage:3.3V Monitor=3.30/OK",
                      "voltage:12V Monitor=12.04/OK", "power:Redundant power=1/OK"}));
}

TEST_F(Board, NoTableNoEvaluation) {
  FreeEnclosureStores();
  // The marker again: with the table gone the evaluation has no slot to work on, and the 1 must
  // still be there afterwards.
  PresetFanFault(1);
  UpdateBoardFaults(0, 1, 3);
  EXPECT_EQ(BoardFaults(1), "1 0 0 0 0 0");
  EXPECT_EQ(GetBoardStatusSlot(0, 1), nullptr);
  EXPECT_EQ(GetBoardStatusSlot(0, 32), nullptr);
}

TEST(BoardSubAddress, BitNumberOfTheField) {
  EXPECT_EQ(BoardSubAddressOf(0), 0);
  EXPECT_EQ(BoardSubAddressOf(1), 0);
  EXPECT_EQ(BoardSubAddressOf(8), 3);
  // The highest bit takes 31 shifts. The argument is unsigned, so zeros move in from the left and
  // the loop ends.
  EXPECT_EQ(BoardSubAddressOf(0x80000000u), 31);
}

}  // namespace

}  // namespace zb
