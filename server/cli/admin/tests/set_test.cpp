// "set": controller parameters with their steps and messages, the parameter table, disk settings
// (queueing and caches, support bits, S.M.A.R.T.), array names and cache policies, read back from
// the simulated controller.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/cli/admin/cli_set_command.h"
#include "server/cli/tests/cli_sim_fixture.h"
#include "server/core/access/user_record.h"
#include "server/core/runtime/server_settings.h"

namespace zb {

namespace {

using cli_test::CliSimTest;
using cli_test::Reply;
using model_test::ArraySpec;

// RAID 5 offers no write back (policies none and write through); RAID 1 every policy.
const std::string kCaps = cli_test::CapsWithRaid0And1(", {\"level\": \"RAID 5\", \"max_members\": 8, \"cache\": 3}");

// Parameters besides the built-in ones: staggered spin-up with its two values, and a few switches.
const char* kParameters =
    "\"parameters\": {\"Staggered spinup\": {\"value\": 0, \"max\": 1}, "
    "\"Number of drives per spinup\": {\"value\": 2}, \"Delay between spinup (seconds)\": {\"value\": 3}, "
    "\"NCQ\": {\"value\": 1, \"max\": 1}, \"SGPIO\": {\"value\": 0, \"max\": 1}, "
    "\"Rebuild Priority\": {\"value\": 50, \"max\": 255}, "
    "\"Spindown Idle Disk (minutes)\": {\"value\": 0, \"max\": 255}}, ";

// Each test gets a freshly loaded machine from SetUp, changes it through Run with a whole command
// line, and then reads the result back by a second way: Parameter for controller parameters, Info
// for disks and arrays. The reply text alone is therefore not taken as proof that the setting
// arrived. Within one test the lines run on the same machine, so later expectations build on
// earlier lines.
class SetTest : public CliSimTest {
 protected:
  // Six disks: 1/1 and 1/2 form RAID 1 "Data", 1/3 to 1/5 RAID 5 "Five", 1/6 is free. Every disk
  // supports read ahead, write cache and NCQ (NCQ on) but not TCQ.
  void LoadMachine() {
    // The member lists count disks from 0, so "[0,1]" is 1/1 and 1/2, and "[2,3,4]" is 1/3 to 1/5.
    // The order of the two specs gives the array ids that the tests type: 1 is "Data" and 2 is
    // "Five".
    std::string text = PortScenario(6, {ArraySpec{"RAID 1", "Data", "[0,1]", 0, ""}, ArraySpec{"RAID 5", "Five", "[2,3,4]", 0, ""}},
                                    kCaps, "\"features\": 197");
    const std::string anchor = "\"recovery_area\": false, ";
    // The anchor is put back in front of the parameters, so the scenario loses nothing, and
    // kParameters ends with a comma and a space so that the next member can follow. If the anchor
    // text were absent, find would give npos and replace would throw std::out_of_range instead of
    // loading a machine without the parameters.
    text.replace(text.find(anchor), anchor.size(), anchor + kParameters);
    Load(text);
  }
  void SetUp() override {
    CliSimTest::SetUp();
    LoadMachine();
  }
  // Asks for a parameter by its full name, not by the two-letter word of the command. The record
  // is zeroed first, and snprintf cuts a long name to fit and still terminates it. A failed read
  // gives -1, which no case here expects, so a misspelled name can't pass for a value of 0.
  static int Parameter(const char* name) {
    NvlControllerParameter p;
    std::memset(&p, 0, sizeof p);
    std::snprintf(p.name, sizeof p.name, "%s", name);
    if (nvl_get_parameter(&p) != 0) return -1;
    return p.value;
  }
};

// SD is rounded up to a step and answers a message when the step differs from the typed number: 45
// becomes 60 and says so, while 120 is a step already and stays silent. SD=0 turns the timer off
// with a message of its own. DS is held between 1 and 4 without a word, so 0 becomes 1 and 9
// becomes 4.
TEST_F(SetTest, ParameterValuesFollowTheirSteps) {
  const std::string raised = "Message: System set the SD(Spindown Idle Disk) => ";
  struct {
    const char* line;
    const char* name;
    int value;
    std::string text;
  } cases[] = {
      {"set SD=200", "Spindown Idle Disk (minutes)", 240, raised + "240.\n"},
      {"set SD=240", "Spindown Idle Disk (minutes)", 240, ""},
      {"set SD=0", "Spindown Idle Disk (minutes)", 0, "Message: System disable the SD(Spindown Idle Disk).\n"},
      {"set SD=5", "Spindown Idle Disk (minutes)", 10, raised + "10.\n"},
      {"set SD=45", "Spindown Idle Disk (minutes)", 60, raised + "60.\n"},
      {"set sd=120", "Spindown Idle Disk (minutes)", 120, ""},
      {"set DS=9", "Delay between spinup (seconds)", 4, ""},
      {"set DS=0", "Delay between spinup (seconds)", 1, ""},
      {"set DS=255", "Delay between spinup (seconds)", 4, ""},
      {"set DS=3", "Delay between spinup (seconds)", 3, ""},
      {"set RP=75", "Rebuild Priority", 75, ""},
      {"set RP=100", "Rebuild Priority", 100, ""},
      {"set ND=4", "Number of drives per spinup", 4, ""},
      {"set AR=n", "Auto Rebuild", 0, ""},
      {"set ar=y", "Auto Rebuild", 1, ""},
      {"set AR=n", "Auto Rebuild", 0, ""},
      {"set [AR]=y", "Auto Rebuild", 1, ""},
      {"set AR=Y", "Auto Rebuild", 1, ""},
      {"set AR=No", "Auto Rebuild", 0, ""},
      {"set ar=yes", "Auto Rebuild", 1, ""},
      {"set CE=y", "Continue Rebuilding on Error", 1, ""},
      {"set NC=n", "NCQ", 0, ""},
      {"set SG=y SS=y", "Staggered spinup", 1, ""},
  };
  // The rows run in order on one machine, so a switch is turned off in one row and on again in a
  // later one. An empty text means that the command must print nothing at all.
  for (const auto& c : cases) {
    const Reply reply = Run(c.line);
    EXPECT_EQ(reply.result, 0) << c.line;
    EXPECT_EQ(reply.text, c.text) << c.line;
    EXPECT_EQ(Parameter(c.name), c.value) << c.line;
  }
  // The last row sets two parameters but names only the staggered spin-up, so the other half of
  // that line is checked here.
  EXPECT_EQ(Parameter("SGPIO"), 1);
}

TEST_F(SetTest, BadValuesAnswerAnErrorAndChangeNothing) {
  // Known starting values for the checks at the end of the test. SD=30 is a step itself and is
  // stored unrounded. The line must succeed, because otherwise those checks would compare against
  // the loaded values.
  ASSERT_EQ(Run("set RP=50 ND=2 DS=2 SD=30 AR=n").result, 0);
  struct {
    const char* line;
    std::string text;
  } cases[] = {
      {"set RP=300", "ERROR: Param (RP) must be a number from 0 to 100!\n"},
      {"set RP=abc", "ERROR: Param (RP) must be a number from 0 to 100!\n"},
      {"set RP=-1", "ERROR: Param (RP) must be a number from 0 to 100!\n"},
      {"set RP=", "ERROR: Param (RP) must be a number from 0 to 100!\n"},
      {"set RP=7x", "ERROR: Param (RP) must be a number from 0 to 100!\n"},
      {"set ND=256", "ERROR: Param (ND) must be a number from 0 to 255!\n"},
      {"set DS=256", "ERROR: Param (DS) must be a number from 0 to 255!\n"},
      {"set SD=300", "ERROR: Param (SD) must be a number from 0 to 240!\n"},
      {"set SD=-5", "ERROR: Param (SD) must be a number from 0 to 240!\n"},
      {"set AR=1", "ERROR: Param (AR) must be y or n!\n"},
      {"set AR=x", "ERROR: Param (AR) must be y or n!\n"},
      {"set BP=off", "ERROR: Param (BP) must be y or n!\n"},
      {"set AR", "ERROR: Param (AR) is need!\n"},
      {"set foo=1", "ERROR: Unknown param foo=1 of set! Allowed: AR, CE, AA, RP, SS, ND, DS, IT, SE, SB, NC, SG, SD or BP, each with =value\n"},
      {"set RPX=75", "ERROR: Unknown param RPX=75 of set! Allowed: AR, CE, AA, RP, SS, ND, DS, IT, SE, SB, NC, SG, SD or BP, each with =value\n"},
      {"set AR=y AR=n", "ERROR: Repeated word AR=n of set! Each word is allowed once.\n"},
      {"set AR=y RP=300", "ERROR: Param (RP) must be a number from 0 to 100!\n"},  // AR stays off
      {"set 1/6 wc=1", "ERROR: Param (wc) must be y or n!\n"},
      {"set 1/6", "ERROR: Invaild param!\n"},
      {"set 1 size=9", "ERROR: Unknown word size=9 of set! Allowed: name={name} and cp=[wt|wb|none]\n"},
  };
  // The limits belong to the command, not to the parameter: RP stops at 100 although the scenario
  // gives that parameter a maximum of 255. DS=256 is refused, while DS=255 is accepted elsewhere
  // and lowered to 4.
  for (const auto& c : cases) {
    const Reply reply = Run(c.line);
    EXPECT_EQ(reply.result, -1) << c.line;
    EXPECT_EQ(reply.text, c.text) << c.line;
  }
  // Read once after all the refused lines. Auto Rebuild is the telling one: "AR=y RP=300" has a
  // good first word, and the 0 below shows that the whole line is checked before anything is set.
  EXPECT_EQ(Parameter("Rebuild Priority"), 50);
  EXPECT_EQ(Parameter("Number of drives per spinup"), 2);
  EXPECT_EQ(Parameter("Delay between spinup (seconds)"), 2);
  EXPECT_EQ(Parameter("Spindown Idle Disk (minutes)"), 30);
  EXPECT_EQ(Parameter("Auto Rebuild"), 0);
}

// AA and BP act on the same alarm state: AA shows in the parameter and in GetAudibleAlarm, and BP
// is then seen through GetAudibleAlarm too. The alarm is switched on before BP=N, so the following
// 0 is a real change. Upper case N and the bracketed lower case [bp] are both accepted.
TEST_F(SetTest, AlarmAndBeeperFollowTheLowerCaseY) {
  ASSERT_EQ(Run("set AA=n").result, 0);
  EXPECT_EQ(Parameter("Audible Alarm"), 0);
  EXPECT_EQ(GetAudibleAlarm(nullptr), 0);
  ASSERT_EQ(Run("set AA=y").result, 0);
  EXPECT_EQ(Parameter("Audible Alarm"), 1);
  ASSERT_EQ(Run("set BP=N").result, 0);
  EXPECT_EQ(GetAudibleAlarm(nullptr), 0);
  ASSERT_EQ(Run("set [bp]=y").result, 0);
  EXPECT_EQ(GetAudibleAlarm(nullptr), 1);
}

TEST_F(SetTest, TheTableShowsWhatTheDriverReports) {
  const std::string rule = kCliRule;
  // Builds one table row the way the command must print it, with the label padded to 40 columns
  // and the value directly after it.
  auto line = [](const char* label, const std::string& value) {
    char text[128];
    std::snprintf(text, sizeof text, "%-40s%s\n", label, value.c_str());
    return std::string(text);
  };
  const std::string head = rule + "\t\tShow the system setable parameters.\n" + rule;
  // These rows show the machine as loaded, before any set line. The priority is printed as a word,
  // so the loaded 50 appears as "Medium".
  const std::string common = line("[AR] Auto Rebuild", "Enable") + line("[CE] Continue Rebuild On Error", "Disable") +
                             line("[AA] Audible Alarm", "Enable") + line("[RP] Rebuild Priority", "Medium");
  const std::string tail = line("[NC] NCQ", "Enable") + line("[SG] SGPIO", "Disable") +
                           line("[SD] Spindown Idle Disk (minutes)", "Disable") + line("[BP] Beeper", "Enable") + rule;
  const Reply off = Run("set");
  EXPECT_EQ(off.result, 0);
  // With staggered spin-up off, the ND and DS rows are left out, and [SS] is followed directly by
  // [NC]. The whole text is compared, so an extra row would fail here.
  EXPECT_EQ(off.text, head + common + line("[SS] Staggered spinup", "Disable") + tail);

  ASSERT_EQ(Run("set SS=y RP=90 SD=30").result, 0);
  const std::string on = Run("set").text;
  // The four rows are searched as one string, which also fixes their order and that nothing stands
  // between them. The 2 and the 3 come from kParameters.
  EXPECT_NE(on.find(line("[SS] Staggered spinup", "Enable") + line("[ND] Number of drives per spinup", "2") +
                    line("[DS] Delay between spinup (seconds)", "3") + line("[NC] NCQ", "Enable")),
            std::string::npos)
      << on;
  EXPECT_NE(on.find(line("[RP] Rebuild Priority", "Highest")), std::string::npos);
  EXPECT_NE(on.find(line("[SD] Spindown Idle Disk (minutes)", "30")), std::string::npos);

  // Both sides of each border between the names: 12 is still "Lowest" and 13 is "Low", 37 and 38
  // part "Low" from "Medium", 67 and 68 "Medium" from "High", 87 and 88 "High" from "Highest".
  struct {
    int value;
    const char* name;
  } names[] = {{0, "Lowest"}, {12, "Lowest"}, {13, "Low"}, {37, "Low"}, {38, "Medium"}, {67, "Medium"},
               {68, "High"}, {87, "High"}, {88, "Highest"}, {100, "Highest"}};
  for (const auto& n : names) {
    ASSERT_EQ(Run("set RP=" + std::to_string(n.value)).result, 0);
    EXPECT_NE(Run("set").text.find(line("[RP] Rebuild Priority", n.name)), std::string::npos) << n.value;
  }
}

TEST_F(SetTest, DiskSettingsChangeTheSupportedSwitches) {
  const uint32_t disk = Id("1/6");
  ASSERT_NE(disk, 0u);
  // TCQ is not supported: nothing is sent.
  Reply reply = Run("set 1/6 tcq=y");
  // An unsupported switch is not an error: the line succeeds, prints nothing and leaves the
  // feature bits at 197.
  EXPECT_EQ(reply.result, 0);
  EXPECT_EQ(reply.text, "");
  EXPECT_EQ(Info(disk).disk.features, 197);
  // Two requests: NCQ off, then write cache on (the second with only its own mask).
  reply = Run("set 1/6 ncq=n WC=y");
  EXPECT_EQ(reply.result, 0);
  // The expected value is the loaded 197 with one bit cleared and one set. The support bits must
  // come through unchanged, because the comparison covers the whole value.
  EXPECT_EQ(Info(disk).disk.features, (197 & ~NVL_FEAT_NCQ_ON) | NVL_FEAT_WRITE_CACHE_ON);
  // A word without its value, or a word given twice, refuses the line: nothing changes.
  EXPECT_EQ(Run("set 1/6 ra=y wc=n ncq").result, -1);
  EXPECT_EQ(Run("set 1/6 smart=n smart=y").text, "ERROR: Repeated word smart=y of set! Each word is allowed once.\n");
  // In the first refused line "ra=y wc=n" would have been valid, yet write cache is still on and
  // read ahead still off: the faulty last word stops the earlier ones too.
  EXPECT_EQ(Info(disk).disk.features, (197 & ~NVL_FEAT_NCQ_ON) | NVL_FEAT_WRITE_CACHE_ON);
  EXPECT_EQ(Run("set 1/6 ra=y wc=n").result, 0);
  // Traced from the state before: ra=y adds the read ahead bit, wc=n removes the write cache bit
  // set earlier, and NCQ stays off because this line does not name it.
  EXPECT_EQ(Info(disk).disk.features, (197 & ~NVL_FEAT_NCQ_ON) | NVL_FEAT_READ_AHEAD_ON);

  struct {
    const char* line;
    int result;
    const char* text;
  } cases[] = {
      {"set 1/9 wc=y", -1, "ERROR: Invalid device id! \n"},
      {"set 1/9 init", -1, "ERROR: Invalid device id! \n"},
      {"set 1/6", -1, "ERROR: Invaild param!\n"},
      // A word of no setting, or one that only begins like a setting, refuses the line.
      {"set 1/6 fast", -1, "ERROR: Unknown word fast of set! Allowed: tcq=, ncq=, wc=, ra= or smart= with y or n\n"},
      {"set 1/6 wcx=n", -1, "ERROR: Unknown word wcx=n of set! Allowed: tcq=, ncq=, wc=, ra= or smart= with y or n\n"},
  };
  // The disk is looked up before its words are acted on, so "init" on 1/9 answers the device
  // error, while the same word on the existing 1/6 succeeds below.
  for (const auto& c : cases) {
    const Reply r = Run(c.line);
    EXPECT_EQ(r.result, c.result) << c.line;
    EXPECT_EQ(r.text, c.text) << c.line;
  }
  EXPECT_EQ(Run("set 1/6 init").result, 0);
}

TEST_F(SetTest, ArrayNamesAndCachePolicies) {
  const uint32_t data = Id("1");
  const uint32_t five = Id("2");
  ASSERT_NE(data, 0u);
  Reply reply = Run("set 1 name=Backup cp=wb");
  EXPECT_EQ(reply.result, 0) << reply.text;
  EXPECT_STREQ(Info(data).array.name, "Backup");
  // Kept before the next line sets the same policy again; read later, it could no longer show
  // whether the cp word of the combined line had worked.
  const uint8_t policy = Info(data).cache_policy;
  EXPECT_EQ(Run("set 1 cp=WB").result, 0);
  EXPECT_EQ(Info(data).cache_policy, NVL_CACHE_WRITE_BACK);
  EXPECT_EQ(policy, NVL_CACHE_WRITE_BACK) << "the cp word after a name word is set as well";
  EXPECT_EQ(Run("set 2 cp=wt").result, 0);
  EXPECT_EQ(Info(five).cache_policy, NVL_CACHE_WRITE_THROUGH);
  EXPECT_EQ(Run("set 2 cp=none").result, 0);
  // Array 2 is left at "none" on purpose for the end of the test, where the refused "set 2 cp=wb"
  // must not have moved it.
  EXPECT_EQ(Info(five).cache_policy, NVL_CACHE_NONE);

  struct {
    const char* line;
    const char* text;
  } cases[] = {
      {"set 2 cp=wb", "ERROR: Cache Policy not supported.\n"},
      {"set 1-1 cp=wt", "ERROR: Can not set cache policy for sub-array.\n"},
      {"set 1 cp=fast", "ERROR: Unknown cache policy fast: give cp=wt, cp=wb or cp=none.\n"},
      {"set 9 cp=wt", "ERROR: Invalid array id! \n"},
      {"set 9 name=x", "ERROR: Invalid array id! \n"},
      {"set 1 name", "ERROR: Invaild param!\n"},
      {"set 1 cp", "ERROR: Invaild param!\n"},
      {"set 1 size=9", "ERROR: Unknown word size=9 of set! Allowed: name={name} and cp=[wt|wb|none]\n"},
      {"set 1", "ERROR: Invaild param!\n"},
  };
  for (const auto& c : cases) {
    const Reply r = Run(c.line);
    EXPECT_EQ(r.result, -1) << c.line;
    EXPECT_EQ(r.text, c.text) << c.line;
  }
  EXPECT_EQ(Info(five).cache_policy, NVL_CACHE_NONE);
}

TEST_F(SetTest, RightsAndHelpers) {
  // Array rights do not reach controller parameters, and in the next line device rights do not
  // reach array names. Auto Rebuild is still 1, its loaded value, so the refused line was not
  // carried out.
  EXPECT_EQ(Run("set AR=n", ArrayRights).text, "ERROR: Insufficient privilege!\n");
  EXPECT_EQ(Run("set 1 name=x", DeviceRights).text, "ERROR: Insufficient privilege!\n");
  EXPECT_EQ(Parameter("Auto Rebuild"), 1);
  // The comparison ends after the given number of characters, so "AR=y" matches "ar" over 2 and
  // the value behind it plays no part. A text that ends early does not match: "A" differs from
  // "AR".
  EXPECT_EQ(CompareNoCase("AR=y", "ar", 2), 0);
  EXPECT_NE(CompareNoCase("A", "AR", 2), 0);
  EXPECT_EQ(CompareNoCase("[ar]=1", "[AR]", 4), 0);
  struct {
    int typed, set;
  } steps[] = {{-100, 10}, {1, 10}, {10, 10}, {11, 20}, {21, 30}, {31, 60}, {61, 120}, {121, 180}, {180, 180},
               {181, 240}, {100000, 240}};
  // The typed minutes go up to the next of 10, 20, 30, 60, 120, 180 and 240: 31 gives 60 and 181
  // gives 240. Numbers below the first step give 10 and numbers above the last give 240, although
  // the command itself refuses negative values and values over 240. Zero has no row, because SD=0
  // means off and not a step.
  for (const auto& s : steps) EXPECT_EQ(SpindownStep(s.typed), s.set) << s.typed;
}

}  // namespace

}  // namespace zb
