// Helpers of the event-log tests: one temporary folder tree for the whole test program (the
// platform folders are looked up once per process), a fresh folder per test inside it, and a scoped
// time zone.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace zb {

namespace events_test {

// The tree of the test program (program, system, run and tmp folders applied to the process).
zb::test::TempFolder& ProcessFolder();

// A new empty folder inside the tree, distinct for every call.
std::string FreshFolder();

// Reads a whole file ("" when it cannot be read).
std::string ReadText(const std::string& path);
// Replaces a whole file; true on success.
bool WriteText(const std::string& path, const std::string& text);

// Worker processes: a fresh run of this test program (so no state of this process, such as an open
// named mutex, carries over) that does one job on an event log and exits with 0 on success:
//   {"append", path, writer, count}  appends `count` events "writer <w> line <i> ..." (controller w+1)
//   {"append-limited", path, limit}  appends one long event under a file-size limit of `limit` bytes;
//                                    success is the append reporting its failure
//   {"trim", path}                   writes 'r' to standard output, waits for one byte on standard
//                                    input, then trims (success: the trim happened)
// The worker shares this process's folders (its environment). `io` (optional) receives the
// parent's ends of pipes to the worker's standard input [0] and output [1].
struct WorkerPipes {
  int toWorker = -1;
  int fromWorker = -1;
};
pid_t StartWorker(const std::vector<std::string>& job, WorkerPipes* io = nullptr);
// Waits for a worker: its exit code, or -1 when a signal ended it.
int WaitWorker(pid_t pid);

// Sets TZ (and tzset) for its lifetime; restores the previous value afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool hadValue_ = false;
  std::string oldValue_;
};

}  // namespace events_test

}  // namespace zb
