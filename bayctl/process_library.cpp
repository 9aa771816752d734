#include "bayctl/process_library.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "nvlio/nvlio.h"

namespace bayctl {

namespace {

// The stop of the process's script waits: a flag under its own mutex, and the sleepers' wake-up.
struct WaitStop {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopped = false;
};

WaitStop& Stop() {
  static WaitStop* stop = new WaitStop;  // never destroyed: a late sleeper at exit still finds it
  return *stop;
}

}  // namespace

void StopScriptWaits() {
  WaitStop& stop = Stop();
  {
    std::lock_guard<std::mutex> lock(stop.mutex);
    stop.stopped = true;
  }
  stop.wake.notify_all();
}

void ResumeScriptWaits() {
  WaitStop& stop = Stop();
  std::lock_guard<std::mutex> lock(stop.mutex);
  stop.stopped = false;
}

ScriptHost DeviceLibraryHost() {
  ScriptHost host;
  host.i2c = [](const uint8_t* request, uint32_t length, uint8_t* reply, uint32_t capacity, uint32_t* received) {
    return nvl_i2c_transaction(request, length, reply, capacity, received);
  };
  host.sleep = [](int ms) {
    WaitStop& stop = Stop();
    std::unique_lock<std::mutex> lock(stop.mutex);
    stop.wake.wait_for(lock, std::chrono::milliseconds(ms), [&stop] { return stop.stopped; });
  };
  host.stopped = [] {
    WaitStop& stop = Stop();
    std::lock_guard<std::mutex> lock(stop.mutex);
    return stop.stopped;
  };
  return host;
}

EnclosureLibrary& ProcessLibrary() {
  static EnclosureLibrary* library = new EnclosureLibrary(DeviceLibraryHost(), SystemSeconds);
  return *library;
}

}  // namespace bayctl
