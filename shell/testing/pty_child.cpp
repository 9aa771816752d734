/*
 * Runs a program on the slave side of a new pseudo-terminal while the test plays the user at the
 * master side. Start must succeed before the other calls are useful, since it fills in the pid,
 * the descriptors and the slave's name they work with. Output is collected only while WaitFor or
 * Wait runs, both through Drain, which appends to one growing buffer, so a search also sees what
 * earlier calls read. With job control a second fork puts the program one process below the child
 * whose status Wait collects.
 */
#include "shell/testing/pty_child.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "tests/support/exec_args.h"

namespace zb::test {
namespace {

// execve comes back only on failure. _exit then ends the forked copy without running the test
// program's exit handlers or flushing its copied stdio buffers, and the status is 127.
[[noreturn]] void Exec(const std::string& path, char** argv, char** envp) {
  execve(path.c_str(), argv, envp);
  _exit(127);
}

// The small job-control parent: runs the job in its own foreground process group, reports a stop
// and continues the job when the test writes a byte to `continueFd`.
[[noreturn]] void RunJob(const std::string& path, char** argv, char** envp, int continueFd) {
  pid_t job = fork();
  if (job < 0) _exit(126);
  if (job == 0) {
    // Parent and job both set the group, so it exists whichever of them runs first. The job then
    // waits until it owns the terminal, or its first read could stop it as a background process.
    setpgid(0, 0);
    while (tcgetpgrp(STDIN_FILENO) != getpgrp()) usleep(1000);
    signal(SIGTTOU, SIG_DFL);
    Exec(path, argv, envp);
  }
  setpgid(job, job);
  // Once the job owns the terminal this parent is in the background, where the tcsetpgrp after a
  // stop would raise SIGTTOU and stop the parent too. The job restores the default because an
  // ignored signal stays ignored across exec.
  signal(SIGTTOU, SIG_IGN);
  tcsetpgrp(STDIN_FILENO, job);
  for (;;) {
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) < 0) _exit(125);
    if (WIFSTOPPED(status)) {
      const char text[] = "[job stopped]\r\n";
      if (write(STDOUT_FILENO, text, sizeof text - 1) < 0) _exit(124);
      char c;
      if (read(continueFd, &c, 1) != 1) _exit(123);
      tcsetpgrp(STDIN_FILENO, job);
      kill(-job, SIGCONT);
      continue;
    }
    // A job killed by SIGKILL (9) ends this parent normally with 137, so Wait reports 137 here,
    // but -1 for a program run without job control.
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
}

}  // namespace

PtyChild::~PtyChild() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (continueFd_ >= 0) close(continueFd_);
}

bool PtyChild::Start(const std::string& path, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, int columns, bool jobControl,
                     const std::string& stdoutPath) {
  zb::test::ExecArgs exec(path, args, env);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 24;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return false;
  }
  if (pid == 0) {
    if (!stdoutPath.empty()) {
      int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(126);
    }
    if (jobControl) RunJob(path, exec.argv(), exec.envp(), pipeFds[0]);
    Exec(path, exec.argv(), exec.envp());
  }
  close(pipeFds[0]);
  continueFd_ = pipeFds[1];
  pid_ = pid;
  master_ = master;
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  const char* name = ptsname(master_);
  slaveName_ = name ? name : "";
  return true;
}

bool PtyChild::Type(std::string_view keys) {
  size_t done = 0;
  while (done < keys.size()) {
    ssize_t n = write(master_, keys.data() + done, keys.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void PtyChild::Drain(int timeoutMs) {
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return;
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n > 0) output_.append(buf, static_cast<size_t>(n));
}

bool PtyChild::WaitFor(const std::string& needle, int timeoutMs, size_t from) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (output_.size() >= from && output_.find(needle, from) != std::string::npos) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    Drain(static_cast<int>(left < 50 ? left : 50));
  }
}

bool PtyChild::Modes(termios* out) const {
  // O_NOCTTY keeps this terminal from becoming the test process's own controlling terminal.
  int fd = open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = tcgetattr(fd, out) == 0;
  close(fd);
  return ok;
}

void PtyChild::ContinueJob() {
  char c = 'c';
  if (write(continueFd_, &c, 1) != 1) return;
}

bool PtyChild::Wait(int timeoutMs) {
  if (exited_) return true;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exited_ = true;
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      Drain(0);
      return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    Drain(20);  // keeps the terminal's buffer from filling while the program ends
  }
}

}  // namespace zb::test
