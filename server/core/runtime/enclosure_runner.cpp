#include "server/core/runtime/enclosure_runner.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>
#include <utility>

#include "platform/mutex.h"
#include "server/core/runtime/device_reads.h"
#include "server/core/runtime/enclosure_library_lock.h"
#include "server/core/runtime/locks_left_for_device_waits.h"
#include "server/core/runtime/server_state.h"
#include "server/core/runtime/start_thread.h"

namespace zb {

namespace {

using Clock = std::chrono::steady_clock;

void RealPause() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

struct WriteJob {
  int id = 0;
  int value = 0;
  std::function<void(int)> late;
  bool done = false;
  bool abandoned = false;  // the writer stopped waiting: the runner hands the result to `late`
  int result = -1;
};

struct SlotJob {
  int controller = 0;
  int slot = 0;
  int status = 0;
};

// Everything the runner and its callers share, under `mutex`.
struct Runner {
  zb::Mutex mutex;
  zb::CondVar changed;                          // requests for the thread, results for the waiters
  bool running GUARDED_BY(mutex) = false;       // a thread serves requests
  bool started GUARDED_BY(mutex) = false;       // its `start` has returned
  bool stopping GUARDED_BY(mutex) = false;
  ThreadHandle thread GUARDED_BY(mutex) = nullptr;
  std::function<void()> start;   // set before the thread starts, then read by it alone
  std::function<void()> finish;  // likewise
  uint64_t asked GUARDED_BY(mutex) = 0;   // listings asked for so far
  uint64_t served GUARDED_BY(mutex) = 0;  // the asks the latest listing answers (it began after them)
  std::deque<std::shared_ptr<WriteJob>> writes GUARDED_BY(mutex);
  std::vector<SlotJob> slots GUARDED_BY(mutex);
  EnclosureListingPtr latest GUARDED_BY(mutex);
  uint64_t generation GUARDED_BY(mutex) = 0;
};

Runner& State() {
  static Runner* runner = new Runner;  // never destroyed: a late caller at exit still finds it
  return *runner;
}

// One listing with the value names, under EnclosureLibraryLock (the caller takes it).
std::shared_ptr<EnclosureListing> ListLocked(void (*pause)()) {
  auto listing = std::make_shared<EnclosureListing>();
  std::vector<EnclosureProperty> list(kMaxListedProperties);
  int n = nvl_bayctl_get_properties(list.data(), kMaxListedProperties);
  if (n <= 0) {
    pause();
    n = nvl_bayctl_get_properties(list.data(), kMaxListedProperties);
  }
  n = std::clamp(n, 0, kMaxListedProperties);
  for (int i = 0; i < n; ++i) {
    EnclosureReading reading;
    reading.record = list[static_cast<size_t>(i)];
    reading.record.name[sizeof reading.record.name - 1] = '\0';
    const int id = static_cast<int>(reading.record.id);
    char text[256] = {};
    if (nvl_bayctl_get_read_error(id, text, sizeof text) == 1) {
      reading.failed = true;
      reading.readError = text;
    }
    char name[64];
    auto keep = [&](int value) {
      std::memset(name, 0, sizeof name);
      if (nvl_bayctl_get_valuestring(id, value, name, sizeof name) == 0) reading.names[value] = name;
    };
    if (reading.record.type == 1) {
      const int64_t last = std::min<int64_t>(reading.record.high, int64_t{reading.record.low} + kMaxChoiceNames - 1);
      for (int64_t v = reading.record.low; v <= last; ++v) keep(static_cast<int>(v));
    } else if (reading.record.type == 2) {
      for (int bit = 0; bit < 32; ++bit) keep(bit);
    }
    listing->readings.push_back(std::move(reading));
  }
  return listing;
}

// Whether `next` shows another state of the enclosure than `before`: a property came or went, its
// read failed or came back, or a choice or a set of bits (the buzzer, the fan mode, the latched
// faults) holds another value. Numbers (speeds, temperatures, voltages) are measurements that may
// move a little at every listing: a page drawn shows them fresh, but they alone move no page.
bool StateMoved(const EnclosureListing& before, const EnclosureListing& next) {
  if (before.readings.size() != next.readings.size()) return true;
  for (size_t i = 0; i < next.readings.size(); ++i) {
    const EnclosureReading& a = before.readings[i];
    const EnclosureReading& b = next.readings[i];
    if (a.record.id != b.record.id || a.record.type != b.record.type || a.failed != b.failed) return true;
    if (b.record.type != 0 && !b.failed && a.record.value != b.record.value) return true;
  }
  return false;
}

// Publishes a listing that began when `asked` asks were known; one that shows another state than
// the latest moves the page change number, so that open pages draw it. Under the runner's mutex.
EnclosureListingPtr PublishLocked(Runner& r, std::shared_ptr<EnclosureListing> listing, uint64_t asked)
    REQUIRES(r.mutex) {
  if (r.latest != nullptr && StateMoved(*r.latest, *listing)) NotePageChange();
  listing->generation = ++r.generation;
  r.latest = std::move(listing);
  r.served = std::max(r.served, asked);
  r.changed.NotifyAll();
  return r.latest;
}

void SendSlotNow(const SlotJob& job) {
  SectionLockGuard guard(&EnclosureLibraryLock());
  nvl_bayctl_set_status(job.controller, job.slot, job.status);
}

int WriteNow(int id, int value) {
  SectionLockGuard guard(&EnclosureLibraryLock());
  return nvl_bayctl_set_property(id, value);
}

int RunnerThread(void*) {
  Runner& r = State();
  if (r.start) r.start();
  zb::MutexLock lock(r.mutex);
  r.started = true;
  r.changed.NotifyAll();
  Clock::time_point due = Clock::now();  // the first listing at once
  for (;;) {
    while (!(r.stopping || r.asked > r.served || !r.writes.empty() || !r.slots.empty()) &&
           r.changed.WaitUntil(lock, due)) {
    }
    if (r.stopping) break;
    std::vector<SlotJob> slots = std::move(r.slots);
    r.slots.clear();
    std::deque<std::shared_ptr<WriteJob>> writes = std::move(r.writes);
    r.writes.clear();
    lock.Unlock();

    for (const SlotJob& job : slots) SendSlotNow(job);
    for (const std::shared_ptr<WriteJob>& job : writes) {
      const int result = WriteNow(job->id, job->value);
      std::function<void(int)> late;
      {
        zb::MutexLock hold(r.mutex);
        job->done = true;
        job->result = result;
        if (job->abandoned) late = std::move(job->late);
        r.changed.NotifyAll();
      }
      if (late) late(result);
    }

    lock.Lock();
    const bool list = r.asked > r.served || !writes.empty() || Clock::now() >= due;
    if (!list) continue;
    const uint64_t asked = r.asked;
    lock.Unlock();
    std::shared_ptr<EnclosureListing> listing;
    {
      SectionLockGuard guard(&EnclosureLibraryLock());
      listing = ListLocked(RealPause);
    }
    lock.Lock();
    PublishLocked(r, std::move(listing), asked);
    due = Clock::now() + std::chrono::milliseconds(kListingIntervalMs);
  }
  r.running = false;
  r.changed.NotifyAll();
  lock.Unlock();
  if (r.finish) r.finish();
  return 0;
}

}  // namespace

const std::string* EnclosureReading::Name(int value) const {
  const auto it = names.find(value);
  return it == names.end() ? nullptr : &it->second;
}

void StartEnclosureRunner(std::function<void()> start, std::function<void()> finish) {
  Runner& r = State();
  zb::MutexLock lock(r.mutex);
  if (r.running || r.thread != nullptr) return;
  r.start = std::move(start);
  r.finish = std::move(finish);
  r.stopping = false;
  r.started = false;
  r.running = true;
  if (StartThreadKeepHandle(&r.thread, RunnerThread, nullptr) != 0) {
    r.running = false;
    r.thread = nullptr;
  }
}

bool WaitEnclosureRunnerStarted(int timeoutMs) {
  Runner& r = State();
  zb::MutexLock lock(r.mutex);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!(r.started || r.thread == nullptr) && r.changed.WaitUntil(lock, deadline)) {
  }
  return r.started || r.thread == nullptr;
}

void RequestEnclosureRunnerStop() {
  nvl_bayctl_stop_waits();
  Runner& r = State();
  zb::MutexLock lock(r.mutex);
  r.stopping = true;
  r.changed.NotifyAll();
}

bool JoinEnclosureRunner(int timeoutMs) {
  Runner& r = State();
  ThreadHandle thread = nullptr;
  {
    zb::MutexLock lock(r.mutex);
    thread = r.thread;
  }
  if (thread == nullptr) return true;
  if (!WaitThread(thread, timeoutMs)) return false;
  zb::MutexLock lock(r.mutex);
  if (r.thread == thread) {
    CloseThreadHandle(r.thread);
    r.thread = nullptr;
  }
  return true;
}

bool EnclosureRunnerRunning() {
  Runner& r = State();
  zb::MutexLock lock(r.mutex);
  return r.running;
}

EnclosureListingPtr LatestEnclosureListing() {
  Runner& r = State();
  zb::MutexLock lock(r.mutex);
  return r.latest;
}

namespace {

// Waits up to waitMs until a listing begun after ask `ticket` is published (or the runner ended).
// True when one was.
bool WaitServedLocked(Runner& r, zb::MutexLock& lock, uint64_t ticket, int waitMs) REQUIRES(r.mutex) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
  while (!(r.served >= ticket || !r.running) && r.changed.WaitUntil(lock, deadline)) {
  }
  return r.served >= ticket;
}

bool WaitForListingServed(uint64_t ticket, int waitMs) {
  Runner& r = State();
  zb::MutexLock lock(r.mutex);
  return WaitServedLocked(r, lock, ticket, waitMs);
}

}  // namespace

EnclosureListingPtr FreshEnclosureListing(int waitMs, void (*pause)()) {
  Runner& r = State();
  zb::MutexLock lock(r.mutex);
  if (!r.running) {
    if (CurrentDeviceWaitMode() == DeviceWaitMode::kSettled && r.latest != nullptr) return r.latest;
    const uint64_t asked = ++r.asked;
    lock.Unlock();
    std::shared_ptr<EnclosureListing> listing;
    {
      SectionLockGuard guard(&EnclosureLibraryLock());
      listing = ListLocked(pause != nullptr ? pause : RealPause);
    }
    lock.Lock();
    return PublishLocked(r, std::move(listing), asked);
  }
  const DeviceWaitMode mode = CurrentDeviceWaitMode();
  // A page built again after its waits shows the listing they brought and asks for no other.
  if (mode == DeviceWaitMode::kSettled) return r.latest;
  const uint64_t ticket = ++r.asked;
  r.changed.NotifyAll();
  if (mode == DeviceWaitMode::kDefer) {
    // Under the web front's locks: the wait is made once they are left.
    NoteDeviceWait([ticket](int ms) { return WaitForListingServed(ticket, ms); });
    return r.latest;
  }
  lock.Unlock();
  // The wait holds none of the web front's locks (an action's page is built under them).
  EnclosureListingPtr latest;
  WithLocksLeft([&] {
    zb::MutexLock wait(r.mutex);
    (void)WaitServedLocked(r, wait, ticket, waitMs);
    latest = r.latest;
  });
  return latest;
}

void AskEnclosureListing() {
  Runner& r = State();
  zb::MutexLock lock(r.mutex);
  if (!r.running || r.asked > r.served) return;  // no runner, or a listing is asked for already
  ++r.asked;
  r.changed.NotifyAll();
}

EnclosureWriteResult WriteEnclosureProperty(int id, int value, int waitMs, std::function<void(int)> late) {
  // A page that writes is never built a second time (the write must not be repeated).
  NoteDeviceAction();
  Runner& r = State();
  zb::MutexLock lock(r.mutex);
  if (!r.running) {
    lock.Unlock();
    return EnclosureWriteResult{true, WriteNow(id, value)};
  }
  auto job = std::make_shared<WriteJob>();
  job->id = id;
  job->value = value;
  job->late = std::move(late);
  r.writes.push_back(job);
  r.changed.NotifyAll();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
  lock.Unlock();
  // The wait holds none of the web front's locks: actions on a silent enclosure wait side by side.
  EnclosureWriteResult answer;
  WithLocksLeft([&] {
    zb::MutexLock wait(r.mutex);
    while (!job->done && r.changed.WaitUntil(wait, deadline)) {
    }
    if (job->done) {
      answer = EnclosureWriteResult{true, job->result};
    } else {
      job->abandoned = true;
    }
  });
  return answer;
}

void SendEnclosureSlotStatus(int controller, int slot, int status) {
  Runner& r = State();
  zb::MutexLock lock(r.mutex);
  if (!r.running) {
    lock.Unlock();
    SendSlotNow(SlotJob{controller, slot, status});
    return;
  }
  for (SlotJob& job : r.slots) {
    if (job.controller == controller && job.slot == slot) {
      job.status = status;
      return;
    }
  }
  r.slots.push_back(SlotJob{controller, slot, status});
  r.changed.NotifyAll();
}

}  // namespace zb
