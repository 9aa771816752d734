/*
 * Runs one child process at a time and tracks it through pid_ and exited_. Start forks and execs,
 * Wait polls for the end and is the place where the child is reaped, and Kill, which the
 * destructor calls, signals and then waits. The output readers open the files named by
 * outputPath_, so they also work while the child is running.
 */
#include "tests/support/program_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/exec_args.h"
#include "tests/support/temp_folder.h"

namespace zb::test {

std::string BinaryPath(const std::string& name) { return std::string(ZB_BINARY_DIR) + "/bin/" + name; }

Program::~Program() { Kill(); }

bool Program::Start(const std::string& path, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const std::string& outputPath) {
  if (Running()) return false;
  outputPath_ = outputPath;
  exited_ = false;
  exitCode_ = -1;
  termSignal_ = 0;
  // Everything exec needs is prepared before fork, so the child only calls async-signal-safe functions.
  ExecArgs exec(path, args, env);
  std::string errPath = outputPath.empty() ? "/dev/null" : outputPath + ".err";
  std::string outPath = outputPath.empty() ? "/dev/null" : outputPath;
  // O_CLOEXEC closes these descriptors at exec, while the dup2 copies on 0, 1 and 2 do not carry
  // the flag and stay open for the program.
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || err < 0 || in < 0) {
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    if (in >= 0) close(in);
    return false;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask survives fork and exec, so signals blocked in the calling thread would
    // otherwise stay blocked in the program.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (env.empty()) {
      execv(path.c_str(), exec.argv());
    } else {
      execve(path.c_str(), exec.argv(), exec.envp());
    }
    // Reached only when exec failed. Start has already returned true by then, so the test learns
    // of it as exit code 127.
    _exit(127);
  }
  close(out);
  close(err);
  close(in);
  if (pid < 0) return false;
  pid_ = pid;
  return true;
}

bool Program::Signal(int sig) {
  if (!Running()) return false;
  return kill(pid_, sig) == 0;
}

bool Program::Wait(int timeout_ms) {
  if (pid_ <= 0) return false;
  if (exited_) return true;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // From here on Signal and Kill leave the pid alone, which the kernel may give to another
      // process once it is reaped.
      exited_ = true;
      if (WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) termSignal_ = WTERMSIG(status);
      return true;
    }
    if (r < 0) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string Program::Output() const {
  std::string text;
  if (!outputPath_.empty()) ReadWholeFileText(outputPath_, &text);
  return text;
}

std::string Program::ErrorOutput() const {
  std::string text;
  if (!outputPath_.empty()) ReadWholeFileText(outputPath_ + ".err", &text);
  return text;
}

void Program::Kill() {
  if (!Running()) return;
  kill(pid_, SIGKILL);
  // SIGKILL alone would leave a zombie; this wait reaps it.
  Wait(10000);
}

}  // namespace zb::test
