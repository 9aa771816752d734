// The controller element's back-plane block written from what the simulated boards answer over
// I2C: a full board, a board without sensor or fans, no board, and a failing bus.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <string>
#include <vector>

#include "nvlio/nvlsim.h"
#include "server/views/device_tree.h"
#include "server/views/tests/views_test_support.h"

namespace zb {

using namespace views_test;
using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;
using Strings = std::vector<std::string>;

namespace {

class BackPlaneBlock : public ModelTest {
 protected:
  const char* Scenario() const override { return "backplane.json"; }
  // The "back_info" of controller `index` in its controllers collection, read back as a browser
  // would.
  const XMLElement* BackInfo(int index) {
    const XMLElement* controllers = Reparse(BuildControllersXml(&built_, 1, index), &parsed_);
    const std::string id = "con_" + std::to_string(index);
    const XMLElement* controller = Child(controllers, "controller", "id", id.c_str());
    EXPECT_NE(controller, nullptr) << Print(controllers);
    return Child(controller, "back_info");
  }
  XMLDocument built_, parsed_;
};

}  // namespace

TEST_F(BackPlaneBlock, FullBoardGivesTemperatureAndEveryFan) {
  const XMLElement* info = BackInfo(0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(ChildNames(info), (Strings{"temperature", "fancount", "fan", "fan", "fan"})) << Print(info);
  const XMLElement* temperature = Child(info, "temperature");
  EXPECT_EQ(ChildText(temperature, "name"), "Temperature #1");
  EXPECT_EQ(ChildText(temperature, "value"), "38");
  EXPECT_EQ(ChildText(info, "fancount"), "3");
  const Strings names{"fan #1", "fan #2", "fan #3"};
  const Strings speeds{"3200", "3150", "2980"};
  int i = 0;
  for (const XMLElement* fan = info->FirstChildElement("fan"); fan != nullptr; fan = fan->NextSiblingElement("fan")) {
    ASSERT_LT(i, 3);
    EXPECT_EQ(ChildText(fan, "name"), names[i]);
    EXPECT_EQ(ChildText(fan, "value"), speeds[i]);
    ++i;
  }
}

TEST_F(BackPlaneBlock, BoardWithoutSensorsAndControllerWithoutBoard) {
  // The board answers both commands with a non-zero status: no temperature, the fan count "N/A".
  const XMLElement* bare = BackInfo(1);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(ChildNames(bare), Strings{"fancount"}) << Print(bare);
  EXPECT_EQ(ChildText(bare, "fancount"), "N/A");
  // Nobody answers: the first failing call ends the block, which stays empty.
  const XMLElement* none = BackInfo(2);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->FirstChild(), nullptr) << Print(none);
}

TEST_F(BackPlaneBlock, FailingBusLeavesTheBlockEmpty) {
  // Every I2C request of the next build fails (three controllers, at most six calls each).
  ASSERT_EQ(nvlsim_fail_call("nvl_i2c_transaction", 18), 0) << nvlsim_last_error();
  const XMLElement* info = BackInfo(0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->FirstChild(), nullptr) << Print(info);
  ASSERT_EQ(nvlsim_fail_call("nvl_i2c_transaction", 0), 0);
  EXPECT_EQ(ChildText(BackInfo(0), "fancount"), "3") << "the board answers again";
}

}  // namespace zb
