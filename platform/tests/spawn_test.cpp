// Helper programs: output capture, exit status, time-out, and what the child does not inherit.
#include "platform/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/tests/test_dirs_support.h"

namespace zb::platform {
namespace {

using Clock = std::chrono::steady_clock;

TEST(RunProgramTest, ExitStatusAndOutput) {
  struct Case {
    const char* path;
    std::vector<std::string> args;
    int status;
    const char* out;
  } cases[] = {
      {"/bin/echo", {"hello"}, 0, "hello\n"},
      // Arguments reach the program as they are: nothing is interpreted by a shell.
      {"/bin/echo", {"a b", "$HOME", ";", "*", "`id`"}, 0, "a b $HOME ; * `id`\n"},
      {"/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, 3, "out\n"},
      {"/bin/false", {}, 1, ""},
      {"/bin/cat", {}, 0, ""},  // standard input is empty, not ours
      {"/bin/sh", {"-c", "kill -9 $$"}, -1, ""},
      {"echo", {"relative"}, -1, ""},
      {"/nonexistent/program", {}, -1, ""},
      {"", {}, -1, ""},
  };
  std::string out_unused;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + testing::PrintToString(c.args));
    // The preset text shows that the output string is replaced, not appended to, even when the
    // program never starts: the relative and missing paths expect it empty.
    std::string out = "stale";
    EXPECT_EQ(RunProgram(c.path, c.args, &out), c.status);
    EXPECT_EQ(out, c.out);
  }
  EXPECT_EQ(RunProgram("/bin/true", {}, nullptr), 0);
  EXPECT_EQ(RunProgram("/bin/sh", {"-c", "exit 4"}, nullptr, -1), 4);  // no time limit
  EXPECT_EQ(RunProgram("/bin/echo", {"x"}, &out_unused, 0), -1);        // no time at all
}

TEST(RunProgramTest, OutputIsCutButTheChildRunsToItsEnd) {
  std::string out;
  // 300000 bytes are far more than the 1000 kept and more than a pipe holds by default. If reading
  // stopped at the cut, head would block on a full pipe and status 5 would not come back within
  // the 20 seconds.
  EXPECT_EQ(RunProgram("/bin/sh", {"-c", "head -c 300000 /dev/zero; exit 5"}, &out, 20000, 1000), 5);
  EXPECT_EQ(out, std::string(1000, '\0'));
}

// True once the process is gone or only a zombie, waiting up to 5 seconds.
bool Ends(int pid) {
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    std::string stat;
    // An unreadable stat file is taken to mean that the process is gone.
    if (!ReadFile("/proc/" + std::to_string(pid) + "/stat", stat)) return true;
    // The program name stands in parentheses and may itself contain ')', so the last one is
    // sought. In "12 (sh) Z 1" it is at index 6 and the state letter at 8.
    size_t paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(RunProgramTest, TimeOutKillsTheChildAndItsChildren) {
  const std::string pidfile = test::MakeTempFolder() + "/pid";
  std::string out;
  auto start = Clock::now();
  // The grandchild holds the output pipe open; it must go too.
  EXPECT_EQ(RunProgram("/bin/sh",
                       {"-c", "echo early; sh -c 'echo $$ > " + pidfile + "; exec sleep 30' & sleep 30"},
                       &out, 500),
            -1);
  // Both sleeps last 30 seconds, so a return within 5 shows that the call waited for neither.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  // What was written before the time-out is still handed over, although the status is -1.
  EXPECT_EQ(out, "early\n");
  std::string pid;
  ASSERT_TRUE(ReadFile(pidfile, pid));
  // The grandchild is not ours to wait for, so its end is polled. The exec kept the shell's pid,
  // so the file names the sleep itself.
  EXPECT_TRUE(Ends(std::stoi(pid)));
}

TEST(RunProgramTest, ChildInheritsNoDescriptorsAndNoIgnoredSignals) {
  int fd = open("/dev/null", O_RDONLY);  // without close-on-exec on purpose
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, 57), 57);
  close(fd);
  // An ignored signal stays ignored across exec, so the child would start with this setting unless
  // it were reset.
  void (*old)(int) = signal(SIGPIPE, SIG_IGN);
  std::string out;
  EXPECT_EQ(RunProgram("/bin/ls", {"/proc/self/fd"}, &out), 0);
  EXPECT_EQ(out.find("57"), std::string::npos) << out;
  EXPECT_EQ(RunProgram("/bin/grep", {"SigIgn", "/proc/self/status"}, &out), 0);
  // SigIgn is a hexadecimal mask in which signal n is bit n-1: SIGPIPE, 13, would show as 1000.
  unsigned long long ignored = strtoull(out.c_str() + out.find(':') + 1, nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << out;
  signal(SIGPIPE, old);
  close(57);
}

TEST(StartProgramTest, StartsDetachedInASessionOfItsOwn) {
  int pid = StartProgram("/bin/sleep", {"30"});
  ASSERT_GT(pid, 0);
  // A session leader's session id is its own pid, and this must already hold when StartProgram
  // returns.
  EXPECT_EQ(getsid(pid), pid);
  kill(pid, SIGKILL);
  int status = 0;
  // The started program stays our direct child, so the caller has to reap it.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  pid = StartProgram("/bin/sh", {"-c", "exit 7"});
  ASSERT_GT(pid, 0);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(StartProgram("sleep", {"1"}), -1);
  EXPECT_EQ(StartProgram("/nonexistent/program", {}), -1);
}

}  // namespace
}  // namespace zb::platform
