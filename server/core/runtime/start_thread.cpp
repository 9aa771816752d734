#include "server/core/runtime/start_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

// Shared by the handle and the running thread; freed by whichever lets go last.
struct ThreadControl {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  int exitCode = 0;
  std::atomic<int> refs{2};  // the thread and the handle
};

namespace {

void Release(ThreadControl* control) {
  if (control->refs.fetch_sub(1) == 1) delete control;
}

void Run(ThreadControl* control, ThreadRoutine routine, void* argument) {
  int code = routine(argument);
  {
    std::lock_guard<std::mutex> guard(control->lock);
    control->done = true;
    control->exitCode = code;
    // Notify under the lock: a waiter holds a reference, so the block outlives this call.
    control->ended.notify_all();
  }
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
  std::unique_lock<std::mutex> guard(handle->lock);
  if (timeout_ms < 0) {
    handle->ended.wait(guard, [&] { return handle->done; });
  } else if (!handle->ended.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                     [&] { return handle->done; })) {
    return false;
  }
  if (exitCode) *exitCode = handle->exitCode;
  return true;
}

void CloseThreadHandle(ThreadHandle handle) {
  if (handle) Release(handle);
}
