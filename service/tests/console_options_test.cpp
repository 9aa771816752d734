// The console options against a stand-in systemctl (it logs its arguments and answers "show" from
// a file), and the unit they install, checked by systemd-analyze.
#include "service/console_options.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "platform/build_config.h"
#include "service/tests/service_test_support.h"
#include "service/unit_file.h"
#include "tests/support/program_launcher.h"
#include "tests/support/temp_folder.h"

namespace zb::service {
namespace {

constexpr const char* kDisplay = "Norvale ZephonBay Manager Service";

class ConsoleOptionsTest : public zb::test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    systemctl_ = folder.Sub("systemctl");
    ASSERT_EQ(symlink(test::FakeServerPath().c_str(), systemctl_.c_str()), 0);
    ASSERT_EQ(mkdir(folder.Sub("units").c_str(), 0755), 0);
    log_ = folder.Sub("systemctl.log");
    show_ = folder.Sub("show");
    setenv("FAKE_SYSTEMCTL_LOG", log_.c_str(), 1);
    setenv("FAKE_SYSTEMCTL_SHOW", show_.c_str(), 1);
    unsetenv("FAKE_SYSTEMCTL_RC");
  }
  void TearDown() override {
    // The variables belong to the whole test process, so they are removed before another test can
    // see them.
    unsetenv("FAKE_SYSTEMCTL_LOG");
    unsetenv("FAKE_SYSTEMCTL_SHOW");
    unsetenv("FAKE_SYSTEMCTL_RC");
  }

  // Runs one option; its exit code, with what it printed in *printed.
  int Run(const std::string& option, std::string* printed, const std::string& programPath = "/opt/zephon/bin/nvlzbsvc") {
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    ConsoleEnvironment env;
    env.programPath = programPath;
    env.unitDir = folder.Sub("units");
    env.systemctl = systemctl_;
    // By default this is the temporary folder, which exists and so passes for a running systemd. A
    // test sets a missing folder to play a system without it.
    env.systemdRunDir = systemdRunDir_.empty() ? folder.Path() : systemdRunDir_;
    env.packagedUnitDir = packagedUnitDir_;
    env.out = out;
    int rc = RunConsoleOption(option, env);
    // buf and size are only settled once the stream is closed, so the text is copied after this.
    // The buffer is then freed here, as open_memstream leaves it to the caller.
    fclose(out);
    printed->assign(buf, size);
    free(buf);
    return rc;
  }

  // `now` is the answer before the request and `after` the one that follows it. An empty `after`
  // writes no second file, and one written earlier stays in place.
  void Show(const std::string& now, const std::string& after = "") {
    ASSERT_TRUE(folder.WriteFile(show_, now));
    if (!after.empty()) {
      ASSERT_TRUE(folder.WriteFile(show_ + ".after", after));
    }
  }
  std::string Calls() {
    std::string s;
    // The result is not checked: a log that was never written reads as no calls, which the test
    // without systemd relies on.
    zb::test::ReadWholeFileText(log_, &s);
    return s;
  }
  std::string UnitPath() { return folder.Sub("units") + "/nvlzbsvc.service"; }

  std::string systemctl_, log_, show_;
  std::string systemdRunDir_;  // empty: a folder that exists (systemd runs)
  std::string packagedUnitDir_;  // where the package's unit lies ("": none)
};

TEST_F(ConsoleOptionsTest, InstallWritesTheUnitForTheProgramAndReloads) {
  std::string printed;
  // The capital letter is deliberate: options are accepted in any case, as "-STOP" is further
  // down.
  EXPECT_EQ(Run("-Install", &printed), 0);
  EXPECT_EQ(printed, std::string(kDisplay) + " has been successfully installed.\n");
  // The whole log is compared, so installing may ask systemctl for a reload and nothing else,
  // neither a start nor an enable.
  EXPECT_EQ(Calls(), "daemon-reload\n");
  std::string unit, expected;
  ASSERT_TRUE(zb::test::ReadWholeFileText(UnitPath(), &unit));
  ASSERT_TRUE(BuildUnitText("/opt/zephon/bin/nvlzbsvc", &expected));
  EXPECT_EQ(unit, expected);
  // The comparison above uses the same builder as the option and would pass if both were wrong, so
  // the program line is also checked literally.
  EXPECT_NE(unit.find("\nExecStart=/opt/zephon/bin/nvlzbsvc\n"), std::string::npos);

  EXPECT_EQ(Run("-uninstall", &printed), 0);
  EXPECT_EQ(printed, std::string(kDisplay) + " has been successfully uninstalled.\n");
  EXPECT_NE(access(UnitPath().c_str(), F_OK), 0);
  // The log grows over both runs: one reload for the install and one for the uninstall.
  EXPECT_EQ(Calls(), "daemon-reload\ndaemon-reload\n");

  EXPECT_EQ(Run("-uninstall", &printed), -1);
  EXPECT_EQ(printed, "Failed to open service.\n");
}

// The installed program whose package installed the unit: -install writes no copy that would hide
// the next package's unit, and removes one an earlier -install wrote; -uninstall never removes the
// packaged unit. A program elsewhere still gets its own unit.
TEST_F(ConsoleOptionsTest, InstallLeavesThePackagedUnitInCharge) {
  packagedUnitDir_ = folder.Sub("lib-units");
  mkdir(packagedUnitDir_.c_str(), 0755);
  mkdir(folder.Sub("units").c_str(), 0755);
  std::string printed, copy;
  ASSERT_TRUE(folder.WriteFile(packagedUnitDir_ + "/nvlzbsvc.service", "[Service]\n"));
  // The packaged unit takes charge only for a program in the installed folder, so the path is
  // built from the configured one.
  const std::string program = std::string(ZB_INSTALLED_PROGRAM_DIR) + "/nvlzbsvc";
  ASSERT_TRUE(BuildUnitText(program, &copy));
  ASSERT_TRUE(folder.WriteFile(UnitPath(), copy));  // what -install wrote before

  EXPECT_EQ(Run("-install", &printed, program), 0);
  EXPECT_EQ(printed, std::string(kDisplay) + " has been successfully installed.\n");
  EXPECT_NE(access(UnitPath().c_str(), F_OK), 0) << "the copy hides the packaged unit";
  // Removing the old copy needs a reload as well, so that systemd goes over to the packaged unit.
  EXPECT_EQ(Calls(), "daemon-reload\n");
  EXPECT_EQ(Run("-install", &printed, program), 0) << "again: nothing to remove";

  EXPECT_EQ(Run("-uninstall", &printed, program), -1);
  EXPECT_EQ(printed, "The unit " + packagedUnitDir_ + "/nvlzbsvc.service belongs to the package: remove the package "
                     "to remove it.\n");
  EXPECT_EQ(access((packagedUnitDir_ + "/nvlzbsvc.service").c_str(), F_OK), 0);

  // An administrator's own unit (not written by -install) is left alone.
  ASSERT_TRUE(folder.WriteFile(UnitPath(), "[Service]\nExecStart=/usr/local/bin/other\n"));
  EXPECT_EQ(Run("-install", &printed, program), 0);
  EXPECT_EQ(access(UnitPath().c_str(), F_OK), 0);

  // A build elsewhere gets its unit, as without a package.
  EXPECT_EQ(Run("-install", &printed, "/home/dev/build/bin/nvlzbsvc"), 0);
  std::string unit;
  ASSERT_TRUE(zb::test::ReadWholeFileText(UnitPath(), &unit));
  EXPECT_NE(unit.find("\nExecStart=/home/dev/build/bin/nvlzbsvc\n"), std::string::npos) << unit;
}

TEST_F(ConsoleOptionsTest, InstallFailures) {
  std::string printed;
  const std::string failed = std::string("Failed to install ") + kDisplay + "\n";
  EXPECT_EQ(Run("-install", &printed, "/opt/bad\nExecStartPre=/bin/evil"), -1) << "a path that would add a line";
  EXPECT_EQ(printed, failed);
  // The refusal must come before anything is written to the unit folder.
  EXPECT_NE(access(UnitPath().c_str(), F_OK), 0);
  // Here the path is fine and only the reload fails, yet the option reports the install as failed
  // with the same text.
  setenv("FAKE_SYSTEMCTL_RC", "1", 1);
  EXPECT_EQ(Run("-install", &printed), -1) << "systemd did not reload";
  EXPECT_EQ(printed, failed);
}

TEST_F(ConsoleOptionsTest, StopPrintsTheStatusAfterTheRequest) {
  // The first answer lets the stop go ahead, and the second is what gets printed: "check point 2,
  // wait hint 20000 ms" becomes the last two lines, and "deactivating" shows as state 0x3.
  Show("LoadState=loaded\nActiveState=active\nExecMainStatus=0\nStatusText=Running\n",
       "LoadState=loaded\nActiveState=deactivating\nExecMainStatus=0\n"
       "StatusText=Stop pending, check point 2, wait hint 20000 ms\n");
  std::string printed;
  EXPECT_EQ(Run("-STOP", &printed), 0);
  EXPECT_EQ(printed,
            "\nStatus of Sample_Srv: \n  Service Type: 0x10\n  Current State: 0x3\n  Controls Accepted: 0x0\n"
            "  Exit Code: 0\n  Service Specific Exit Code: 0\n  Check Point: 2\n  Wait Hint: 20000\n");
  // With --no-block systemctl returns without waiting for the stop to finish, so the status read
  // next can still show it pending.
  EXPECT_NE(Calls().find("stop --no-block nvlzbsvc.service\n"), std::string::npos) << Calls();
}

// The printed word tells how far the option got: OpenSCManager when systemctl itself fails,
// OpenService when the unit is not found, and ControlService or StartService when the request does
// not suit the state, such as stopping an inactive service.
TEST_F(ConsoleOptionsTest, ControlFailuresNameTheFailedStep) {
  struct Case {
    const char* option;
    const char* show;
    const char* rc;
    const char* printed;
  } cases[] = {
      {"-stop", "LoadState=loaded\nActiveState=active\n", "1", "OpenSCManager"},
      {"-stop", "LoadState=not-found\nActiveState=inactive\n", nullptr, "OpenService"},
      {"-stop", "LoadState=loaded\nActiveState=inactive\n", nullptr, "ControlService"},
      {"-pause", "LoadState=loaded\nActiveState=active\n", nullptr, "ControlService"},
      {"-continue", "LoadState=loaded\nActiveState=active\n", nullptr, "ControlService"},
      {"-start", "LoadState=loaded\nActiveState=active\n", nullptr, "StartService"},
      {"-start", "LoadState=not-found\nActiveState=inactive\n", nullptr, "OpenService"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.show);
    Show(c.show);
    if (c.rc) {
      setenv("FAKE_SYSTEMCTL_RC", c.rc, 1);
    } else {
      // The first case sets an exit code of 1, which would make the later ones fail at
      // OpenSCManager too.
      unsetenv("FAKE_SYSTEMCTL_RC");
    }
    // Starts the log afresh, so that the check for a stop call sees this case alone.
    unlink(log_.c_str());
    std::string printed;
    EXPECT_EQ(Run(c.option, &printed), -1);
    EXPECT_EQ(printed, c.printed);
    EXPECT_EQ(Calls().find("stop --no-block"), std::string::npos) << "nothing was stopped";
  }
}

TEST_F(ConsoleOptionsTest, StartReportsRunningOrWhyNot) {
  std::string printed;
  Show("LoadState=loaded\nActiveState=inactive\n", "LoadState=loaded\nActiveState=active\nStatusText=Running\n");
  EXPECT_EQ(Run("-start", &printed), 0);
  EXPECT_EQ(printed, std::string("Service start pending.\n") + kDisplay + " is running now.\n");
  EXPECT_NE(Calls().find("start nvlzbsvc.service\n"), std::string::npos);

  // The option returns 0 here too, so only the text tells that the service did not start. This
  // status text holds no check point or wait hint, and both are printed as 0.
  Show("LoadState=loaded\nActiveState=failed\n", "LoadState=loaded\nActiveState=failed\nExecMainStatus=1\n"
                                                 "StatusText=Stopped, exit code 1\n");
  EXPECT_EQ(Run("-start", &printed), 0);
  EXPECT_EQ(printed,
            "Service start pending.\n\nService not started. \n  Current State: 1\n  Exit Code: 1\n"
            "  Service Specific Exit Code: 0\n  Check Point: 0\n  Wait Hint: 0\n");
}

TEST_F(ConsoleOptionsTest, WithoutSystemdEveryOptionSaysItIsNeeded) {
  // The folder is named but not created, and its absence is what stands for a system without
  // systemd.
  systemdRunDir_ = folder.Sub("no-systemd");
  for (const char* option : {"-start", "-STOP", "-install", "-uninstall", "-pause", "-continue"}) {
    SCOPED_TRACE(option);
    std::string lower = option;
    // The message repeats the option in lower case, so "-STOP" is expected as "-stop". The cast is
    // there because tolower is undefined for negative char values.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string printed;
    EXPECT_EQ(Run(option, &printed), -1);
    EXPECT_EQ(printed, "nvlzbsvc " + lower + " needs systemd, and this system does not run it.\n");
  }
  EXPECT_EQ(Calls(), "") << "systemctl was not asked";
  EXPECT_NE(access(UnitPath().c_str(), F_OK), 0) << "no unit written";
}

// A space puts the whole path in quotes. '%' and '$' are doubled because systemd would otherwise
// expand them, so "100%" becomes "100%%". Relative paths and those with a quote, a backslash or a
// line break are refused.
TEST(UnitFile, PathsAreEscapedOrRefused) {
  struct Case {
    const char* path;
    const char* exec;  // nullptr: refused
  } cases[] = {{"/usr/local/bin/nvlzbsvc", "ExecStart=/usr/local/bin/nvlzbsvc\n"},
               {"/opt/my tools/nvlzbsvc", "ExecStart=\"/opt/my tools/nvlzbsvc\"\n"},
               {"/opt/100%/$HOME/nvlzbsvc", "ExecStart=/opt/100%%/$$HOME/nvlzbsvc\n"},
               {"relative/nvlzbsvc", nullptr},
               {"/opt/a\"b/nvlzbsvc", nullptr},
               {"/opt/a\\b/nvlzbsvc", nullptr},
               {"/opt/a\nb", nullptr}};
  for (const Case& c : cases) {
    std::string unit;
    EXPECT_EQ(BuildUnitText(c.path, &unit), c.exec != nullptr) << c.path;
    if (c.exec) {
      EXPECT_NE(unit.find(c.exec), std::string::npos) << unit;
    } else {
      // A refusal must not leave half a unit in the output.
      EXPECT_EQ(unit, "");
    }
  }
}

TEST(UnitFile, ShippedUnitIsTheInstalledFormAndPassesSystemdAnalyze) {
  std::string shipped, expected;
  ASSERT_TRUE(zb::test::ReadWholeFileText(std::string(ZB_SOURCE_DIR) + "/service/nvlzbsvc.service", &shipped));
  ASSERT_TRUE(BuildUnitText("/opt/zephon/bin/nvlzbsvc", &expected));
  // Ties the shipped file to the builder: a change to the unit text has to be made in both.
  EXPECT_EQ(shipped, expected) << "service/nvlzbsvc.service is what -install writes for /opt/zephon/bin";
  EXPECT_NE(shipped.find("\nRestart=on-failure\n"), std::string::npos);

  const char* analyze = "/usr/bin/systemd-analyze";
  // The skip ends the test here, but the comparison with the shipped file has already run by then.
  if (access(analyze, X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
  zb::test::TempFolder folder;
  ASSERT_TRUE(folder.Ok());
  // The unit for the built program, which must exist for the check.
  char real[4096];
  // The builder takes absolute paths only, and the check needs a program that exists, so the path
  // of the built one is resolved first.
  ASSERT_NE(realpath(zb::test::BinaryPath("nvlzbsvc").c_str(), real), nullptr);
  std::string unit;
  ASSERT_TRUE(BuildUnitText(real, &unit));
  ASSERT_TRUE(folder.WriteFile("nvlzbsvc.service", unit));
  zb::test::Program verify;
  // The manual pages the unit names are installed by the package, whose test checks them.
  ASSERT_TRUE(
      verify.Start(analyze, {"verify", "--man=no", folder.Sub("nvlzbsvc.service")}, {}, folder.Sub("verify.out")));
  ASSERT_TRUE(verify.Wait(60000));
  EXPECT_EQ(verify.ExitCode(), 0) << verify.Output() << verify.ErrorOutput();
  // A warning need not change the exit code, so the error output has to be empty as well.
  EXPECT_EQ(verify.ErrorOutput(), "") << "systemd-analyze warns about the unit";

  // The sandbox of the shipped unit: its exposure stays at 6.0 ("MEDIUM") or below.
  mkdir(folder.Sub("shipped").c_str(), 0755);
  // Both units carry the same file name, so the shipped one goes into a folder of its own and does
  // not overwrite the one checked above.
  ASSERT_TRUE(folder.WriteFile("shipped/nvlzbsvc.service", shipped));
  zb::test::Program security;
  ASSERT_TRUE(security.Start(analyze, {"security", "--offline=yes", folder.Sub("shipped/nvlzbsvc.service")}, {},
                             folder.Sub("security.out")));
  ASSERT_TRUE(security.Wait(60000));
  const std::string rated = security.Output() + security.ErrorOutput();
  const std::string tag = "Overall exposure level for nvlzbsvc.service: ";
  const size_t at = rated.find(tag);
  // A systemd-analyze that does not know --offline names the option in its complaint and gives no
  // rating. That skips the test, while any other missing rating fails it.
  if (at == std::string::npos && rated.find("--offline") != std::string::npos) {
    GTEST_SKIP() << "this systemd-analyze rates no unit file offline: " << rated;
  }
  ASSERT_NE(at, std::string::npos) << rated;
  // stod reads the number after the tag and stops at the text behind it, so "5.8 MEDIUM" gives 5.8
  // and passes, while 6.1 would fail.
  EXPECT_LE(std::stod(rated.substr(at + tag.size())), 6.0) << rated.substr(at);
}

}  // namespace
}  // namespace zb::service
