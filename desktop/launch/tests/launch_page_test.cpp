/*
 * Checks the launcher at two levels. RunLaunchPage and ManagerUrl are called in-process, the
 * former with a browser that only records addresses; then the built program runs with a script in
 * the place of xdg-open. Settings and state live in temporary folders, and the opened address is
 * compared with the port written for the case.
 */
#include "desktop/launch/launch_page.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/folders.h"
#include "tests/support/program_launcher.h"
#include "tests/support/temp_folder.h"

namespace zb::desktop {
namespace {

// Answers true for each address, so RunLaunchPage takes its success path without starting a
// program.
class RecordingBrowser : public Browser {
 public:
  std::vector<std::string> urls;
  bool Open(const std::string& url) override {
    urls.push_back(url);
    return true;
  }
};

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LaunchPageTest, PortFromSettingsAndClickFile) {
  // The rows step through the choice of port: 8100 wins over 7402 when both are given, an empty
  // current port gives way to 7410, and 70000 with the non-numeric "abc" ends at the default 7402.
  // A null ini means that no settings file exists.
  struct Case { const char* ini; const char* url; };
  const Case cases[] = {
      {"[Connection Options]\nStart Server=1\nCurrent System Port=8100\nSystem Port=7402\n", "http://localhost:8100/"},
      {"[Connection Options]\nCurrent System Port=\nSystem Port=7410\n", "http://localhost:7410/"},
      {"[Connection Options]\nCurrent System Port=70000\nSystem Port=abc\n", "http://localhost:7402/"},
      {nullptr, "http://localhost:7402/"},
  };
  for (const Case& c : cases) {
    test::TempFolder temp;
    ASSERT_TRUE(temp.Ok());
    const std::string ini = temp.Path() + "/DrvSvr.ini";
    if (c.ini) {
      WriteFile(ini, c.ini);
      chmod(ini.c_str(), 0444);  // read access is enough
    }
    const std::string state = temp.Path() + "/state/zephon";
    ASSERT_TRUE(platform::MakeDirs(state, 0700));
    // The old 16 bytes give the size check below its meaning: opening the file without emptying it
    // would leave them there.
    WriteFile(state + "/click.txt", "left from before");
    RecordingBrowser browser;
    EXPECT_EQ(RunLaunchPage(ini, state, &browser), 0);
    // Comparing the whole vector also proves that the browser was opened exactly once.
    EXPECT_EQ(browser.urls, std::vector<std::string>{c.url});
    struct stat st{};
    ASSERT_EQ(stat((state + "/click.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
  }
}

// The edges 1 and 65535 pass unchanged, while 0, -5 and 65536 fall back to the default port.
TEST(LaunchPageTest, ManagerUrlNeverCarriesABadPort) {
  EXPECT_EQ(ManagerUrl(1), "http://localhost:1/");
  EXPECT_EQ(ManagerUrl(65535), "http://localhost:65535/");
  EXPECT_EQ(ManagerUrl(0), "http://localhost:7402/");
  EXPECT_EQ(ManagerUrl(-5), "http://localhost:7402/");
  EXPECT_EQ(ManagerUrl(65536), "http://localhost:7402/");
}

// The real program with a recording "xdg-open" first on PATH.
TEST(LaunchPageTest, ProgramOpensTheAddressThroughXdgOpen) {
  test::TempFolder temp;
  ASSERT_TRUE(temp.Ok());
  const std::string bin = temp.Path() + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  const std::string record = temp.Path() + "/opened.txt";
  // The script writes a ".part" file and renames it, so the polling below sees either no record or
  // a complete one. Each argument gets its own line, so an extra argument would fail the
  // comparison.
  WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + record + ".part && mv " + record +
                                   ".part " + record + "\n");
  chmod((bin + "/xdg-open").c_str(), 0755);
  mkdir(temp.ProgramDir().c_str(), 0755);
  WriteFile(temp.ProgramDir() + "/DrvSvr.ini", "[Connection Options]\nSystem Port=7555\n");
  const std::string xdgState = temp.Path() + "/xdgstate";
  test::Program program;
  ASSERT_TRUE(program.Start(test::BinaryPath("launchpage"), {},
                            {"PATH=" + bin + ":/usr/bin:/bin", "NVLZB_PROGRAM_DIR=" + temp.ProgramDir(),
                             "XDG_STATE_HOME=" + xdgState, "HOME=" + temp.Path()},
                            temp.Path() + "/out"));
  ASSERT_TRUE(program.Wait(10000));
  EXPECT_EQ(program.ExitCode(), 0) << program.ErrorOutput();
  // The program does not wait for the opener, so the record may appear after its exit; 200 tries
  // of 20 ms allow about 4 seconds.
  for (int i = 0; i < 200 && ReadFile(record).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ReadFile(record), "http://localhost:7555/\n");
  struct stat st{};
  ASSERT_EQ(stat((xdgState + "/zephon/click.txt").c_str(), &st), 0);
  // st_mode also carries the file type; the mask leaves the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace zb::desktop
