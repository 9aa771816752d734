// Helper programs through posix_spawn: no shell, a fixed argument list, no inherited descriptors.
#include "platform/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

// Both posix_spawn calls pass this on, so a child gets this process's environment as it stands at
// that moment.
extern char** environ;

namespace zb::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The pointers lead into `path` and `args`, so both must stay alive and unchanged until
// posix_spawn returns. The path doubles as argv[0] and the null pointer ends the list: "/bin/ls"
// with {"-l"} gives "/bin/ls", "-l", null.
std::vector<char*> Argv(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Attributes every child gets: default signal handling and an empty signal mask (the server
// ignores SIGPIPE; its helpers must not inherit that), plus the given flags.
struct SpawnAttr {
  posix_spawnattr_t attr;
  bool ok = false;
  explicit SpawnAttr(short extra_flags) {
    if (posix_spawnattr_init(&attr) != 0) return;
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
      sigaddset(&defaults, sig);
    // The mask and the default set are merely stored by the first two calls; they take effect in
    // the child only because their flags are set too.
    ok = posix_spawnattr_setsigmask(&attr, &none) == 0 && posix_spawnattr_setsigdefault(&attr, &defaults) == 0 &&
         posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                            extra_flags)) == 0;
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

struct FileActions {
  posix_spawn_file_actions_t fa;
  bool ok = false;
  FileActions() { ok = posix_spawn_file_actions_init(&fa) == 0; }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

// posix_spawn searches no PATH, so a relative path would depend on the current directory. It is
// refused, like an empty one, before anything is opened.
bool Usable(const std::string& path) { return !path.empty() && path[0] == '/'; }

// Waits for the child until the deadline. Returns true and the raw status when it ended.
bool WaitUntil(pid_t pid, Clock::time_point deadline, int* status) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    // An interrupted call is tried again; another error, such as ECHILD when the child was reaped
    // elsewhere, ends the wait without a usable status.
    if (r < 0 && errno != EINTR) return false;
    auto now = Clock::now();
    if (now >= deadline) return false;
    // The pauses run 1, 2, 4, 8, 16, then 20 ms, cut to the time left: a quick child is noticed
    // soon and a slow one costs few wake-ups.
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

}  // namespace

int RunProgram(const std::string& path, const std::vector<std::string>& args, std::string* out, int timeout_ms,
               size_t max_out) {
  if (out != nullptr) out->clear();
  if (!Usable(path)) return -1;
  int fds[2];
  // Close-on-exec keeps both ends out of programs that other threads start meanwhile. The child's
  // copy on descriptor 1 is made by dup2, which clears the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;

  FileActions fa;
  // The child runs in a process group of its own, so a time-out can end it and its children.
  SpawnAttr sa(POSIX_SPAWN_SETPGROUP);
  // Group 0 means a group numbered like the child's pid, which kill(-pid) below relies on. The
  // file actions run in order: the pipe must be copied to 1 before everything from 3 up is closed.
  bool ready = fa.ok && sa.ok && posix_spawnattr_setpgroup(&sa.attr, 0) == 0 &&
               posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0) == 0 &&
               posix_spawn_file_actions_adddup2(&fa.fa, fds[1], 1) == 0 &&
               posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3) == 0;
  pid_t pid = -1;
  std::vector<char*> argv = Argv(path, args);
  if (!ready || posix_spawn(&pid, path.c_str(), &fa.fa, &sa.attr, argv.data(), environ) != 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  // While our copy of the write end is open, read never reports the end of output, and the loop
  // would run until the deadline.
  close(fds[1]);

  // No limit: a deadline far enough away never to come.
  const auto deadline = Clock::now() + (timeout_ms < 0 ? std::chrono::hours(24 * 365)
                                                       : std::chrono::milliseconds(timeout_ms));
  bool timed_out = false;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // Waiting at most a second per round keeps the cast in range: the 365 days of "no limit" are
    // 31,536,000,000 ms, more than an int holds.
    int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // end of output
    // Past max_out the loop still reads, so that the child does not block on a full pipe. With
    // max_out 5000 and two reads of 4096 bytes, the second adds 904.
    if (out != nullptr && out->size() < max_out)
      out->append(buf, std::min(static_cast<size_t>(n), max_out - out->size()));
  }
  close(fds[0]);

  int status = 0;
  // The end of output is not the end of the child, which may close its output and run on; it gets
  // what is left of the same deadline.
  if (timed_out || !WaitUntil(pid, deadline, &status)) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait without a deadline ends once the child is gone, and
    // leaves no zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  // A child ended by a signal has no exit status and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int StartProgram(const std::string& path, const std::vector<std::string>& args) {
  if (!Usable(path)) return -1;
  FileActions fa;
  // A new session takes the child out of our process group and away from our terminal, so a Ctrl-C
  // there does not reach it.
  SpawnAttr sa(POSIX_SPAWN_SETSID);
  bool ready = fa.ok && sa.ok && posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0) == 0 &&
               posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3) == 0;
  pid_t pid = -1;
  std::vector<char*> argv = Argv(path, args);
  if (!ready || posix_spawn(&pid, path.c_str(), &fa.fa, &sa.attr, argv.data(), environ) != 0) return -1;
  return pid;
}

}  // namespace zb::platform
