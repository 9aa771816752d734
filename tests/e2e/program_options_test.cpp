// Every program answers "--help" and "--version" without doing anything else: status 0, the text on
// standard output. zbnode, nvlzbsvc and nvlshell keep their own command-line rules: zbnode takes
// exactly six arguments and ends with 255 on any other count; nvlzbsvc answers every word that is
// not one of its options with its usage and 255.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/program_launcher.h"
#include "tests/support/temp_folder.h"

namespace {

using zb::test::Program;

class ProgramOptions : public zb::test::TempFolderTest {};

TEST_F(ProgramOptions, HelpAndVersionOfEveryProgram) {
  // A recording browser opener first on PATH: launchpage must not open anything for these words.
  const std::string opened = folder.Sub("opened");
  ASSERT_EQ(mkdir(folder.Sub("path").c_str(), 0755), 0);
  ASSERT_TRUE(folder.WriteFile("path/xdg-open", "#!/bin/sh\necho \"$@\" >> '" + opened + "'\n"));
  ASSERT_EQ(chmod(folder.Sub("path/xdg-open").c_str(), 0755), 0);
  std::vector<std::string> env = folder.Environment();
  env.push_back("PATH=" + folder.Sub("path") + ":/usr/bin:/bin");

  struct Case {
    const char* program;
    const char* option;
    int status;
    const char* outputHas;  // a text standard output holds ("" for none)
  } cases[] = {
      {"nvlsim", "--version", 0, "nvlsim 1."},       {"nvlsim", "--help", 0, "usage: nvlsim COMMAND"},
      {"bayctl-check", "--version", 0, "bayctl-check 1."}, {"bayctl-check", "--help", 0, "Usage: bayctl-check FILE"},
      {"launchpage", "--version", 0, "launchpage 1."}, {"launchpage", "--help", 0, "Usage: launchpage"},
      {"launchpage", "-h", 0, "Usage: launchpage"},  {"nvlshell", "--version", 0, "nvlshell 1."},
      {"nvlshell", "--help", 0, "Usage: nvlshell"},  {"nvlshell", "-h", 0, "Usage: nvlshell"},
      {"zbnotify", "--version", 0, "zbnotify 1."},   {"zbnotify", "--help", 0, "Usage: zbnotify"},
      {"zbnode", "--version", 255, ""},              {"zbnode", "--help", 255, ""},
      {"nvlzbsvc", "--version", 255, "Usage: nvlzbsvc"}, {"nvlzbsvc", "--help", 255, "Usage: nvlzbsvc"},
  };
  for (const Case& c : cases) {
    const std::string path = zb::test::BinaryPath(c.program);
    if (access(path.c_str(), X_OK) != 0) {
      EXPECT_STREQ(c.program, "zbnotify") << "only the GTK program may be missing: " << path;
      continue;
    }
    SCOPED_TRACE(std::string(c.program) + " " + c.option);
    Program p;
    ASSERT_TRUE(p.Start(path, {c.option}, env, folder.Sub(std::string(c.program) + c.option + ".out")));
    ASSERT_TRUE(p.Wait(60000));
    EXPECT_EQ(p.ExitCode(), c.status) << p.Output() << p.ErrorOutput();
    EXPECT_NE(p.Output().find(c.outputHas), std::string::npos) << p.Output();
    if (c.status == 0) {
      EXPECT_EQ(p.ErrorOutput(), "");
    }
    // The same answer lost on a full disk: status 1 and "write error", as the standard tools do.
    const std::string name = c.program;
    if (c.status != 0 || access("/dev/full", W_OK) != 0 ||
        (name != "nvlsim" && name != "bayctl-check" && name != "nvlshell")) {
      continue;
    }
    Program lost;
    ASSERT_TRUE(lost.Start(path, {c.option}, env, "/dev/full"));
    ASSERT_TRUE(lost.Wait(60000));
    EXPECT_EQ(lost.ExitCode(), 1) << lost.ErrorOutput();
    EXPECT_NE(lost.ErrorOutput().find(name + ": write error: No space left on device\n"), std::string::npos)
        << lost.ErrorOutput();
  }
  EXPECT_NE(access(opened.c_str(), F_OK), 0) << "launchpage opened the browser";
}

}  // namespace
