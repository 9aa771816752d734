// Helpers of the platform tests: private temporary folders and forked children.
#include "platform/tests/test_dirs_support.h"

#include <dirent.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace zb::platform::test {
namespace {

// Pid of the process that made the test folder. A forked child inherits the exit handler along
// with this value, but its own pid differs, so even a normal exit there deletes nothing.
pid_t g_root_owner = 0;

// The result of remove is ignored because nftw stops at the first non-zero return: one entry that
// cannot go must not keep the rest from being removed.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

void RemoveRoot() {
  // FTW_DEPTH visits a folder's contents before the folder, which must be empty when remove
  // reaches it. FTW_PHYS keeps the walk from following links out of the tree.
  if (getpid() == g_root_owner) nftw(TestRoot().c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// The folder of MakeMemoryFolder, once made.
pid_t g_memory_root_owner = 0;
const std::string* g_memory_root = nullptr;

void RemoveMemoryRoot() {
  if (getpid() == g_memory_root_owner && g_memory_root != nullptr) {
    nftw(g_memory_root->c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
}

std::string MakeRoot() {
  const char* parent = getenv("TMPDIR");
  // mkdtemp writes the final name over the six X in place, so the path is built in a string that
  // can be changed.
  std::string tmpl = std::string(parent != nullptr && *parent != '\0' ? parent : "/tmp") + "/zbplatform.XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    perror("mkdtemp");
    abort();
  }
  const char* const sub[][2] = {{"NVLZB_PROGRAM_DIR", "program"}, {"NVLZB_SYSTEM_DIR", "system"},
                                {"NVLZB_RUN_DIR", "run"},         {"NVLIO_STATE_DIR", "state"},
                                {"TMPDIR", "tmp"}};
  for (const auto& s : sub) {
    std::string dir = tmpl + "/" + s[1];
    mkdir(dir.c_str(), 0700);
    // The last pair redirects TMPDIR itself, which is why the outer value has to be read first, at
    // the top.
    setenv(s[0], dir.c_str(), 1);
  }
  g_root_owner = getpid();
  atexit(RemoveRoot);
  return tmpl;
}

// Made before main, so the folders are set before any test asks for one.
const std::string& g_made_at_start = TestRoot();

}  // namespace

const std::string& TestRoot() {
  // Never destroyed: the exit handler that removes the folder still needs the path.
  static const std::string* root = new std::string(MakeRoot());
  return *root;
}

std::string MakeMemoryFolder() {
  struct stat st;
  if (stat("/dev/shm", &st) != 0 || !S_ISDIR(st.st_mode)) return MakeTempFolder();
  // Never destroyed: the exit handler that removes the folder still needs the path.
  static const std::string* root = [] {
    std::string tmpl = "/dev/shm/zbplatform.XXXXXX";
    // A failure is remembered as an empty string, so later calls go straight to MakeTempFolder
    // without trying again.
    if (mkdtemp(tmpl.data()) == nullptr) return static_cast<const std::string*>(new std::string);
    g_memory_root = new std::string(tmpl);
    g_memory_root_owner = getpid();
    atexit(RemoveMemoryRoot);
    return g_memory_root;
  }();
  if (root->empty()) return MakeTempFolder();
  std::string tmpl = *root + "/t.XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return MakeTempFolder();
  return tmpl;
}

std::string MakeTempFolder() {
  std::string tmpl = TestRoot() + "/t.XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    perror("mkdtemp");
    abort();
  }
  return tmpl;
}

std::vector<std::string> ListFolder(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int StartChild(const std::function<int()>& fn) {
  // Output still buffered at the fork would exist in both processes and could be printed twice.
  fflush(nullptr);
  pid_t pid = fork();
  // An exit code holds eight bits: -1 arrives as 255, and 256 would arrive as 0.
  if (pid == 0) _exit(fn() & 0xff);
  return pid;
}

int WaitChild(int pid, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    // Polling with WNOHANG leaves room to check the deadline. The child is asked first, so one
    // that has already ended gives its code even with a time-out of 0.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunInChild(const std::function<int()>& fn) {
  int pid = StartChild(fn);
  // A child still running after two minutes is killed and gives -2.
  return pid < 0 ? -1 : WaitChild(pid, 120000);
}

Beacon::Beacon() {
  if (pipe(fds_) != 0) {
    perror("pipe");
    abort();
  }
}

Beacon::~Beacon() {
  close(fds_[0]);
  close(fds_[1]);
}

void Beacon::Send(char c) {
  if (write(fds_[1], &c, 1) != 1) perror("beacon write");
}

char Beacon::Receive(int timeout_ms) {
  // The wait is bounded by poll, because read alone would block: this object keeps the write end
  // open itself. A '\0' that was sent cannot be told from a time-out.
  pollfd p{fds_[0], POLLIN, 0};
  if (poll(&p, 1, timeout_ms) != 1) return 0;
  char c = 0;
  return read(fds_[0], &c, 1) == 1 ? c : 0;
}

}  // namespace zb::platform::test
