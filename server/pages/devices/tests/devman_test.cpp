// devman.cgi against the simulated machine: each func's effect read back from the machine, the
// message on the array page, the rights test and the range checks of ids and numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "nvlio/nvlsim.h"
#include "server/core/access/user_record.h"
#include "server/model/device_api.h"
#include "server/model/raid_system.h"
#include "server/pages/arrays/tests/arrays_test_support.h"
#include "server/pages/devices/controller_actions.h"
#include "server/pages/devices/device_manager.h"
#include "server/pages/devices/request_numbers.h"
#include "server/views/tests/views_test_support.h"

namespace zb {

namespace {

using arrays_test::DiskId;
using arrays_test::Show;
using arrays_test::ShowLine;
using arrays_test::Messages;
using Doc = std::unique_ptr<PageDocument>;
using Lines = std::vector<std::string>;

// Writes the id in lower-case hexadecimal without leading zeros: 0x1a becomes "disk_1a". The
// longest text is 5 + 8 characters and the terminator, well within the 24.
std::string DevId(uint32_t id) {
  char text[24];
  std::snprintf(text, sizeof text, "disk_%x", id);
  return text;
}

// Reads the disk through the device interface instead of the page, so a test sees what the machine
// holds. A failed read is recorded as a test failure, and the structure is returned all the same.
NvlDeviceInfoV4 Info(uint32_t id) {
  NvlDeviceInfoV4 info;
  std::memset(&info, 0, sizeof info);
  info.size = sizeof info;
  EXPECT_EQ(DeviceApi::GetDeviceInfoV4(0, id, &info), 0);
  return info;
}

// Reads one named parameter back through the library. The copy stops one byte short of the field,
// so the zero left by memset ends even a name that is too long.
int Parameter(const char* name) {
  NvlControllerParameter p;
  std::memset(&p, 0, sizeof p);
  std::strncpy(p.name, name, sizeof p.name - 1);
  p.state = 1;
  EXPECT_EQ(nvl_get_parameter(&p), 0) << name;
  return p.value;
}

// Each test starts with Reload, since the tests change the machine: they flip switches, unplug a
// disk and write parameters. Run sends one request through ManageDevices; its default rights hold
// the device right, and the rights test passes others.
class DevmanTest : public views_test::ModelTest {
 protected:
  const char* Scenario() const override { return "array-states.json"; }
  void SetUp() override {
    Reload();
    ModelTest::SetUp();
  }
  Doc Run(const std::map<std::string, std::string>& params, uint32_t rights = DeviceRights) {
    auto request = arrays_test::Request(params);
    SessionInfo session = arrays_test::Session(rights);
    Doc doc(ManageDevices(arrays_test::Handler(), request.get(), &session));
    EXPECT_NE(doc, nullptr);
    return doc;
  }
};

constexpr const char* kFree = "ZS000017";    // an expansion target: no array of its own
constexpr const char* kLegacy = "ZS000026";  // a disk that no array uses
constexpr const char* kMember = "ZS000001";  // a member of Normal_R1

// Sends each func twice: the first request must invert the feature bit and the second must bring
// it back, so each case leaves the disk as it found it.
TEST_F(DevmanTest, DiskSwitchesToggleTheNamedFeature) {
  const uint32_t id = DiskId(kFree);
  struct Case {
    const char* func;
    uint8_t onBit;
  } cases[] = {{"ChangeReadAhead", NVL_FEAT_READ_AHEAD_ON},
               {"ChangeWriteCache", NVL_FEAT_WRITE_CACHE_ON},
               {"ChangeTCQ", NVL_FEAT_TCQ_ON},
               {"ChangeNCQ", NVL_FEAT_NCQ_ON}};
  for (const Case& c : cases) {
    const bool before = (Info(id).disk.features & c.onBit) != 0;
    Doc doc = Run({{"func", c.func}, {"devid", DevId(id)}});
    EXPECT_EQ(Messages(doc.get()), Lines{}) << c.func;
    EXPECT_EQ((Info(id).disk.features & c.onBit) != 0, !before) << c.func;
    doc = Run({{"func", c.func}, {"devid", DevId(id)}});
    EXPECT_EQ((Info(id).disk.features & c.onBit) != 0, before) << c.func;
  }
  // nvlsim show names the switches: the disk starts with write cache on and the others off.
  Run({{"func", "ChangeWriteCache"}, {"devid", DevId(id)}});
  Run({{"func", "ChangeNCQ"}, {"devid", DevId(id)}});
  // The loop has restored all four switches, so one more toggle each takes write cache from on to
  // off and NCQ from off to on, while read-ahead and TCQ stay off.
  EXPECT_NE(ShowLine(kFree).find("write-cache off, read-ahead off, tcq off, ncq on, spin-up 0"), std::string::npos)
      << ShowLine(kFree);
}

TEST_F(DevmanTest, ASwitchTheDiskLacksShowsTheModelText) {
  // An unknown disk fails in the model; its text is the message.
  Doc doc = Run({{"func", "ChangeWriteCache"}, {"devid", "disk_7777"}});
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  EXPECT_EQ(Messages(doc.get())[0], "error: " + RaidSystem::GetInstance()->GetResultText());
  // Rules out an empty text, which could also satisfy the comparison above.
  EXPECT_NE(Messages(doc.get())[0], "error: ");
}

TEST_F(DevmanTest, LocateLightOnAndOff) {
  const uint32_t id = DiskId(kFree);
  Doc doc = Run({{"func", "LEDOn"}, {"devid", DevId(id)}});
  EXPECT_EQ(Messages(doc.get()), Lines{});
  EXPECT_NE(ShowLine(kFree).find("locate-led"), std::string::npos) << ShowLine(kFree);
  doc = Run({{"func", "LEDOff"}, {"devid", DevId(id)}});
  EXPECT_EQ(Messages(doc.get()), Lines{});
  EXPECT_EQ(ShowLine(kFree).find("locate-led"), std::string::npos) << ShowLine(kFree);
  // A disk the driver does not know: the failure is shown, not swallowed.
  doc = Run({{"func", "LEDOn"}, {"devid", "disk_7777"}});
  EXPECT_EQ(Messages(doc.get()), Lines{"error: Failed to turn the locate light on."});
}

// Each text fails in its own way: no parameter at all (the empty entry), the excluded ids 0 and
// ffffffff, no underscore, a character that is not hexadecimal, and ten digits where eight are the
// limit. They are passed over without a message.
TEST_F(DevmanTest, InvalidIdsDoNothing) {
  const uint32_t id = DiskId(kFree);
  const uint8_t before = Info(id).disk.features;
  for (const char* devid : {"", "disk_0", "disk_ffffffff", "disk", "disk_1g", "disk_1000000011"}) {
    std::map<std::string, std::string> params = {{"func", "ChangeWriteCache"}};
    if (*devid != '\0') params["devid"] = devid;
    Doc doc = Run(params);
    EXPECT_EQ(Messages(doc.get()), Lines{}) << devid;
  }
  // "disk_1000000011" is not read as its low 32 bits (0x11).
  EXPECT_EQ(Info(id).disk.features, before);
}

// A member of an array must be refused and stay in place; a disk that no array uses is taken out
// without a message.
TEST_F(DevmanTest, UnplugAFreeDiskAndRefuseAMember) {
  Doc doc = Run({{"func", "UnplugDisk"}, {"devid", DevId(DiskId(kMember))}});
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  EXPECT_EQ(Messages(doc.get())[0].rfind("error: ", 0), 0u);
  EXPECT_EQ(ShowLine(kMember).find("removed"), std::string::npos) << ShowLine(kMember);

  doc = Run({{"func", "UnplugDisk"}, {"devid", DevId(DiskId(kLegacy))}});
  EXPECT_EQ(Messages(doc.get()), Lines{});
  EXPECT_NE(ShowLine(kLegacy).find("[removed"), std::string::npos) << ShowLine(kLegacy);
}

// The values sit on both sides of each edge: 12 gives 0 and 13 gives 25, 37 and 38 part 25 from
// 50, 67 and 68 part 50 from 75, 87 and 88 part 75 from 100. The edge at 67 is not halfway between
// its steps. 4294967340 is 2^32 + 44: cut to 32 bits it would pass as 44.
TEST_F(DevmanTest, RebuildPriorityInFiveSteps) {
  struct Case {
    const char* value;
    int written;  // -1: refused, the parameter keeps its value
  } cases[] = {{"0", 0},  {"12", 0},  {"13", 25},   {"37", 25},  {"38", 50}, {"67", 50},
               {"68", 75}, {"87", 75}, {"88", 100}, {"100", 100}, {"300", -1}, {"-5", -1},
               {"abc", -1}, {"", -1},  {"4294967340", -1}};
  for (const Case& c : cases) {
    // Back to 50 before each case, so that a refused value shows as an unchanged parameter.
    Run({{"func", "SetRebuildPriority"}, {"RebuildPriority", "50"}, {"conid", "0"}});
    ASSERT_EQ(Parameter("Rebuild Priority"), 50);
    Doc doc = Run({{"func", "SetRebuildPriority"}, {"RebuildPriority", c.value}, {"conid", "0"}});
    if (c.written < 0) {
      EXPECT_EQ(Messages(doc.get()),
                Lines{"error: Failed to change Rebuild Priority. Invalid RebuildPriority '" + std::string(c.value) +
                      "': a whole number from 0 to 100 is allowed."})
          << c.value;
      EXPECT_EQ(Parameter("Rebuild Priority"), 50) << c.value;
    } else {
      EXPECT_EQ(Messages(doc.get()), Lines{}) << c.value;
      EXPECT_EQ(Parameter("Rebuild Priority"), c.written) << c.value;
    }
  }
  // A controller that does not exist.
  Doc absent = Run({{"func", "SetRebuildPriority"}, {"RebuildPriority", "88"}, {"conid", "7"}});
  // 7 is within the allowed range, so the number itself is accepted and the message carries no
  // reason about conid.
  EXPECT_EQ(Messages(absent.get()), Lines{"error: Failed to change Rebuild Priority."});
  // A controller number that is no number, or none at all: never controller 0.
  for (const char* conid : std::initializer_list<const char*>{"x", "300", "", "1x", nullptr}) {
    std::map<std::string, std::string> params{{"func", "SetRebuildPriority"}, {"RebuildPriority", "88"}};
    // nullptr leaves the field out; the message then quotes an empty value, the same as for an
    // empty field.
    if (conid != nullptr) params["conid"] = conid;
    Doc doc = Run(params);
    EXPECT_EQ(Messages(doc.get()), Lines{"error: Failed to change Rebuild Priority. Invalid conid '" +
                                         std::string(conid != nullptr ? conid : "") +
                                         "': a whole number from 0 to 255 is allowed."})
        << (conid != nullptr ? conid : "(none)");
  }
  // Still the 50 of the last refused case: none of these requests changed it.
  EXPECT_EQ(Parameter("Rebuild Priority"), 50);
  EXPECT_NE(ShowLine("parameters:").find("\"Rebuild Priority\"=50"), std::string::npos);
}

// The field counts by being there: a request without it switches the setting off, just as a
// browser leaves an unticked box out of the form. The controller number is needed either way.
TEST_F(DevmanTest, AutoRebuildFollowsThePresenceOfItsField) {
  Doc doc = Run({{"func", "SetAutorebuild"}, {"autorebuild", "on"}, {"conid", "0"}});
  EXPECT_EQ(Messages(doc.get()), Lines{"info: Auto Rebuild has been changed."});
  EXPECT_EQ(Parameter("Auto Rebuild"), 1);
  doc = Run({{"func", "SetAutorebuild"}, {"conid", "0"}});
  EXPECT_EQ(Messages(doc.get()), Lines{"info: Auto Rebuild has been changed."});
  EXPECT_EQ(Parameter("Auto Rebuild"), 0);
  EXPECT_NE(ShowLine("parameters:").find("\"Auto Rebuild\"=0"), std::string::npos);
  // Without a controller number nothing changes.
  doc = Run({{"func", "SetAutorebuild"}, {"autorebuild", "on"}});
  EXPECT_EQ(Messages(doc.get()),
            Lines{"error: Failed to change Auto Rebuild. Invalid conid '': a whole number from 0 to 255 is allowed."});
  EXPECT_EQ(Parameter("Auto Rebuild"), 0);
}

// The session holds only ArrayRights, so the func is refused and the light stays off; a request
// without a func still gets the page with its disks.
TEST_F(DevmanTest, RightsAreTestedBeforeAnything) {
  const uint32_t id = DiskId(kFree);
  Doc doc = Run({{"func", "LEDOn"}, {"devid", DevId(id)}}, ArrayRights);
  EXPECT_EQ(Messages(doc.get()), Lines{"error: Insufficient privilege!"});
  EXPECT_EQ(ShowLine(kFree).find("locate-led"), std::string::npos);
  doc = Run({}, ArrayRights);
  EXPECT_EQ(Messages(doc.get()), Lines{});
  EXPECT_NE(arrays_test::At(doc.get(), "nvl_raid/disks"), nullptr);
}

TEST_F(DevmanTest, RefreshAndUnknownFuncsAnswerThePage) {
  // UpgradeFirmware answers the settings page (firmware_update_test.cpp).
  for (const char* func : {"ChkRfresh", "Nonsense", "Rescan"}) {
    Doc doc = Run({{"func", func}});
    EXPECT_EQ(Messages(doc.get()), Lines{}) << func;
    EXPECT_NE(arrays_test::At(doc.get(), "nvl_raid/disks"), nullptr) << func;
  }
}

// Only the text after the last underscore counts, so "arr_1_ff" is 0xff. "disk_FFFFFFFF" is read
// as it stands; ruling out that id is left to the callers.
TEST(RequestNumbers, IdsAndDecimalsAreRangeChecked) {
  struct IdCase {
    const char* text;
    uint32_t id;
  } ids[] = {{"disk_1a", 0x1a}, {"arr_1_ff", 0xff}, {"disk_FFFFFFFF", 0xFFFFFFFFu}, {"disk_", 0},
             {"disk", 0},       {"disk_1g", 0},     {"disk_100000000", 0},          {"disk_-1", 0}};
  for (const IdCase& c : ids) EXPECT_EQ(ParseDeviceId(c.text), c.id) << c.text;
  // -7 lies outside 0 to 100, so a refused text that still wrote a result would be seen.
  int value = -7;
  EXPECT_TRUE(ParseBoundedDecimal("100", 0, 100, &value));
  EXPECT_EQ(value, 100);
  for (const char* text : {"101", "300", "-1", " 5", "5 ", "", "1e2", "9999999999"}) {
    value = -7;
    EXPECT_FALSE(ParseBoundedDecimal(text, 0, 100, &value)) << text;
    EXPECT_EQ(value, -7);
  }
  EXPECT_EQ(RebuildPriorityStepOf(12), 0);
  EXPECT_EQ(RebuildPriorityStepOf(13), 25);
}

}  // namespace

}  // namespace zb
