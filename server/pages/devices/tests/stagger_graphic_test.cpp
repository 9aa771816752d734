// The staggered spin-up page and its funcs, the port picture, and the enclosure alarm of devman.cgi,
// against the simulated machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "nvlio/nvlsim.h"
#include "server/core/access/user_record.h"
#include "server/model/device_api.h"
#include "server/pages/arrays/tests/arrays_test_support.h"
#include "server/pages/devices/device_manager.h"
#include "server/pages/devices/port_picture.h"
#include "server/pages/devices/stagger_page.h"
#include "server/views/tests/views_test_support.h"

namespace zb {

namespace {

using arrays_test::DiskId;
using arrays_test::Hex;
using arrays_test::ShowLine;
using arrays_test::Messages;
using Doc = std::unique_ptr<PageDocument>;
using Lines = std::vector<std::string>;
using Params = std::map<std::string, std::string>;

// Reads the setting back through DeviceApi rather than from the page, so the tests see what the
// disk holds. The mask keeps the low two bits: the tests expect 2 after enabling and 1 after
// disabling.
int Spinup(uint32_t id) {
  NvlDeviceInfoV4 info;
  std::memset(&info, 0, sizeof info);
  // Must follow the memset, which would otherwise wipe the size again.
  info.size = sizeof info;
  EXPECT_EQ(DeviceApi::GetDeviceInfoV4(0, id, &info), 0);
  return info.disk.spinup & 3;
}

class StaggerTest : public views_test::ModelTest {
 protected:
  const char* Scenario() const override { return "array-states.json"; }
  void SetUp() override {
    Reload();
    ModelTest::SetUp();
  }
  // Calls the page function directly and hands its document to the caller as a Doc, which frees
  // it. The device right is the default, so a test passes rights only where they matter.
  Doc Stagger(const Params& params, uint32_t rights = DeviceRights) {
    auto request = arrays_test::Request(params);
    SessionInfo session = arrays_test::Session(rights);
    return Doc(ManageStagger(arrays_test::Handler(), request.get(), &session));
  }
};

TEST_F(StaggerTest, PageListsTheControllersSataDisksOnly) {
  Doc doc = Stagger({});
  EXPECT_STREQ(doc->root->Attribute("title"), "Stagger Management");
  const tinyxml2::XMLElement* raid = arrays_test::At(doc.get(), "nvl_raid");
  ASSERT_NE(raid, nullptr);
  // The fallback 9 differs from both expected values, 0 and -1, so a missing attribute fails the
  // test instead of passing as a default.
  EXPECT_EQ(raid->IntAttribute("active_ctl", 9), 0);
  EXPECT_EQ(raid->IntAttribute("active_enc", 9), -1);
  EXPECT_EQ(raid->IntAttribute("active_dev", 9), -1);
  EXPECT_NE(raid->FirstChildElement("controllers"), nullptr);
  const Lines ids = arrays_test::DiskIds(raid->FirstChildElement("disks"));
  const std::string sas = "disk_" + Hex(DiskId("ZS000027"));
  const std::string sata = "disk_" + Hex(DiskId("ZS000017"));
  // Exact counts: 0 proves the SAS disk is left out, and 1 also catches a SATA disk that is listed
  // twice.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), sas), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), sata), 1);
  EXPECT_NE(arrays_test::At(doc.get(), "adapters"), nullptr);
}

TEST_F(StaggerTest, EnableAndDisableSelectedDisks) {
  const uint32_t a = DiskId("ZS000017");
  const uint32_t b = DiskId("ZS000025");
  const uint32_t sas = DiskId("ZS000027");
  // Four names in one request: a SATA disk, a SAS disk whose value is "x" instead of "on", a name
  // without an id, and id 0. Both real disks must change, and the last two must not produce an
  // error message.
  Doc doc = Stagger({{"func", "spinupenable"}, {"spinup_disk_" + Hex(a), "on"}, {"spinup_disk_" + Hex(sas), "x"},
                     {"spinup_disk_", "on"}, {"spinup_disk_0", "on"}});
  EXPECT_EQ(Messages(doc.get()), Lines{});
  EXPECT_EQ(Spinup(a), 2);
  EXPECT_EQ(Spinup(sas), 2);
  EXPECT_NE(ShowLine("ZS000017").find("spin-up 2"), std::string::npos) << ShowLine("ZS000017");  // not listed, but a request naming it still reaches it
  // This disk was not in the request, so enabling must not spread to disks that were not named.
  EXPECT_NE(Spinup(b), 2);
  doc = Stagger({{"func", "spinupdisable"}, {"spinup_disk_" + Hex(a), "on"}});
  EXPECT_EQ(Spinup(a), 1);
  // Nothing selected: nothing sent, the page without a message.
  doc = Stagger({{"func", "spinupenable"}});
  EXPECT_EQ(Messages(doc.get()), Lines{});
  // Still 1 from the disable above: an enable without a selection must not be taken as "all
  // disks".
  EXPECT_EQ(Spinup(a), 1);
}

TEST_F(StaggerTest, ChangesNeedTheDeviceRightAndRefusalsAreShown) {
  const uint32_t a = DiskId("ZS000017");
  // Taken first, because the refused request is checked against the disk's own earlier value and
  // not against a fixed number.
  const int before = Spinup(a);
  Doc doc = Stagger({{"func", "spinupenable"}, {"spinup_disk_" + Hex(a), "on"}}, ArrayRights);
  EXPECT_EQ(Messages(doc.get()), Lines{"error: Insufficient privilege!"});
  EXPECT_EQ(Spinup(a), before);
  // Viewing needs no right.
  doc = Stagger({}, ArrayRights);
  EXPECT_EQ(Messages(doc.get()), Lines{});
  // A failed disk refuses the setting.
  doc = Stagger({{"func", "spinupenable"}, {"spinup_disk_" + Hex(DiskId("ZS000005")), "on"}});
  EXPECT_EQ(Messages(doc.get()), Lines{"error: Failed to change the spin-up setting of 1 disk."});
}

// The text after the model number counts: with 16 channels, "1958 Controller" gives 8 ports but
// "1958" alone gives 10. "9000 Series" follows the channels, with 4 ports for 16 and 0 for 3.
// Without controller information the same "1958 Controller" name gives 10.
TEST(PortCount, ByTheModelWordOfTheProductName) {
  struct Case {
    bool haveInfo;
    const char* name;
    int channels;
    int ports;
  } cases[] = {{true, "ZephonRAID 1958 Controller", 16, 8}, {true, "ZephonRAID 1958", 16, 10},
               {true, "ZephonRAID 9000 Series", 16, 4},     {true, "ZephonRAID 186 X", 4, 10},
               {true, "ZephonRAID 416x_1x Y", 32, 2},       {true, "ZephonRAID 9000 Series", 3, 0},
               {false, "ZephonRAID 1958 Controller", 16, 10}, {true, "ZephonBay 5805A", 32, 10}};
  for (const Case& c : cases) EXPECT_EQ(PortCountOf(c.haveInfo, c.name, c.channels), c.ports) << c.name;
}

// Inherits the scenario and setup unchanged; the separate class only gives these tests their own
// suite name.
class GraphicTest : public StaggerTest {};

TEST_F(GraphicTest, EachPortWithItsDisksAndAFailedDiskMarked) {
  auto request = arrays_test::Request({});
  // A session without any right must still get the picture.
  SessionInfo session = arrays_test::Session(0);
  Doc doc(ShowGraphic(arrays_test::Handler(), request.get(), &session));
  const tinyxml2::XMLElement* ports = arrays_test::At(doc.get(), "ports");
  ASSERT_NE(ports, nullptr);
  EXPECT_STREQ(ports->FirstChildElement("portnum")->GetText(), "10");
  std::vector<std::string> states;
  int count = 0;
  for (const tinyxml2::XMLElement* port = ports->FirstChildElement("port"); port; port = port->NextSiblingElement("port")) {
    // The increment inside the check is what counts the ports. pid starts at 1 while port_id below
    // starts at 0, hence count - 1 there.
    EXPECT_EQ(port->IntAttribute("pid"), ++count);
    int position = 0;
    for (const tinyxml2::XMLElement* disk = port->FirstChildElement("disk"); disk; disk = disk->NextSiblingElement("disk")) {
      EXPECT_EQ(std::stoi(disk->FirstChildElement("port_id")->GetText()), count - 1);
      // Disk ids restart at 0 in each port, so the first disk of port 2 is disk 0 again.
      EXPECT_EQ(std::stoi(disk->FirstChildElement("disk_id")->GetText()), position++);
      states.push_back(disk->FirstChildElement("flags")->Attribute("des"));
    }
    // Every port must carry four disk elements, including the ports without channels behind them.
    EXPECT_EQ(position, 4);
  }
  // Stops the test if ports are missing, since the indices below run up to 39: 10 ports of four
  // disks make 40 states.
  ASSERT_EQ(count, 10);
  // Channels 0 to 31 fill ports 1 to 8; the failed disk on channel 4 is at port 2, position 0.
  EXPECT_EQ(states[0], "normal");
  EXPECT_EQ(states[4], "disable") << ShowLine("ZS000005");
  // Index 18 is 4 * 4 + 2, so port 5, position 2.
  EXPECT_EQ(states[18], "disable");
  EXPECT_EQ(states[5], "normal");
  // Indices 32 to 39 are ports 9 and 10, which lie beyond the 32 channels and so show "no".
  EXPECT_EQ(states[32], "no");
  EXPECT_EQ(states[39], "no");
  EXPECT_NE(arrays_test::At(doc.get(), "adapters"), nullptr);
}

// The enclosure processor's description in `nvlsim show` (it spans lines).
std::string ProcessorText() {
  std::vector<char> out(1 << 20);
  nvlsim_show(out.data(), out.size());
  const std::string text(out.data());
  const size_t at = text.find("processor at");
  return at == std::string::npos ? "<none>" : text.substr(at, 400);
}

class AlarmTest : public views_test::ModelTest {
 protected:
  const char* Scenario() const override { return "enclosure.json"; }
  void SetUp() override {
    Reload();
    ModelTest::SetUp();
  }
  // Goes through ManageDevices, where the func parameter selects the alarm action, so request
  // parsing and the page message are tested along with the frame.
  Doc Run(const Params& params) {
    auto request = arrays_test::Request(params);
    SessionInfo session = arrays_test::Session(DeviceRights);
    return Doc(ManageDevices(arrays_test::Handler(), request.get(), &session));
  }
};

TEST_F(AlarmTest, TheFrameReachesTheEnclosureProcessor) {
  // The alarm is on at the start, as the next test shows, so switching it off first proves that
  // the frame changed something.
  Doc doc = Run({{"func", "setvz2960"}, {"ControlId", "ctl_0"}, {"EnclosureId", "0"}, {"alarm", "0"}});
  EXPECT_EQ(Messages(doc.get()), Lines{"info: Alarm has been set successfully."});
  EXPECT_NE(ProcessorText().find("alarm off"), std::string::npos) << ProcessorText();
  doc = Run({{"func", "setvz2960"}, {"ControlId", "ctl_0"}, {"EnclosureId", "0"}, {"alarm", "1"}});
  EXPECT_EQ(Messages(doc.get()), Lines{"info: Alarm has been set successfully."});
  EXPECT_NE(ProcessorText().find("alarm on"), std::string::npos) << ProcessorText();
  // Any text other than "1" turns it off.
  Run({{"func", "setvz2960"}, {"ControlId", "ctl_0"}, {"EnclosureId", "0"}, {"alarm", "yes"}});
  EXPECT_NE(ProcessorText().find("alarm off"), std::string::npos);
}

TEST_F(AlarmTest, NoEnclosureOrBadNumbers) {
  // An enclosure that does not answer: nothing sent, no message.
  Doc doc = Run({{"func", "setvz2960"}, {"ControlId", "ctl_0"}, {"EnclosureId", "5"}, {"alarm", "0"}});
  EXPECT_EQ(Messages(doc.get()), Lines{});
  // Enclosure 0 keeps its alarm, so the request was not redirected to it.
  EXPECT_NE(ProcessorText().find("alarm on"), std::string::npos);
  // A number that is no number, out of range or left out names its field; never controller or
  // enclosure 0.
  const struct {
    Params fields;
    // Only the start of the text after "Failed to set Alarm."; the message may go on after it.
    const char* reason;
  } cases[] = {
      {{{"ControlId", "ctl_0"}, {"EnclosureId", "300"}}, "Invalid EnclosureId '300': a whole number from 0 to 255"},
      {{{"ControlId", "ctl_0"}, {"EnclosureId", "x"}}, "Invalid EnclosureId 'x'"},
      {{{"ControlId", "ctl_0"}}, "Invalid EnclosureId ''"},
      {{{"ControlId", "ctl_1ff"}, {"EnclosureId", "0"}}, "Invalid ControlId 'ctl_1ff'"},
      {{{"ControlId", "ctl_zz"}, {"EnclosureId", "0"}}, "Invalid ControlId 'ctl_zz'"},
      {{{"ControlId", "ctl_"}, {"EnclosureId", "0"}}, "Invalid ControlId 'ctl_'"},
      {{{"ControlId", "abc"}, {"EnclosureId", "0"}}, "Invalid ControlId 'abc'"},
      {{{"EnclosureId", "0"}}, "Invalid ControlId ''"},
  };
  for (const auto& c : cases) {
    Params params = c.fields;
    params["func"] = "setvz2960";
    // Asks for "off" while the alarm is on, so a request that wrongly got through would show in
    // the last check of this test.
    params["alarm"] = "0";
    doc = Run(params);
    const Lines messages = Messages(doc.get());
    // An assertion, because messages[0] is read next.
    ASSERT_EQ(messages.size(), 1u) << c.reason;
    // rfind with position 0 tests only for a prefix.
    EXPECT_EQ(messages[0].rfind("error: Failed to set Alarm. " + std::string(c.reason), 0), 0u) << messages[0];
  }
  EXPECT_NE(ProcessorText().find("alarm on"), std::string::npos);
}

}  // namespace

}  // namespace zb
