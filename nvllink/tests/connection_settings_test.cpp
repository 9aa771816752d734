// "Connection Options" of DrvSvr.ini: the ports of the driver records, zbnode's settings requests,
// the five connection options and the installer's initialisation, against real files.
#include "nvllink/connection_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "platform/named_mutex.h"
#include "platform/profile.h"
#include "tests/support/temp_folder.h"

namespace nvllink::test {
namespace {

using zb::test::TempFolderTest;

// Names the ini path without creating the file, so that a case for a missing file needs no special
// set-up. Whatever is found there afterwards was put there by the test or by the call under test.
class LinkSettingsTest : public TempFolderTest {
 protected:
  std::string Ini() const { return folder.Sub("DrvSvr.ini"); }
  // ASSERT_TRUE returns from this helper only: a failed write marks the test as failed, but the
  // calling test goes on.
  void Write(const std::string& text) { ASSERT_TRUE(folder.WriteFile(Ini(), text)); }
  // The result of the read is dropped, so a test that cares whether the file is there must ask
  // Exists() as well.
  std::string Text() const {
    std::string s;
    zb::test::ReadWholeFileText(Ini(), &s);
    return s;
  }
  bool Exists() const {
    struct stat st;
    return stat(Ini().c_str(), &st) == 0;
  }
  // The value of a "Connection Options" key, or "<missing>".
  std::string Key(const char* key) const {
    // The fallback text cannot be mistaken for a port or a switch, so a test can assert that a key
    // was not written.
    return zb::platform::ProfileGetString(kConnectionSection, key, "<missing>", Ini());
  }
};

// Leading blanks and one sign are accepted, then digits up to the first other character; without a
// digit right after the sign the result is 0. So "12abc" gives 12, "0x10" stops at the x and gives
// 0, and "- 3" gives 0. Numbers beyond the range of int are clamped to its limits instead of
// wrapping.
TEST(LinkProfileNumber, ReadsAsTheFileMeansIt) {
  struct Case {
    const char* text;
    int value;
  } const cases[] = {{"7402", 7402}, {"  8000", 8000}, {"+12", 12},         {"-5", -5},
                     {"12abc", 12},  {"abc", 0},       {"", 0},             {"- 3", 0},
                     {"0x10", 0},    {"99999999999999", 2147483647},        {"-99999999999999", -2147483647 - 1}};
  for (const Case& c : cases) EXPECT_EQ(ParseProfileNumber(c.text), c.value) << '"' << c.text << '"';
}

// The file step after the records are filled: what the records get and what the file holds after.
TEST_F(LinkSettingsTest, RecordPortsComeFromTheFileWithDefaults) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no file
    int system, current, event;
    bool noStart;
    const char* startText;
  };
  // A missing event port becomes the system port plus 1, except that 65535 gives 65534 to stay in
  // range. A missing system port takes the event port as its base, so Event Port=7500 alone gives
  // 7500 three times; with neither, the base is 7402. A missing current port follows the system
  // port. Text, 0, negative numbers and values above 65535 all count as missing.
  const Case cases[] = {
      {"no file", std::nullopt, 7402, 7402, 7403, false, "1"},
      {"empty file", "", 7402, 7402, 7403, false, "1"},
      {"other section only", "[Default Card]\nAudible Alarm=0\n", 7402, 7402, 7403, false, "1"},
      {"system port alone", "[Connection Options]\nSystem Port=8000\n", 8000, 8000, 8001, false, "1"},
      {"event port above system port",
       "[Connection Options]\nSystem Port=7402\nEvent Port=7500\n", 7402, 7402, 7500, false, "1"},
      {"event port alone is the base", "[Connection Options]\nEvent Port=7500\n", 7500, 7500, 7500,
       false, "1"},
      {"current port kept", "[Connection Options]\nSystem Port=8000\nCurrent System Port=9000\n",
       8000, 9000, 8001, false, "1"},
      {"start server off", "[Connection Options]\nStart Server=0\n", 7402, 7402, 7403, true, "0"},
      {"start server begins with 0", "[connection options]\nstart server=0ff\n", 7402, 7402, 7403,
       true, "0"},
      {"start server 1 with blanks", "[Connection Options]\nStart Server= 1 \n", 7402, 7402, 7403,
       false, "1"},
      {"port above range is missing", "[Connection Options]\nSystem Port=70000\n", 7402, 7402, 7403,
       false, "1"},
      {"port 0 is missing", "[Connection Options]\nSystem Port=0\nEvent Port=-4\n", 7402, 7402, 7403,
       false, "1"},
      {"text port is missing", "[Connection Options]\nSystem Port=web\n", 7402, 7402, 7403, false, "1"},
      {"top port", "[Connection Options]\nSystem Port=65535\n", 65535, 65535, 65534, false, "1"},
      {"CR LF file", "[Connection Options]\r\nSystem Port=8100\r\n", 8100, 8100, 8101, false, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case must start without the file, because the step writes its results back and the next
    // case would read them as configured ports.
    unlink(Ini().c_str());
    if (c.file) Write(*c.file);
    // The middle record stays not present, which shows that the step goes by the flag of each
    // record and does not stop at the first gap.
    DriverRecord r[3] = {};
    r[0].flags = DRIVER_FLAG_PRESENT;
    r[2].flags = DRIVER_FLAG_PRESENT;
    ApplyDrvSvrSettings(Ini(), r, 3);
    for (int i : {0, 2}) {
      EXPECT_EQ(r[i].systemPort, c.system);
      EXPECT_EQ(r[i].currentSystemPort, c.current);
      EXPECT_EQ(r[i].eventPort, c.event);
      EXPECT_EQ((r[i].flags & DRIVER_FLAG_NO_START) != 0, c.noStart);
    }
    EXPECT_EQ(r[1].flags, 0u);
    EXPECT_EQ(r[1].systemPort, 0) << "a record that is not present stays untouched";
    // The file must agree with the records afterwards: absent keys are filled in, and unusable
    // text is replaced by the value in effect, so "0ff" becomes "0" and a system port of 70000
    // becomes 7402.
    EXPECT_EQ(Key(kKeyStartServer), c.startText);
    EXPECT_EQ(Key(kKeySystemPort), std::to_string(c.system));
    EXPECT_EQ(Key(kKeyCurrentSystemPort), std::to_string(c.current));
    EXPECT_EQ(Key(kKeyEventPort), std::to_string(c.event));
  }
}

TEST_F(LinkSettingsTest, FileStepKeepsOtherLinesAndCreatesWithoutRecords) {
  Write("; ports of the web GUI\n[Default Card]\nHddtempthreshold=120\n[Connection Options]\n"
        "Remote Access=0\nSystem Port=8000\n");
  DriverRecord r[1] = {};
  r[0].flags = DRIVER_FLAG_PRESENT;
  ApplyDrvSvrSettings(Ini(), r, 1);
  // Comments, foreign sections and unrelated keys survive in place. The missing keys go after the
  // last key of the section, in the order Start Server, Current System Port, Event Port.
  EXPECT_EQ(Text(),
            "; ports of the web GUI\n[Default Card]\nHddtempthreshold=120\n[Connection Options]\n"
            "Remote Access=0\nSystem Port=8000\nStart Server=1\nCurrent System Port=8000\n"
            "Event Port=8001\n");

  // No records: the file is made, nothing is written into it.
  unlink(Ini().c_str());
  ApplyDrvSvrSettings(Ini(), nullptr, 0);
  EXPECT_TRUE(Exists());
  EXPECT_EQ(Text(), "");
  // A file that cannot be made: the defaults apply to the records all the same.
  DriverRecord lost[1] = {};
  lost[0].flags = DRIVER_FLAG_PRESENT;
  ApplyDrvSvrSettings(folder.Sub("no-such-folder/DrvSvr.ini"), lost, 1);
  EXPECT_EQ(lost[0].systemPort, 7402);
  EXPECT_EQ(lost[0].eventPort, 7403);
}

// The answer is a length and not a port: 5 for 18001, 4 for 8001, 1 for 3. Zero means that the
// system port or the event port could not be used.
TEST_F(LinkSettingsTest, ReadRequestAnswersTheEventPortLengthOrZero) {
  struct Case {
    const char* name;
    const char* file;
    int result;
    uint32_t flags;
    int system, current, event;  // -1: left as it was
  };
  const char* all = "System Port=8000\nCurrent System Port=8002\nEvent Port=18001\n";
  const std::string on = std::string("[Connection Options]\nRemote Access=1\n") + all;
  const std::string off = std::string("[Connection Options]\nRemote Access=0\n") + all;
  const std::string noRemote = std::string("[Connection Options]\n") + all;
  const std::string emptyRemote = std::string("[Connection Options]\nRemote Access=\n") + all;
  // Unlike the record step, a read has no default for a missing system port and gives up there.
  // Fields are stored one after another, so a late failure leaves a partly filled request: with
  // Event Port=65536 both system ports already hold 8000 while eventPort is still -1.
  const Case cases[] = {
      {"remote on", on.c_str(), 5, 0, 8000, 8002, 18001},
      {"remote off", off.c_str(), 5, SERVER_SETTINGS_NO_REMOTE, 8000, 8002, 18001},
      {"remote text reads as 0", "[Connection Options]\nRemote Access=no\nSystem Port=1\n"
                                 "Current System Port=2\nEvent Port=3\n",
       1, SERVER_SETTINGS_NO_REMOTE, 1, 2, 3},
      {"no remote access reads as on", noRemote.c_str(), 5, 0, 8000, 8002, 18001},
      {"empty remote access reads as on", emptyRemote.c_str(), 5, 0, 8000, 8002, 18001},
      {"current port missing reads as the system port",
       "[Connection Options]\nRemote Access=1\nSystem Port=8000\nEvent Port=8001\n", 4, 0, 8000, 8000, 8001},
      {"system port missing", "[Connection Options]\nRemote Access=1\nEvent Port=8001\n", 0, 0, -1, -1, -1},
      {"event port out of range",
       "[Connection Options]\nRemote Access=1\nSystem Port=8000\nCurrent System Port=8000\n"
       "Event Port=65536\n",
       0, 0, 8000, 8000, -1},
      {"no file", nullptr, 0, 0, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(Ini().c_str());
    if (c.file) Write(c.file);
    DriverServerSettings s{};
    s.flags = 0x8;  // replaced as a whole once "Remote Access" is read
    // No valid file can yield -1, so a field that still holds it was not stored by the call.
    s.systemPort = s.currentSystemPort = s.eventPort = -1;
    s.requestMask = SERVER_SETTINGS_READ | SERVER_SETTINGS_WRITE_PORTS;  // read wins
    EXPECT_EQ(SetDriversToServerAt(Ini(), &s), c.result);
    // The preset 0x8 is absent from each expected value, so the row without a file also shows that
    // a missing "Remote Access" still replaces the flags.
    EXPECT_EQ(s.flags, c.flags);
    EXPECT_EQ(s.systemPort, c.system);
    EXPECT_EQ(s.currentSystemPort, c.current);
    EXPECT_EQ(s.eventPort, c.event);
    if (c.file) {
      EXPECT_EQ(Text(), c.file) << "a read writes nothing";
    } else {
      // A read must not create the file, in contrast to the record step, which makes it even when
      // there are no records.
      EXPECT_FALSE(Exists());
    }
  }
  EXPECT_EQ(SetDriversToServerAt(Ini(), nullptr), 0);
}

TEST_F(LinkSettingsTest, WriteRequestsWriteWhatTheMaskAsks) {
  struct Case {
    const char* name;
    uint32_t mask, flags;
    int system, event;
    int result;
    const char *start, *remote, *sys, *cur, *evt;
  };
  const char* m = "<missing>";
  // Mask 0xB asks for all three groups: start, remote and ports. The ports are checked before
  // anything is written, so a system port of 0 in such a request leaves "Start Server" and "Remote
  // Access" missing too. Where the mask does not ask for ports, zeros in the port fields do no
  // harm, and an empty mask succeeds without writing a key.
  const Case cases[] = {
      {"nothing asked", 0, 0, 0, 0, 1, m, m, m, m, m},
      {"start on", SERVER_SETTINGS_WRITE_START, 0, 0, 0, 1, "1", m, m, m, m},
      {"start off", SERVER_SETTINGS_WRITE_START, SERVER_SETTINGS_NO_START, 0, 0, 1, "0", m, m, m, m},
      {"remote off", SERVER_SETTINGS_WRITE_REMOTE, SERVER_SETTINGS_NO_REMOTE, 0, 0, 1, m, "0", m, m, m},
      {"ports", SERVER_SETTINGS_WRITE_PORTS, 0, 8123, 8124, 1, m, m, "8123", "8123", "8124"},
      {"all", 0xB, SERVER_SETTINGS_NO_START, 9000, 9001, 1, "0", "1", "9000", "9000", "9001"},
      {"port 0 refused", 0xB, 0, 0, 9001, 0, m, m, m, m, m},
      {"port above range refused", SERVER_SETTINGS_WRITE_PORTS, 0, 8000, 65536, 0, m, m, m, m, m},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(Ini().c_str());
    DriverServerSettings s{};
    std::strcpy(s.driverName, "zrdrv");
    s.requestMask = c.mask;
    s.flags = c.flags;
    s.systemPort = c.system;
    s.currentSystemPort = 1;  // never written: "Current System Port" follows the system port
    s.eventPort = c.event;
    EXPECT_EQ(SetDriversToServerAt(Ini(), &s), c.result);
    EXPECT_EQ(Key(kKeyStartServer), c.start);
    EXPECT_EQ(Key(kKeyRemoteAccess), c.remote);
    EXPECT_EQ(Key(kKeySystemPort), c.sys);
    EXPECT_EQ(Key(kKeyCurrentSystemPort), c.cur);
    EXPECT_EQ(Key(kKeyEventPort), c.evt);
  }
  // A write that cannot be made is reported.
  DriverServerSettings s{};
  // Mask and ports are valid here, so the answer 0 comes from the missing folder and not from the
  // range check.
  s.requestMask = 0xB;
  s.systemPort = 8000;
  s.eventPort = 8001;
  EXPECT_EQ(SetDriversToServerAt(folder.Sub("no-such-folder/DrvSvr.ini"), &s), 0);
}

TEST_F(LinkSettingsTest, ConnectionOptionsReadOrDefaulted) {
  struct Case {
    const char* name;
    const char* file;  // null: no file
    ConnectionOptions want;
    bool written;  // the defaults were written
  };
  std::string manySections;
  // Eighty names of 27 or 28 characters, over 2200 in all, stand before the wanted section. A
  // lookup that gathered the names in a small buffer would miss it and take the defaults for
  // needed.
  for (int i = 0; i < 80; ++i) manySections += "[Controller section number " + std::to_string(i) + "]\n";
  manySections += "[Connection Options]\nHttp SSL=0\n";
  // A missing key reads as 1, but the defaults are written only when the whole section is absent;
  // a section holding just User Auth=0 is left as it is. A key that is present goes by its number:
  // 2 and 256 give 1, so the value is not first cut to a byte, while "abc" and an empty value give
  // 0. That differs from the settings request, where an empty "Remote Access" reads as on.
  const Case cases[] = {
      {"no file", nullptr, {1, 1, 1, 1, 1}, true},
      {"no such section", "[Default Card]\nAudible Alarm=1\n", {1, 1, 1, 1, 1}, true},
      {"only user auth off", "[Connection Options]\nUser Auth=0\n", {1, 1, 0, 1, 1}, false},
      {"all given", "[Connection Options]\nHttp SSL=0\nCurrent Http SSL=1\nUser Auth=1\n"
                    "Remote Access=0\nConnection Options Configured=0\n",
       {0, 1, 1, 0, 0}, false},
      {"values other than 0 and 1", "[Connection Options]\nHttp SSL=2\nUser Auth=abc\n"
                                    "Remote Access=256\nCurrent Http SSL=\n",
       {1, 0, 0, 1, 1}, false},
      {"section name in another case", "[CONNECTION OPTIONS]\nRemote Access=0\n", {1, 1, 1, 0, 1}, false},
      {"section after a long list of sections", manySections.c_str(), {0, 1, 1, 1, 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(Ini().c_str());
    if (c.file) Write(c.file);
    ConnectionOptions o;
    // The expected bytes are 0 or 1, so the 0x77 pattern makes the comparison fail for any option
    // that the call leaves unset.
    std::memset(&o, 0x77, sizeof o);
    GetConnectionOptionAt(Ini(), &o);
    EXPECT_EQ(std::memcmp(&o, &c.want, sizeof o), 0)
        << int(o.httpSsl) << int(o.currentHttpSsl) << int(o.userAuth) << int(o.remoteAccess)
        << int(o.optionsConfigured);
    if (c.written) {
      for (const char* k : {kKeyRemoteAccess, kKeyHttpSsl, kKeyCurrentHttpSsl, kKeyUserAuth,
                            kKeyOptionsConfigured}) {
        EXPECT_EQ(Key(k), "1") << k;
      }
      if (c.file) {
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the old text is still the beginning of the file.
        EXPECT_EQ(Text().rfind(c.file, 0), 0u) << "the other lines stay";
      }
    } else {
      EXPECT_EQ(Text(), c.file) << "nothing written";
    }
  }
  GetConnectionOptionAt(Ini(), nullptr);  // nothing happens
}

TEST_F(LinkSettingsTest, SetConnectionOptionWritesAllFive) {
  // Neighbouring options have different values, so a mix-up of two adjacent members would show in
  // the text.
  const ConnectionOptions set{0, 1, 0, 1, 0};
  EXPECT_EQ(SetConnectionOptionAt(Ini(), &set), 1);
  // The order of the lines is the order of writing, not that of the members: "Remote Access" is
  // the fourth member but comes first in a new file.
  EXPECT_EQ(Text(), "[Connection Options]\nRemote Access=1\nHttp SSL=0\nCurrent Http SSL=1\n"
                    "User Auth=0\nConnection Options Configured=0\n");
  ConnectionOptions back{};
  GetConnectionOptionAt(Ini(), &back);
  EXPECT_EQ(std::memcmp(&back, &set, sizeof set), 0);

  const ConnectionOptions odd{5, 0, 200, 0, 1};  // any non-zero byte is written as "1"
  EXPECT_EQ(SetConnectionOptionAt(Ini(), &odd), 1);
  EXPECT_EQ(Key(kKeyHttpSsl), "1");
  EXPECT_EQ(Key(kKeyUserAuth), "1");
  EXPECT_EQ(SetConnectionOptionAt(Ini(), nullptr), 0);
  EXPECT_EQ(SetConnectionOptionAt(folder.Sub("no-such-folder/DrvSvr.ini"), &set), 0);
}

TEST_F(LinkSettingsTest, InstallerInitialisation) {
  struct Case {
    const char* name;
    const char* file;  // null: no file
    const char* port;
    const char *start, *sys, *evt;
  };
  // The port text names the event port, and the system port is placed one above it: 9000 gives
  // 9000 and 9001. At 65535 it goes one below, to 65534. Unusable or absent text falls back to
  // 7402. Ports already in the file win over the argument: a current port of 8100 serves as the
  // event port and moves the system port to 8101, and two equal ports of 8000 are split into 8001
  // and 8000.
  const Case cases[] = {
      {"new file", nullptr, "7402", "1", "7403", "7402"},
      {"port 0", nullptr, "0", "1", "7403", "7402"},
      {"port above range", nullptr, "65536", "1", "7403", "7402"},
      {"negative port", nullptr, "-80", "1", "7403", "7402"},
      {"no port text", nullptr, nullptr, "1", "7403", "7402"},
      {"port 9000", nullptr, " 9000", "1", "9001", "9000"},
      {"top port", nullptr, "65535", "1", "65534", "65535"},
      {"existing ports kept", "[Connection Options]\nStart Server=0\nSystem Port=8000\nEvent Port=8001\n",
       "7402", "0", "8000", "8001"},
      {"current port when system port missing", "[Connection Options]\nCurrent System Port=8100\n",
       "7402", "1", "8101", "8100"},
      {"event port equal to system port", "[Connection Options]\nSystem Port=8000\nEvent Port=8000\n",
       "7402", "1", "8001", "8000"},
      {"existing file without ports", "[Default Card]\nAudible Alarm=1\n", "9100", "1", "9101", "9100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(Ini().c_str());
    if (c.file) Write(c.file);
    EXPECT_EQ(InitServiceConfigAt(Ini().c_str(), c.port, 0, 1, 0), 1);
    EXPECT_EQ(Key(kKeyStartServer), c.start);
    EXPECT_EQ(Key(kKeySystemPort), c.sys);
    // The current port is overwritten to match the system port, even when the file had one: the
    // stored 8100 becomes 8101.
    EXPECT_EQ(Key(kKeyCurrentSystemPort), c.sys);
    EXPECT_EQ(Key(kKeyEventPort), c.evt);
    EXPECT_EQ(Key(kKeyRemoteAccess), "0");
    EXPECT_EQ(Key(kKeyHttpSsl), "0");
    EXPECT_EQ(Key(kKeyCurrentHttpSsl), "0");
    EXPECT_EQ(Key(kKeyUserAuth), "1");
    EXPECT_EQ(Key(kKeyOptionsConfigured), "1");
  }
  // This runs on the file left by the last case, where both switches were 0. Unlike the ports and
  // "Start Server", they are replaced on each run, and non-zero arguments such as 7 and 3 are
  // stored as 1.
  EXPECT_EQ(InitServiceConfigAt(Ini().c_str(), "7402", 7, 1, 3), 1);
  EXPECT_EQ(Key(kKeyRemoteAccess), "1");
  EXPECT_EQ(Key(kKeyHttpSsl), "1");
  EXPECT_EQ(InitServiceConfigAt(nullptr, "7402", 1, 1, 1), 0);
  EXPECT_EQ(InitServiceConfigAt("", "7402", 1, 1, 1), 0);
  EXPECT_EQ(InitServiceConfigAt(folder.Sub("no-such-folder/DrvSvr.ini").c_str(), "7402", 1, 1, 1), 0);
}

// Runs `body` in `n` child processes at once; true when all of them exit with status 0.
bool RunChildren(int n, const std::function<bool(int)>& body) {
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    pid_t pid = fork();
    // _exit ends the child without running exit handlers or flushing stdio buffers copied from the
    // parent. Only the exit status gets back, so body must report a failure through its result; a
    // gtest expectation that fails in the child would not fail the test.
    if (pid == 0) _exit(body(i) ? 0 : 1);
    pids.push_back(pid);
  }
  bool ok = true;
  for (pid_t pid : pids) {
    int status = 0;
    // ok stands last so that waitpid runs for each child even after an earlier failure. With ok in
    // front, the && would skip the call and leave children behind.
    ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
  }
  return ok;
}

// The two children change different keys of one section. If reading and writing back were not one
// step under a lock, either could restore old values of the other's keys.
TEST_F(LinkSettingsTest, TwoProcessesWritingAtOnceKeepBothChanges) {
  constexpr int kRounds = 60;
  const std::string ini = Ini();
  ASSERT_TRUE(RunChildren(2, [&](int who) {
    bool ok = true;
    for (int i = 0; i < kRounds; ++i) {
      if (who == 0) {
        DriverServerSettings s{};
        s.requestMask = SERVER_SETTINGS_WRITE_PORTS;
        s.systemPort = 8000 + i;
        s.eventPort = 9000 + i;
        ok = SetDriversToServerAt(ini, &s) == 1 && ok;
      } else {
        const ConnectionOptions o{static_cast<uint8_t>(i & 1), 1, 1, static_cast<uint8_t>(i & 1), 1};
        ok = SetConnectionOptionAt(ini, &o) == 1 && ok;
      }
    }
    return ok;
  }));
  // The last round has i = 59, so the ports end at 8059 and 9059, and "Remote Access" at 59 & 1 =
  // 1.
  EXPECT_EQ(Key(kKeySystemPort), std::to_string(8000 + kRounds - 1));
  EXPECT_EQ(Key(kKeyCurrentSystemPort), std::to_string(8000 + kRounds - 1));
  EXPECT_EQ(Key(kKeyEventPort), std::to_string(9000 + kRounds - 1));
  EXPECT_EQ(Key(kKeyRemoteAccess), std::to_string((kRounds - 1) & 1));
  // There is no file at the start, so either child may be the one to create the section. A single
  // name shows that they did not each add a heading.
  EXPECT_EQ(zb::platform::ProfileSectionNames(ini).size(), 1u);
}

TEST_F(LinkSettingsTest, RecordStepReadsAndWritesBackUnderTheFileMutex) {
  // While another process (zbnode changing its ports) holds the file mutex, the record step waits;
  // it then reads the changed ports, so its write-back never undoes the change.
  Write("[Connection Options]\nSystem Port=7000\nEvent Port=7001\n");
  zb::platform::NamedMutex held;
  ASSERT_TRUE(held.Open(kDrvSvrMutexName));
  // Taken before the fork, so the child finds the mutex held however quickly it starts.
  ASSERT_TRUE(held.Lock(-1));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string ini = Ini();
  pid_t pid = fork();
  if (pid == 0) {
    DriverRecord r[1] = {};
    r[0].flags = DRIVER_FLAG_PRESENT;
    ApplyDrvSvrSettings(ini, r, 1);
    // The child fills its own copy of the record, which the parent cannot see, so the ports travel
    // back through the pipe.
    const int32_t got[2] = {r[0].systemPort, r[0].eventPort};
    _exit(write(fds[1], got, sizeof got) == sizeof got ? 0 : 1);
  }
  // Without closing this end, the read below would wait forever if the child died before writing,
  // because the parent itself would keep the pipe open.
  close(fds[1]);
  // Gives the child time to reach the mutex. A child that starts late can only make the next check
  // pass without proving much; it cannot make a correct run fail.
  usleep(100 * 1000);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the record step ran while the mutex was held";
  DriverServerSettings s{};
  s.requestMask = SERVER_SETTINGS_WRITE_PORTS;
  s.systemPort = 8000;
  // Deliberately not the system port plus 1: a derived event port would be 8001, so 8500 in the
  // child's record must have been read from the file.
  s.eventPort = 8500;
  EXPECT_EQ(SetDriversToServerAt(ini, &s), 1);  // the holder may call in (recursive)
  held.Unlock();
  int32_t got[2] = {0, 0};
  // Blocks until the child has got the mutex and finished its step, so no second sleep is needed
  // after the unlock.
  EXPECT_EQ(read(fds[0], got, sizeof got), static_cast<ssize_t>(sizeof got));
  close(fds[0]);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(got[0], 8000);
  EXPECT_EQ(got[1], 8500);
  // A child that had read the file before waiting would have put 7000 and 7001 back here.
  EXPECT_EQ(Key(kKeySystemPort), "8000");
  EXPECT_EQ(Key(kKeyCurrentSystemPort), "8000");
  EXPECT_EQ(Key(kKeyEventPort), "8500");
}

}  // namespace
}  // namespace nvllink::test
