#include "server/core/render/memory_release.h"

#include <malloc.h>

#include <chrono>
#include <thread>

#include "platform/mutex.h"

namespace zb::render {
namespace {

using Clock = std::chrono::steady_clock;

struct Releaser {
  zb::Mutex mutex;
  zb::CondVar wake;
  bool asked GUARDED_BY(mutex) = false;
  Clock::time_point lastAsk GUARDED_BY(mutex);

  void Run() {
    zb::MutexLock lock(mutex);
    for (;;) {
      while (!asked) wake.Wait(lock);
      // Waits until no release was asked for kQuietMs (every ask moves the end).
      const auto quiet = std::chrono::milliseconds(kQuietMs);
      while (Clock::now() < lastAsk + quiet) wake.WaitUntil(lock, lastAsk + quiet);
      asked = false;
      lock.Unlock();
      ::malloc_trim(0);
      lock.Lock();
    }
  }
};

// Never destroyed: the helper thread may outlive main.
Releaser& TheReleaser() {
  static Releaser* releaser = [] {
    auto* r = new Releaser();
    std::thread([r] { r->Run(); }).detach();
    return r;
  }();
  return *releaser;
}

}  // namespace

void ReleaseFreedMemorySoon() {
  Releaser& r = TheReleaser();
  zb::MutexLock lock(r.mutex);
  r.asked = true;
  r.lastAsk = Clock::now();
  r.wake.NotifyOne();
}

void UseHeapWithoutFastBins() { ::mallopt(M_MXFAST, 0); }

}  // namespace zb::render
