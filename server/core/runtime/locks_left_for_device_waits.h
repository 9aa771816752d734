// Locks a thread leaves while it waits for a device: a request that acts on a device (a write, an
// update) is built under the web front's locks, and the wait for that device (at most its second)
// must not hold them, or every other request, and every other action, would queue behind it.
//
// The web front names the locks it holds for the request (LeftDuringDeviceWaits, one scope per
// lock, taken right after the lock); the device waits (device jobs, the enclosure runner's writes
// and listings) make their wait inside WithLocksLeft, which leaves those locks for the wait and
// enters them again, in the order they were taken, before the caller goes on. The caller must
// therefore hold nothing across the wait that the state under those locks may change: what it
// read before the wait it reads again (or keeps by value).
//
// Threads: everything is per thread; a thread that named no lock (the monitor, a tool, a test)
// waits with its locks as they are.
#pragma once

#include <functional>

namespace zb {

class SectionLock;

// Names `lock` (just taken by this thread) as one to leave during this thread's device waits, until
// the scope ends. Null names nothing. One level of the lock is left: a lock the thread entered more
// than once stays held by its other levels. Not copyable; ends with its block.
class LeftDuringDeviceWaits {
 public:
  explicit LeftDuringDeviceWaits(SectionLock* lock);
  ~LeftDuringDeviceWaits();
  LeftDuringDeviceWaits(const LeftDuringDeviceWaits&) = delete;
  LeftDuringDeviceWaits& operator=(const LeftDuringDeviceWaits&) = delete;

 private:
  SectionLock* lock_;
};

// Runs `wait` with every lock this thread named left, and enters them again afterwards (also when
// `wait` throws). `wait` must take no lock that was named.
void WithLocksLeft(const std::function<void()>& wait);

}  // namespace zb
