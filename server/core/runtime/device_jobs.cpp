#include "server/core/runtime/device_jobs.h"

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <thread>

#include "platform/mutex.h"
#include "server/core/runtime/locks_left_for_device_waits.h"

namespace zb {

namespace {

// One queued job; `done`, `result` and `waiting` are guarded by Lanes::mutex.
struct Job {
  std::function<int()> work;
  std::function<void(int)> late;
  bool done = false;
  bool waiting = true;  // the caller still waits: it takes the result, `late` is not called
  int result = -1;
};

struct Lane {
  std::deque<std::shared_ptr<Job>> queue;
  bool threadRunning = false;
};

struct Lanes {
  zb::Mutex mutex;
  zb::CondVar ended;  // a job ended
  std::map<std::string, Lane> byName GUARDED_BY(mutex);
};

// Never destroyed: a lane's thread may outlive main.
Lanes& State() {
  static Lanes* lanes = new Lanes;
  return *lanes;
}

void ServeLane(std::string name) {
  Lanes& s = State();
  zb::MutexLock lock(s.mutex);
  for (;;) {
    Lane& lane = s.byName[name];
    if (lane.queue.empty()) {
      lane.threadRunning = false;
      return;
    }
    const std::shared_ptr<Job> job = lane.queue.front();
    lock.Unlock();
    int result = -1;
    try {
      result = job->work();
    } catch (...) {
      result = -1;
    }
    lock.Lock();
    s.byName[name].queue.pop_front();
    job->done = true;
    job->result = result;
    const bool late = !job->waiting && job->late;
    s.ended.NotifyAll();
    if (late) {
      lock.Unlock();
      try {
        job->late(result);
      } catch (...) {
      }
      lock.Lock();
    }
  }
}

}  // namespace

bool RunDeviceJob(const std::string& lane, std::function<int()> work, std::function<void(int)> late, int waitMs,
                  int* result) {
  Lanes& s = State();
  auto job = std::make_shared<Job>();
  job->work = std::move(work);
  job->late = std::move(late);
  zb::MutexLock lock(s.mutex);
  Lane& entry = s.byName[lane];
  entry.queue.push_back(job);
  if (!entry.threadRunning) {
    entry.threadRunning = true;
    try {
      std::thread(ServeLane, lane).detach();
    } catch (...) {
      // No thread to be had: the job runs here, as a call without a lane would.
      entry.queue.pop_back();
      entry.threadRunning = false;
      lock.Unlock();
      int value = -1;
      try {
        value = job->work();
      } catch (...) {
        value = -1;
      }
      if (result != nullptr) *result = value;
      return true;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
  lock.Unlock();
  // The wait holds none of the web front's locks (an action's page is built under them).
  bool done = false;
  int value = -1;
  WithLocksLeft([&] {
    zb::MutexLock wait(s.mutex);
    while (!job->done && s.ended.WaitUntil(wait, deadline)) {
    }
    done = job->done;
    value = job->result;
    if (!done) job->waiting = false;
  });
  if (done && result != nullptr) *result = value;
  return done;
}

bool DeviceJobPending(const std::string& lane) {
  Lanes& s = State();
  zb::MutexLock lock(s.mutex);
  const auto found = s.byName.find(lane);
  return found != s.byName.end() && !found->second.queue.empty();
}

std::string I2cBusLane(int controller) { return "i2c bus of controller " + std::to_string(controller); }

}  // namespace zb
