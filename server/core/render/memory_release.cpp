#include "server/core/render/memory_release.h"

#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zb::render {
namespace {

using Clock = std::chrono::steady_clock;

struct Releaser {
  std::mutex mutex;
  std::condition_variable wake;
  bool asked = false;
  Clock::time_point lastAsk;

  void Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return asked; });
      // Waits until no release was asked for kQuietMs (every ask moves the end).
      const auto quiet = std::chrono::milliseconds(kQuietMs);
      while (!wake.wait_until(lock, lastAsk + quiet, [&] { return Clock::now() >= lastAsk + quiet; })) {
      }
      asked = false;
      lock.unlock();
      ::malloc_trim(0);
      lock.lock();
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
  std::lock_guard<std::mutex> lock(r.mutex);
  r.asked = true;
  r.lastAsk = Clock::now();
  r.wake.notify_one();
}

void UseHeapWithoutFastBins() { ::mallopt(M_MXFAST, 0); }

}  // namespace zb::render
