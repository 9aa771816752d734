// The enclosure runner: one thread that makes the server's calls into the enclosure script library,
// so that scripts (which wait on the enclosure processor and may sleep, within the library's time
// budgets) never run under the web front's locks or inside the monitor's pass. The thread starts
// the library, lists its properties every kListingIntervalMs and whenever a reader asks, runs
// property writes and slot-status reports in the order they come, and stops the library at its end.
// Readers take the latest listing, an immutable snapshot shared by pointer, and wait for a newer
// one or for a write's result only as long as they say (a page that only shows makes its wait after
// the web front's locks are left, device_reads.h).
//
// Without a running runner (tests, tools, the start-up before it runs) every request runs at once in
// the caller's thread under EnclosureLibraryLock.
//
// Threads: any thread may call everything here. A caller may hold the web GUI's dispatch lock: the
// runner takes no lock of the web front while it holds EnclosureLibraryLock, and the late-result
// callbacks of writes run on the runner's thread with no lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bayctl/bayctl.h"

namespace zb {

// How often the runner lists the properties when nobody asks.
inline constexpr int kListingIntervalMs = 30000;
// The most properties one listing holds.
inline constexpr int kMaxListedProperties = 64;
// The most value names kept for one choice property (values low .. low + this - 1).
inline constexpr int kMaxChoiceNames = 1024;

// One property of a listing: the library's record (name terminated), whether its read failed and
// why, and the names of its values (a choice: value -> name; a set of bits: bit -> name; only those
// the library names).
struct EnclosureReading {
  EnclosureProperty record{};
  bool failed = false;
  std::string readError;
  std::map<int, std::string> names;

  // The name of `value` (a choice's value or a bit number), or null.
  const std::string* Name(int value) const;
};

struct EnclosureListing {
  uint64_t generation = 0;                 // 1 for the first listing, one more for each after it
  std::vector<EnclosureReading> readings;  // empty: the library listed nothing
};

using EnclosureListingPtr = std::shared_ptr<const EnclosureListing>;

// Starts the runner's thread: it runs `start` (the library's start) first, then serves requests
// until RequestEnclosureRunnerStop, then runs `finish` (the library's stop). Once per process run;
// a second call while one runs does nothing.
void StartEnclosureRunner(std::function<void()> start, std::function<void()> finish);

// Waits up to timeoutMs for the runner's `start` to have returned. True when it has (or no runner
// was started).
bool WaitEnclosureRunnerStarted(int timeoutMs);

// Asks the runner to end: the scripts' waits are called off at once (nvl_bayctl_stop_waits) and the
// thread ends after the call it is making. Does not wait.
void RequestEnclosureRunnerStop();

// Waits up to timeoutMs for the runner's thread to end (after RequestEnclosureRunnerStop). True
// when it ended or none was started; false when it still runs (it is then left running).
bool JoinEnclosureRunner(int timeoutMs);

// True while a runner thread serves requests.
bool EnclosureRunnerRunning();

// The latest listing, or null before the first one.
EnclosureListingPtr LatestEnclosureListing();

// Asks for a listing begun after this call and waits up to waitMs for it; answers it, or the latest
// listing when the wait ran out (null when there is none yet). A page built under the web front's
// locks (DeviceWaitMode::kDefer, device_reads.h) asks without waiting and notes the wait; built
// again after it (kSettled) it answers the latest listing and asks for none. Without a runner the listing runs at
// once in this thread, with `pause` (null: a real 100 ms sleep) before its one retry when the
// library lists nothing.
EnclosureListingPtr FreshEnclosureListing(int waitMs, void (*pause)() = nullptr);

// Asks the runner for a listing begun after this call and returns at once (an open enclosure
// page's poll, so that the page follows the enclosure); an ask still waiting for its listing is
// not repeated. Without a running runner it does nothing. A listing that shows another state than
// the one before it (a choice, a set of bits or a failed read; not a number) moves the page change
// number (server_state.h).
void AskEnclosureListing();

// A write of a property: done with the library's result (nvl_bayctl_set_property), or not done
// when the wait ran out; the write then still runs, and `late` (may be empty) is called with its
// result on the runner's thread. A listing follows every write.
struct EnclosureWriteResult {
  bool done = false;
  int result = -1;
};
EnclosureWriteResult WriteEnclosureProperty(int id, int value, int waitMs, std::function<void(int)> late);

// Hands a slot's status to the library's ".apply" (nvl_bayctl_set_status) without waiting; of
// several reports for one slot not yet sent only the last is sent.
void SendEnclosureSlotStatus(int controller, int slot, int status);

}  // namespace zb
