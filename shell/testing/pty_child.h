// A program run on a pseudo-terminal, for tests of terminal behaviour.
//
// PtyChild starts a program (fork + exec, no shell) as the session leader of a new pseudo-terminal
// of the given width, or, with job control, as the foreground process group below a small parent
// in the same session (like an interactive shell runs its jobs), so that a stop signal really
// stops it: the parent then writes "[job stopped]\r\n" to the terminal and continues the job
// (SIGCONT) when the test calls ContinueJob(). The test writes keys to the master side and reads
// what the program printed. One thread at a time per object; the destructor kills and reaps.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>
#include <string_view>
#include <vector>

namespace zb::test {

class PtyChild {
 public:
  PtyChild() = default;
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  // Starts `path` with argv[1..] = args and environment env ("NAME=value"). False on failure.
  // A non-empty stdoutPath sends the program's standard output to that file instead of the terminal.
  bool Start(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env,
             int columns = 80, bool jobControl = false, const std::string& stdoutPath = "");

  pid_t Pid() const { return pid_; }
  // Sends bytes as typed keys.
  bool Type(std::string_view keys);
  // Reads output until `needle` occurs after position `from` of Output(); false after timeoutMs.
  bool WaitFor(const std::string& needle, int timeoutMs = 5000, size_t from = 0);
  // Everything the program printed so far (read from the master side).
  const std::string& Output() const { return output_; }
  // The terminal's current modes (read on the slave side). False on failure.
  bool Modes(termios* out) const;
  // With job control: lets a stopped job go on.
  void ContinueJob();
  // Waits for the end; then ExitCode() (0..255, -1 when killed by a signal).
  bool Wait(int timeoutMs = 5000);
  int ExitCode() const { return exitCode_; }

 private:
  void Drain(int timeoutMs);

  pid_t pid_ = -1;
  int master_ = -1;
  int continueFd_ = -1;
  std::string slaveName_;
  std::string output_;
  bool exited_ = false;
  int exitCode_ = -1;
};

}  // namespace zb::test
