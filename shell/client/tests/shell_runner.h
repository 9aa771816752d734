// Runs the nvlshell program for tests: standard input from a text, output collected, environment
// pointing its folders (program folder with DrvSvr.ini, XDG folders) into a test folder.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/exec_args.h"
#include "tests/support/program_launcher.h"
#include "tests/support/temp_folder.h"

namespace zb::shell::test {

struct RunResult {
  int exitCode = -1;  // -1: killed or timed out
  std::string output;  // standard output, and standard error unless it was kept apart
  std::string errors;  // standard error, when kept apart
};

// The environment of a shell run: the folder overrides, HOME and the XDG folders inside the test
// folder, and a DrvSvr.ini naming `port` as the current port.
inline std::vector<std::string> ShellEnvironment(const zb::test::TempFolder& folder, int port) {
  folder.WriteFile(folder.ProgramDir() + "/DrvSvr.ini",
                   "[Connection Options]\nSystem Port=1\nCurrent System Port=" + std::to_string(port) + "\n");
  std::vector<std::string> env = folder.Environment();
  env.push_back("HOME=" + folder.Sub("home"));
  env.push_back("XDG_CONFIG_HOME=" + folder.Sub("home/config"));
  env.push_back("XDG_STATE_HOME=" + folder.Sub("home/state"));
  return env;
}

// Runs nvlshell with args, standard input `input`, standard output and error into one text (or
// standard error into RunResult::errors with `apart`; standard output into `outputPath` when given,
// such as /dev/full).
inline RunResult RunShellProgram(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                 const std::string& input, const zb::test::TempFolder& folder,
                                 int timeoutMs = 20000, bool apart = false, const std::string& outputPath = "") {
  RunResult result;
  std::string in = folder.Sub("shell.in"), out = folder.Sub("shell.out"), err = folder.Sub("shell.err");
  if (!outputPath.empty()) {
    out = outputPath;
    apart = true;
  }
  folder.WriteFile(in, input);
  std::string path = zb::test::BinaryPath("nvlshell");
  zb::test::ExecArgs exec(path, args, env);
  pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    int fdIn = open(in.c_str(), O_RDONLY);
    int fdOut = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int fdErr = apart ? open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : fdOut;
    if (fdIn < 0 || fdOut < 0 || fdErr < 0) _exit(126);
    dup2(fdIn, 0);
    dup2(fdOut, 1);
    dup2(fdErr, 2);
    execve(path.c_str(), exec.argv(), exec.envp());
    _exit(127);
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (outputPath.empty()) zb::test::ReadWholeFileText(out, &result.output);
  if (apart) zb::test::ReadWholeFileText(err, &result.errors);
  return result;
}

}  // namespace zb::shell::test
