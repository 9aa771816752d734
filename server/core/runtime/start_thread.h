// Starting threads and waiting for them.
//
// A ThreadHandle names one started thread. The thread runs detached; the handle only lets its
// holder wait for the end (with a time limit) and read the exit code. The handle and the running
// thread share one small control block that is freed when both have let go of it, so a handle may
// be closed while the thread still runs, and a thread may end while handles are still held.
// There is no way to terminate a thread: a caller that gives up waiting leaves the thread running.
#pragma once

namespace zb {

struct ThreadControl;
using ThreadHandle = ThreadControl*;

// A thread routine: takes the argument given to the start function, answers an exit code.
using ThreadRoutine = int (*)(void* argument);

// Starts routine(argument) on a new thread, running at once. Stores a handle in *handle (which the
// caller owns and releases with CloseThreadHandle) and answers 0; answers -1 and stores null when
// the thread cannot be created. Any thread.
int StartThreadKeepHandle(ThreadHandle* handle, ThreadRoutine routine, void* argument);

// The same, but the handle is released at once; *handle is set to null. 0 or -1. Any thread.
int StartThread(ThreadHandle* handle, ThreadRoutine routine, void* argument);

// Waits up to timeout_ms (negative: without a limit) for the thread to end. True when it has
// ended; then *exitCode (may be null) receives its exit code. A null handle answers false.
bool WaitThread(ThreadHandle handle, int timeout_ms, int* exitCode = nullptr);

// Releases a handle (null is ignored). The thread itself is not affected.
void CloseThreadHandle(ThreadHandle handle);

}  // namespace zb
