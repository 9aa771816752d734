/*
 * Runs routines on detached threads and reports their end through a reference-counted control
 * block. Run stores the exit code and wakes the waiters; WaitThread reads that result under the
 * same lock. The thread and the handle each give up one reference, in either order.
 */
#include "server/core/runtime/start_thread.h"

#include <atomic>
#include <chrono>
#include <new>
#include <system_error>
#include <thread>

#include "platform/mutex.h"

namespace zb {

// Shared by the handle and the running thread; freed by whichever lets go last.
struct ThreadControl {
  zb::Mutex lock;
  zb::CondVar ended;
  bool done GUARDED_BY(lock) = false;
  int exitCode GUARDED_BY(lock) = 0;
  std::atomic<int> refs{2};  // the thread and the handle
};

namespace {

void Release(ThreadControl* control) {
  // fetch_sub answers the count before the subtraction, so 1 marks the last holder.
  if (control->refs.fetch_sub(1) == 1) delete control;
}

void Run(ThreadControl* control, ThreadRoutine routine, void* argument) {
  int code = routine(argument);
  {
    zb::MutexLock guard(control->lock);
    control->done = true;
    control->exitCode = code;
    // Notify under the lock: a waiter holds a reference, so the block outlives this call.
    control->ended.NotifyAll();
  }
  // Comes after the guard's scope, since this may delete the block together with its mutex.
  Release(control);
}

}  // namespace

int StartThreadKeepHandle(ThreadHandle* handle, ThreadRoutine routine, void* argument) {
  if (handle) *handle = nullptr;
  if (!routine) return -1;
  ThreadControl* control = new (std::nothrow) ThreadControl;
  if (!control) return -1;
  try {
    std::thread(Run, control, routine, argument).detach();
  } catch (const std::system_error&) {
    // No thread started, so nobody else would drop its reference; the block is deleted directly.
    delete control;
    return -1;
  }
  if (handle) {
    *handle = control;
  } else {
    Release(control);
  }
  return 0;
}

int StartThread(ThreadHandle* handle, ThreadRoutine routine, void* argument) {
  ThreadHandle h = nullptr;
  int rc = StartThreadKeepHandle(&h, routine, argument);
  CloseThreadHandle(h);
  if (handle) *handle = nullptr;
  return rc;
}

bool WaitThread(ThreadHandle handle, int timeout_ms, int* exitCode) {
  if (!handle) return false;
  zb::MutexLock guard(handle->lock);
  if (timeout_ms < 0) {
    while (!handle->done) handle->ended.Wait(guard);
  } else {
    // One fixed deadline for the whole loop, so early wake-ups do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!handle->done && handle->ended.WaitUntil(guard, deadline)) {
    }
    if (!handle->done) return false;
  }
  if (exitCode) *exitCode = handle->exitCode;
  return true;
}

void CloseThreadHandle(ThreadHandle handle) {
  if (handle) Release(handle);
}

}  // namespace zb
