// Starting the real programs of <build>/bin for end-to-end tests.
//
// Program starts one process (fork + exec, no shell) with the given arguments and environment,
// its standard output and standard error going to files (so a test can read what it printed),
// standard input from /dev/null. It can signal the process, wait for its end with a time limit,
// and kills (SIGKILL) and reaps it when the object is destroyed while it still runs.
// One thread at a time per object.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zb::test {

// "<build>/bin/<name>".
std::string BinaryPath(const std::string& name);

class Program {
 public:
  Program() = default;
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Starts `path` with argv[1..] = args and the environment env ("NAME=value"; empty: inherit).
  // Output goes to outputPath (stdout) and outputPath + ".err" (stderr); an empty outputPath sends
  // both to /dev/null. False when the process could not be started.
  bool Start(const std::string& path, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {}, const std::string& outputPath = "");

  pid_t Pid() const { return pid_; }
  bool Running() const { return pid_ > 0 && !exited_; }

  // Sends a signal; false when the process is not running.
  bool Signal(int sig);

  // Waits up to timeout_ms for the process to end. True when it ended; then ExitCode() and
  // TermSignal() tell how.
  bool Wait(int timeout_ms);
  // The exit status (0..255) of a process that exited, or -1 (killed by a signal, still running).
  int ExitCode() const { return exitCode_; }
  // The signal that ended the process, or 0.
  int TermSignal() const { return termSignal_; }

  // Standard output / standard error written so far.
  std::string Output() const;
  std::string ErrorOutput() const;

  // SIGKILL and reap, when still running.
  void Kill();

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int exitCode_ = -1;
  int termSignal_ = 0;
  std::string outputPath_;
};

}  // namespace zb::test
