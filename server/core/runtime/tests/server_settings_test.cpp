/*
 * Runs the server settings, the single DrvSvr.ini keys and the data paths against a real ini file
 * in a fresh folder. The fixture writes the connection options and presets ServerState with other
 * ports, so a result shows whether it came from the file or from memory. Tests then change keys
 * directly, call the settings functions and read the file back to see what was stored. The driver
 * name and ServerState are process-wide, so they are set anew before each test. Paths are made by
 * BuildDataPaths, which the tests call after each change of driver or folder setting and before
 * they look at a path.
 */
#include "server/core/runtime/server_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/profile.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/drvsvr_keys.h"
#include "server/core/runtime/server_state.h"
#include "server/core/runtime/tests/access_test_env.h"

namespace zb {

using access_test::IniPath;
using access_test::ReadText;

namespace {

// The default "<missing>" keeps an absent key apart from one stored as empty or "0".
std::string Get(const std::string& section, const std::string& key) {
  return zb::platform::ProfileGetString(section, key, "<missing>", IniPath());
}

// A failed ASSERT in a helper leaves only the helper: the calling test goes on, though it is
// marked as failed.
void Put(const std::string& section, const std::string& key, const std::string& value) {
  ASSERT_TRUE(zb::platform::ProfileWriteString(section, key, value, IniPath()));
}

// Each test starts from a fresh data folder and a DrvSvr.ini with full connection options. No
// device is open in these tests, so the controller section is "Default Card".
class ServerSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data = access_test::FreshDataFolder();
    access_test::WriteConnectionOptions(7402, 7403, 1);
    SetServerDriver("nvliop", 0);
    // These ports differ from the 7402 and 7403 in the file on purpose: 9000 or 9001 in a result
    // means that the fallback was used.
    ServerState.webPort = 9000;
    ServerState.eventPort = 9001;
    ServerState.remoteAccess = 1;
  }
  void TearDown() override { SetServerDriver("", 0); }
  std::string data;
};

TEST_F(ServerSettingsTest, LoadReadsEveryField) {
  struct Case {
    const char* alarm;      // null: key missing
    const char* threshold;  // null: key missing
    uint8_t wantAlarm;
    uint8_t wantThreshold;
  };
  // A missing alarm key reads as on, a number other than 0 as 1, and text without a number as 0. A
  // threshold must fit a byte: "0" and "255" are taken as they are, while "300", "-5" and a
  // missing key give the default 140.
  const Case cases[] = {
      {nullptr, nullptr, 1, 140}, {"0", "131", 0, 131}, {"1", "0", 1, 0},
      {"7", "255", 1, 255},       {"0", "300", 0, 140}, {"abc", "-5", 0, 140},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.alarm ? c.alarm : "-") + "/" + (c.threshold ? c.threshold : "-"));
    // A null value removes the key. All rows share one file, so without this a row would still see
    // the key of the row before.
    zb::platform::ProfileWriteString("Default Card", "Audible Alarm", c.alarm ? c.alarm : nullptr,
                                     IniPath().c_str());
    zb::platform::ProfileWriteString("Default Card", "Hddtempthreshold",
                                     c.threshold ? c.threshold : nullptr, IniPath().c_str());
    ServerSettings s;
    ASSERT_EQ(LoadServerSettings(&s), 0);
    // 0x3B is 0x01 + 0x02 + 0x08 + 0x10 + 0x20. The first three name the web port, the event port
    // and remote access when a record is written; 0x04 is not set.
    EXPECT_EQ(s.mask, 0x3Bu);
    EXPECT_EQ(s.webPort, 7402);
    EXPECT_EQ(s.eventPort, 7403);
    EXPECT_EQ(s.remoteAccess, 1);
    EXPECT_EQ(s.audibleAlarm, c.wantAlarm);
    EXPECT_EQ(s.tempThreshold, c.wantThreshold);
    EXPECT_EQ(GetTempThreshold(nullptr), c.wantThreshold);
  }
  Put("Connection Options", "Remote Access", "0");
  ServerSettings s;
  ASSERT_EQ(LoadServerSettings(&s), 0);
  EXPECT_EQ(s.remoteAccess, 0);
}

TEST_F(ServerSettingsTest, MissingConnectionKeyFailsTheLoad) {
  // A missing "Remote Access" reads as on and a missing "Current System Port" as the system port.
  for (const char* key : {"Remote Access", "Current System Port"}) {
    SCOPED_TRACE(key);
    // Remote access is stored as 0 here, so the 1 expected for the missing key can only be the
    // default.
    access_test::WriteConnectionOptions(7402, 7403, 0);
    zb::platform::ProfileWriteString("Connection Options", key, nullptr, IniPath().c_str());
    ServerSettings s;
    // The junk fill makes a field that the load forgets to set show up as 0x55 bytes instead of a
    // plausible zero.
    std::memset(&s, 0x55, sizeof s);
    EXPECT_EQ(LoadServerSettings(&s), 0);
    EXPECT_EQ(s.webPort, 7402);
    EXPECT_EQ(s.remoteAccess, std::string(key) == "Remote Access" ? 1 : 0);
  }
  for (const char* key : {"System Port", "Event Port"}) {
    SCOPED_TRACE(key);
    access_test::WriteConnectionOptions(7402, 7403, 1);
    // A valid threshold is stored, yet GetTempThreshold gives -1 below: one missing port makes the
    // threshold unreadable as well.
    Put("Default Card", "Hddtempthreshold", "120");
    zb::platform::ProfileWriteString("Connection Options", key, nullptr, IniPath().c_str());
    ServerSettings s;
    // On failure the mask must be cleared and not just left alone, which the 0x55 fill makes
    // visible.
    std::memset(&s, 0x55, sizeof s);
    EXPECT_EQ(LoadServerSettings(&s), -1);
    EXPECT_EQ(s.mask, 0u);
    EXPECT_EQ(GetTempThreshold(nullptr), -1);
    // The settings page falls back to the command-line values; the rest of its record stays.
    ServerSettings out;
    std::memset(&out, 0, sizeof out);
    out.tempThreshold = 99;
    EXPECT_EQ(GetServerSettings(nullptr, &out), 0);
    EXPECT_EQ(out.webPort, 9000);
    EXPECT_EQ(out.eventPort, 9001);
    EXPECT_EQ(out.remoteAccess, 1);
    EXPECT_EQ(out.tempThreshold, 99);
    // GetServerSettings returns 0 with or without the file values. As the record was zeroed first,
    // the mask tells them apart: 0x3B after a full load, 0 after the fallback.
    EXPECT_EQ(out.mask, 0u);
  }
}

TEST_F(ServerSettingsTest, GetServerSettingsCopiesTheFile) {
  Put("Default Card", "Hddtempthreshold", "131");
  ServerSettings out;
  std::memset(&out, 0, sizeof out);
  EXPECT_EQ(GetServerSettings(nullptr, &out), 0);
  EXPECT_EQ(out.mask, 0x3Bu);
  EXPECT_EQ(out.webPort, 7402);
  EXPECT_EQ(out.tempThreshold, 131);
}

TEST_F(ServerSettingsTest, SingleWritesGoToTheControllerSection) {
  EXPECT_EQ(SetTempThreshold(nullptr, 131), 0);
  EXPECT_EQ(Get("Default Card", "Hddtempthreshold"), "131");
  EXPECT_EQ(SetAudibleAlarm(nullptr, 0), 0);  // no device: the parameter send fails, the key is written
  EXPECT_EQ(Get("Default Card", "Audible Alarm"), "0");
  EXPECT_EQ(GetAudibleAlarm(nullptr), 0);     // no device: the stored setting
  EXPECT_EQ(SetAudibleAlarm(nullptr, 1), 0);
  EXPECT_EQ(GetAudibleAlarm(nullptr), 1);

  // A threshold that does not fit its byte is refused instead of being stored as another value.
  const std::string before = ReadText(IniPath());
  // Cut to a byte these would look like real thresholds: 300 would become 44, 256 would become 0,
  // -1 would become 255 and -300 would become 212. Comparing the whole file text shows that no
  // other key was touched either.
  for (int bad : {300, 256, -1, -300}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(SetTempThreshold(nullptr, bad), -1);
    EXPECT_EQ(ReadText(IniPath()), before);
  }
  EXPECT_EQ(SetTempThreshold(nullptr, 255), 0);
  EXPECT_EQ(GetTempThreshold(nullptr), 255);
}

TEST_F(ServerSettingsTest, SetServerSettingsWritesTheConnectionOptions) {
  struct Case {
    uint32_t mask;
    uint16_t web, event;
    uint8_t remote;
    const char *wantSystem, *wantCurrent, *wantEvent, *wantRemote;
    int wantStateRemote;
  };
  // Ports 1 and 2 are decoys in the rows whose mask does not name them; they must never reach the
  // file. A port that is not named keeps the file's value, and a new web port goes to both "System
  // Port" and "Current System Port".
  const Case cases[] = {
      {0x08, 1, 2, 0, "7402", "7402", "7403", "0", 0},
      {0x08, 1, 2, 1, "7402", "7402", "7403", "1", 1},
      {0x01, 8080, 2, 0, "8080", "8080", "7403", "1", 1},
      {0x02, 1, 8081, 0, "7402", "7402", "8081", "1", 1},  // the web port read back is kept
      {0x0B, 8080, 8081, 0, "8080", "8080", "8081", "0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    access_test::WriteConnectionOptions(7402, 7403, 1);
    // A row that names remote access changes this process-wide value too, so it is put back along
    // with the file before each row.
    ServerState.remoteAccess = 1;
    ServerSettings in;
    std::memset(&in, 0, sizeof in);
    in.mask = c.mask;
    in.webPort = c.web;
    in.eventPort = c.event;
    in.remoteAccess = c.remote;
    in.tempThreshold = 77;  // not named by the mask: never written
    EXPECT_EQ(SetServerSettings(nullptr, &in), 0);
    EXPECT_EQ(Get("Connection Options", "System Port"), c.wantSystem);
    EXPECT_EQ(Get("Connection Options", "Current System Port"), c.wantCurrent);
    EXPECT_EQ(Get("Connection Options", "Event Port"), c.wantEvent);
    EXPECT_EQ(Get("Connection Options", "Remote Access"), c.wantRemote);
    // The running server follows the file at once, but only when bit 0x08 is set: the row with
    // mask 0x01 carries remote 0 and leaves the state at 1.
    EXPECT_EQ(ServerState.remoteAccess.load(), c.wantStateRemote);
    EXPECT_EQ(Get("Default Card", "Hddtempthreshold"), "<missing>");
  }
  // The alarm bit wins over everything else in the record.
  ServerSettings in;
  std::memset(&in, 0, sizeof in);
  // This mask names every field, yet only the alarm key is written: "System Port" stays at the
  // 8080 of the last row and does not become 1234. Ports and alarm therefore need separate calls.
  in.mask = 0x3B;
  in.webPort = 1234;
  in.audibleAlarm = 0;
  EXPECT_EQ(SetServerSettings(nullptr, &in), 0);
  EXPECT_EQ(Get("Default Card", "Audible Alarm"), "0");
  EXPECT_EQ(Get("Connection Options", "System Port"), "8080");
}

TEST_F(ServerSettingsTest, PortsTheFileCannotSupplyAreNeverWrittenAsZero) {
  zb::platform::ProfileWriteString("Connection Options", "Event Port", nullptr, IniPath().c_str());
  const std::string before = ReadText(IniPath());
  ServerSettings in;
  std::memset(&in, 0, sizeof in);
  // Only the web port is named, so the event port has to come from the file, where it is missing.
  // The save fails before it writes anything, and the zero in the record's event port is not used
  // in its place.
  in.mask = 0x01;
  in.webPort = 8080;
  EXPECT_EQ(SaveServerSettings(&in), -1);
  EXPECT_EQ(ReadText(IniPath()), before);
  // With both ports in the record nothing needs to be read.
  in.mask = 0x03;
  in.eventPort = 8081;
  EXPECT_EQ(SaveServerSettings(&in), 0);
  EXPECT_EQ(Get("Connection Options", "System Port"), "8080");
  EXPECT_EQ(Get("Connection Options", "Event Port"), "8081");
}

TEST_F(ServerSettingsTest, WithoutDrvSvrIniNothingIsReadOrWritten) {
  // The fixture's file is removed, so each read and write below meets a missing file.
  ASSERT_EQ(::unlink(IniPath().c_str()), 0);
  char value[kDrvSvrValueSize] = "untouched";
  EXPECT_EQ(ReadDrvSvrKey("EventLogPath", value), -1);
  EXPECT_STREQ(value, "untouched");
  EXPECT_EQ(ReadDrvSvrInt("Hddtempthreshold"), -1);
  EXPECT_EQ(WriteDrvSvrKey("Hddtempthreshold", "100"), -1);
  EXPECT_EQ(SetTempThreshold(nullptr, 100), -1);
  // Without a file the two getters differ: the alarm falls back to on, while the threshold reports
  // -1.
  EXPECT_EQ(GetAudibleAlarm(nullptr), 1);
  EXPECT_EQ(GetTempThreshold(nullptr), -1);
  // The failed writes must not have created the file as a side effect.
  EXPECT_FALSE(access_test::Exists(IniPath()));
  EXPECT_EQ(ReadDrvSvrKey(nullptr, value), -1);
  EXPECT_EQ(WriteDrvSvrKey(nullptr, "x"), -1);
  EXPECT_EQ(StoreEventLogPath(nullptr, nullptr), -1);
}

TEST_F(ServerSettingsTest, DrvSvrKeysReadAndWrite) {
  EXPECT_EQ(WriteDrvSvrInt("Hddtempthreshold", 131), 0);
  EXPECT_EQ(ReadDrvSvrInt("Hddtempthreshold"), 131);
  Put("default card", "Empty", "");
  char value[kDrvSvrValueSize];
  EXPECT_EQ(ReadDrvSvrKey("Empty", value), -1);  // an empty value counts as missing
  // Key names are matched without regard to case.
  EXPECT_EQ(ReadDrvSvrKey("hddTEMPthreshold", value), 0);
  EXPECT_STREQ(value, "131");
  Put("Default Card", "Long", std::string(400, 'v'));
  EXPECT_EQ(ReadDrvSvrKey("Long", value), 0);
  // A long value is cut to 259 characters and the read still returns 0, so the caller is not told
  // about the cut.
  EXPECT_EQ(std::string(value), std::string(259, 'v'));
  Put("Default Card", "Huge", "99999999999");
  // A number too large for an int is held at the largest int instead of wrapping round.
  EXPECT_EQ(ReadDrvSvrInt("Huge"), 2147483647);
  // A value that would break the file is refused and reported.
  EXPECT_EQ(WriteDrvSvrKey("Bad", "a\nb"), -1);
}

TEST_F(ServerSettingsTest, DataPathsFollowTheSettingAndTheDriver) {
  SetServerDriver("zr416x", 0);
  BuildDataPaths();
  EXPECT_EQ(DataFolder(), data);
  // Of the paths checked here only the event log carries the driver name, so the other files keep
  // their paths when the driver changes.
  EXPECT_EQ(EventLogFilePath(), data + "/nvlzb_zr416x.log");
  EXPECT_EQ(UserFilePath(), data + "/nvlzbuser.dat");
  EXPECT_EQ(MailSettingsFilePath(), data + "/nvlzbmailset.dat");
  EXPECT_EQ(TaskFilePath(), data + "/nvlzbtask.dat");
  EXPECT_EQ(RecoveryListPath(), data + "/nvlzbrec.bin");
  EXPECT_EQ(FirmwareImagePath(), data + "/nvlzbbios.bin");
  EXPECT_EQ(PromptFilePath(), data + "/nvlzbprompt.dat");
  // This file is looked for in the program folder and not in the data folder.
  EXPECT_EQ(BayctlConfPath(), access_test::ProcessFolder::Get().ProgramDir() + "/bayctl.conf");
  // A path set by hand lasts only until the next BuildDataPaths, which puts the default back, so
  // it has to be set after the build.
  SetRecoveryListPath(data + "/nvlrec_2.bin");
  EXPECT_EQ(RecoveryListPath(), data + "/nvlrec_2.bin");
  BuildDataPaths();
  EXPECT_EQ(RecoveryListPath(), data + "/nvlzbrec.bin");

  // A driver name never leads out of the data folder.
  struct Case {
    const char* driver;
    const char* file;
  };
  // Slashes and blanks become underscores, so the name stays a single file name: "a b/c" gives
  // "a_b_c". Dots inside a longer name are kept, but a name of just ".." becomes "_".
  const Case cases[] = {{"../../etc/x", "nvlzb_.._.._etc_x.log"}, {"..", "nvlzb__.log"},
                        {"a b/c", "nvlzb_a_b_c.log"}, {"", "nvlzb_.log"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver);
    SetServerDriver(c.driver, 0);
    BuildDataPaths();
    EXPECT_EQ(EventLogFilePath(), data + "/" + c.file);
  }
}

TEST_F(ServerSettingsTest, AMissingDataFolderIsReplacedBySystemFolder) {
  const std::string system = access_test::ProcessFolder::Get().SystemDir();
  Put("Default Card", "EventLogPath", data + "/does-not-exist");
  BuildDataPaths();
  EXPECT_EQ(DataFolder(), system);
  // The replacement is also written back, so the file no longer names the missing folder and later
  // loads read the system folder.
  EXPECT_EQ(Get("Default Card", "EventLogPath"), system);
  char folder[kDataPathSize];
  LoadEventLogPath(nullptr, folder);
  EXPECT_EQ(std::string(folder), system);
  // A null buffer is accepted and nothing is copied.
  LoadEventLogPath(nullptr, nullptr);

  // Without the key the system folder is the data folder.
  zb::platform::ProfileWriteString("Default Card", "EventLogPath", nullptr, IniPath().c_str());
  BuildDataPaths();
  EXPECT_EQ(DataFolder(), system);
  // Storing a folder that exists and building again leads back from the system folder to the data
  // folder.
  EXPECT_EQ(StoreEventLogPath(nullptr, data.c_str()), 0);
  BuildDataPaths();
  EXPECT_EQ(DataFolder(), data);
}

}  // namespace

}  // namespace zb
