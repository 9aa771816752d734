// nvlshell end to end against the real zbnode on the simulated controller.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "shell/client/tests/shell_runner.h"
#include "tests/support/free_port.h"
#include "tests/support/program_launcher.h"
#include "tests/support/temp_folder.h"

namespace {

using zb::shell::test::RunResult;

std::string Repo(const std::string& rel) { return std::string(ZB_SOURCE_DIR) + "/" + rel; }

// The search resumes one character after each hit, so overlapping hits count: "aa" occurs twice in
// "aaa".
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Gives each test its own server process, port and environment. StartServer has to come before
// Shell, because it fills in the env_ that the server and the shells share.
class NvlshellE2eTest : public zb::test::TempFolderTest {
 protected:
  void StartServer(const std::string& scenario = "") {
    int eventPort = 0;
    ASSERT_TRUE(zb::test::FindFreePorts(&port_, &eventPort));
    env_ = zb::shell::test::ShellEnvironment(folder, port_);
    if (!scenario.empty()) {
      env_.push_back("NVLIO_SCENARIO=" + Repo(scenario));
      // The simulator's reset must end with status 0 before the server starts; both get the same
      // NVLIO_SCENARIO through env_.
      zb::test::Program sim;
      ASSERT_TRUE(sim.Start(zb::test::BinaryPath("nvlsim"), {"reset"}, env_, folder.Sub("nvlsim.out")));
      ASSERT_TRUE(sim.Wait(20000));
      ASSERT_EQ(sim.ExitCode(), 0);
    }
    ASSERT_TRUE(server_.Start(zb::test::BinaryPath("zbnode"),
                              {"0", "new", std::to_string(port_), std::to_string(eventPort), "0", "nvliop"}, env_,
                              folder.Sub("zbnode.out")));
    // Waits until the port answers, so that the first shell doesn't meet a server that is still
    // starting. On a timeout the server's own output goes into the failure text.
    ASSERT_TRUE(zb::test::WaitForPort(port_, 60000)) << server_.Output() << server_.ErrorOutput();
  }
  void TearDown() override {
    // A server that has already ended is left alone; a running one gets SIGTERM and up to 20 s to
    // finish.
    if (server_.Running()) {
      server_.Signal(SIGTERM);
      server_.Wait(20000);
    }
  }
  RunResult Shell(const std::vector<std::string>& args, const std::string& input = "") {
    return zb::shell::test::RunShellProgram(args, env_, input, folder);
  }

  zb::test::Program server_;
  int port_ = 0;
  std::vector<std::string> env_;
};

TEST_F(NvlshellE2eTest, LoginListCardsAndExitLogsOut) {
  StartServer();
  // The server keeps at most 16 sessions: 20 shells in a row only work when each one logs out.
  for (int i = 0; i < 20; ++i) {
    RunResult r = Shell({"-u", "RAID", "-p", "nvl"}, "lscard\nexit\n");
    ASSERT_EQ(r.exitCode, 0) << "run " << i << "\n" << r.output;
    // The first run compares the whole table, character by character with its padding and tabs.
    // The later runs only need status 0, which shows that the login was still accepted.
    if (i == 0) {
      EXPECT_EQ(r.output,
                "CARD_ID   \tNAME                               \tACTIVED   \n" + std::string(65, '-') +
                    "\n0         \tEnclosure(1): ZB5805A              \tActive    \n");
    }
  }
}

TEST_F(NvlshellE2eTest, WrongPasswordExitsNonZero) {
  StartServer();
  RunResult oneShot = Shell({"-u", "RAID", "-p", "wrong", "query", "controllers"});
  EXPECT_EQ(oneShot.exitCode, 2) << "a refused login\n" << oneShot.output;
  EXPECT_NE(oneShot.output.find("Login failed. Make sure that CAPS Lock key is not accidently on"), std::string::npos)
      << oneShot.output;

  // Piped lines are commands, never passwords: the run ends after the one refused login.
  RunResult piped = Shell({"-u", "RAID", "-p", "wrong"}, "nvl\nlscard\n");
  EXPECT_EQ(piped.exitCode, 2) << piped.output;
  // Exactly one refusal shows that neither "nvl", which is the right password, nor "lscard" was
  // tried as a password. The missing enclosure name below shows that lscard didn't run either.
  EXPECT_EQ(Count(piped.output, "Login failed. Make sure"), 1) << piped.output;
  EXPECT_NE(piped.output.find("Login failed, exit.\n"), std::string::npos) << piped.output;
  EXPECT_EQ(piped.output.find("Enclosure(1)"), std::string::npos) << piped.output;

  // Without -u and -p the shell gives up before it uses its input, and with a status of its own:
  // 255 here against 2 for a refused login.
  RunResult none = Shell({}, "nvl\nlscard\n");
  EXPECT_EQ(none.exitCode, 255) << none.output;
  EXPECT_EQ(none.output, "No username or password!\n");

  // The counterpart to the refusals: the right password lists the card. There is no "exit" line,
  // so the end of the input must also end the shell with status 0.
  RunResult good = Shell({"-u", "RAID", "-p", "nvl"}, "lscard\n");
  EXPECT_EQ(good.exitCode, 0) << good.output;
  EXPECT_NE(good.output.find("Enclosure(1): ZB5805A"), std::string::npos) << good.output;
}

TEST_F(NvlshellE2eTest, SwitchCards) {
  StartServer("nvlio/scenarios/two-drivers.json");
  RunResult r = Shell({"-u", "RAID", "-p", "nvl"}, "switch 1\nlscard\nswitch 3\nlscard\nswitch 0\nlscard\nexit\n");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  std::vector<std::string> active;
  // Collects the card number of each active row. The search is case-sensitive, so the heading
  // "ACTIVED" is no hit. From a hit it goes back to the start of the line and takes one character,
  // which is enough for the one-digit numbers used here.
  for (size_t at = r.output.find("Active "); at != std::string::npos; at = r.output.find("Active ", at + 1)) {
    size_t line = r.output.rfind('\n', at) + 1;
    active.push_back(r.output.substr(line, 1));
  }
  // One active row for each lscard, in the order of the switches: a switch that did nothing would
  // repeat the number before it, and a second active card would add an entry.
  EXPECT_EQ(active, (std::vector<std::string>{"1", "3", "0"})) << r.output;
  EXPECT_NE(r.output.find("Enclosure(2): ZB5862T"), std::string::npos) << r.output;
  EXPECT_NE(server_.Output().find("[DriverName:zbsas], scsinum:1"), std::string::npos) << server_.Output();
}

TEST_F(NvlshellE2eTest, QueryControllers) {
  StartServer();
  RunResult r = Shell({"-u", "RAID", "-p", "nvl", "query", "controllers"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("ID                         \tChannel   \tName\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("5805A"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
}

// A command line the server refuses ends the one-shot run with status 1 and its ERROR line; an
// accepted one with 0.
TEST_F(NvlshellE2eTest, RefusedCommandWordsEndWithStatusOne) {
  StartServer("nvlio/scenarios/array-states.json");
  // Each case changes one thing. daily=0 breaks the lower limit of 1, while the next case has a
  // valid daily=1, so that only extra=1 is left to refuse. The bare "task" shows that the word
  // alone is accepted and that status 1 comes from what follows it.
  const struct {
    std::vector<std::string> words;
    int exitCode;
    const char* shown;
  } cases[] = {
      {{"task", "foo"}, 1, "ERROR: Unknown subcommand foo of task!"},
      {{"events", "foo"}, 1, "ERROR: Unknown subcommand foo of events!"},
      {{"task", "verify", "1", "daily=0", "start=01/15/2030", "end=01/15/2031", "time=02:30:00"}, 1,
       "ERROR: Param (daily) must be a whole number of days, 1 or more!"},
      {{"task", "verify", "1", "daily=1", "extra=1", "start=01/15/2030", "time=02:30:00"}, 1,
       "ERROR: Unknown word extra=1 of task!"},
      {{"task"}, 0, "Description"},
      {{"events"}, 0, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-u", "RAID", "-p", "nvl"};
    // The words follow the login options, so each case is a one-shot run with its own login and
    // its own exit status.
    args.insert(args.end(), c.words.begin(), c.words.end());
    RunResult r = Shell(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.words[0] << " " << (c.words.size() > 1 ? c.words[1] : "") << "\n" << r.output;
    EXPECT_NE(r.output.find(c.shown), std::string::npos) << r.output;
  }
}

}  // namespace

namespace {

// With the driver gone the server answers every page with its offline page: the client says so, on
// standard error, and a command or lscard ends with status 1; the answers' output stays empty.
TEST_F(NvlshellE2eTest, AServerWithoutItsDriverIsSaidAsSuch) {
  StartServer();
  zb::test::Program sim;
  // The driver is taken away only after the server is up, and the simulator has ended before the
  // first shell starts, so both runs below meet a server that lost its driver while running.
  ASSERT_TRUE(sim.Start(zb::test::BinaryPath("nvlsim"), {"lose-driver"}, env_, folder.Sub("lose.out")));
  ASSERT_TRUE(sim.Wait(20000));
  ASSERT_EQ(sim.ExitCode(), 0) << sim.ErrorOutput();
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"query", "arrays"}, std::vector<std::string>{"lscard"}}) {
    std::vector<std::string> args = {"-u", "RAID", "-p", "nvl"};
    args.insert(args.end(), words.begin(), words.end());
    // Calls the runner directly because Shell doesn't pass on the last two arguments. This test
    // looks at r.output and r.errors separately: the message has to be in the errors while the
    // output stays empty.
    RunResult r = zb::shell::test::RunShellProgram(args, env_, "", folder, 20000, true);
    EXPECT_EQ(r.exitCode, 1) << words[0] << "\n" << r.output << r.errors;
    EXPECT_EQ(r.output, "") << words[0];
    EXPECT_NE(r.errors.find("The server has no driver: nothing can be done on the controller.\n"), std::string::npos)
        << words[0] << "\n" << r.errors;
    // The offline page must be recognised for what it is, not reported as an answer the client
    // couldn't understand.
    EXPECT_EQ(r.errors.find("Protocol error"), std::string::npos) << r.errors;
  }
}

}  // namespace
