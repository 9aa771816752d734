// Helpers of the platform tests: private temporary folders and forked children.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace zb::platform::test {

// The process's test folder: made once with mkdtemp under $TMPDIR (or /tmp). Before any test runs,
// NVLZB_PROGRAM_DIR, NVLZB_SYSTEM_DIR, NVLZB_RUN_DIR, NVLIO_STATE_DIR and TMPDIR point at folders
// inside it, so nothing the tests do writes elsewhere. Removed at exit by the process that made it.
const std::string& TestRoot();

// A new, empty folder inside the test folder.
std::string MakeTempFolder();

// A new, empty folder on the memory file system (/dev/shm) when the machine has one, else as
// MakeTempFolder; removed at exit by the process that made it. fsync returns at once there: a test
// of hundreds of durable writes then takes the same time whatever else writes to the disk.
std::string MakeMemoryFolder();

// The names in a folder (without "." and ".."), sorted.
std::vector<std::string> ListFolder(const std::string& dir);

// Runs fn in a forked child and returns its result as the child's exit code (0 to 255), or -1 when
// the child died of a signal. The child ends with _exit, so it runs no exit handlers of the test.
int RunInChild(const std::function<int()>& fn);

// Inside a function run by RunInChild: when cond is false, prints where and what to standard error
// and makes the child end with 1.
#define CHILD_EXPECT(cond)                                       \
  do {                                                           \
    if (!(cond)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      return 1;                                                  \
    }                                                            \
  } while (0)

// Forks a child that runs fn and returns its pid at once (-1 on failure); the child _exits with
// fn's result.
int StartChild(const std::function<int()>& fn);

// Waits for the child up to timeout_ms: its exit code, -1 when it died of a signal, -2 on time-out
// (the child is then killed and reaped).
int WaitChild(int pid, int timeout_ms);

// A pipe to pass one byte between processes: Send writes it, Receive waits up to timeout_ms for it.
class Beacon {
 public:
  Beacon();
  ~Beacon();
  Beacon(const Beacon&) = delete;
  Beacon& operator=(const Beacon&) = delete;
  void Send(char c = 'x');
  // The byte received, or 0 on time-out or end of the pipe.
  char Receive(int timeout_ms);

 private:
  int fds_[2];
};

}  // namespace zb::platform::test
