#include "server/core/runtime/device_reads.h"

#include <map>
#include <mutex>
#include <set>

namespace zb {

namespace {

struct Store {
  std::mutex mutex;
  std::map<std::string, DeviceValue> values;
  std::set<std::string> pending;
};

// Never destroyed: a read may end after main.
Store& TheStore() {
  static Store* store = new Store;
  return *store;
}

using Clock = std::chrono::steady_clock;

// The end of this thread's open device wait; none when no scope is open.
thread_local bool t_waitOpen = false;
thread_local Clock::time_point t_waitEnd;

}  // namespace

DeviceValue ReadDeviceValue(const std::string& lane, const std::string& key, std::function<DeviceValue()> read,
                            int waitMs) {
  Store& s = TheStore();
  bool ask = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    ask = s.pending.insert(key).second;
  }
  if (ask) {
    auto work = [key, read = std::move(read)]() -> int {
      DeviceValue value;
      try {
        value = read();
      } catch (...) {
        value = nullptr;
      }
      Store& store = TheStore();
      std::lock_guard<std::mutex> lock(store.mutex);
      if (value != nullptr) {
        store.values[key] = value;
      } else {
        store.values.erase(key);
      }
      store.pending.erase(key);
      return value != nullptr ? 0 : -1;
    };
    (void)RunDeviceJob(lane, std::move(work), nullptr, waitMs, nullptr);
  }
  std::lock_guard<std::mutex> lock(s.mutex);
  const auto found = s.values.find(key);
  return found != s.values.end() ? found->second : nullptr;
}

bool DeviceReadPending(const std::string& key) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.pending.count(key) != 0;
}

DeviceWaitScope::DeviceWaitScope() : opened_(!t_waitOpen) {
  if (!opened_) return;
  t_waitOpen = true;
  t_waitEnd = Clock::now() + std::chrono::milliseconds(kDeviceJobPageWaitMs);
}

DeviceWaitScope::~DeviceWaitScope() {
  if (opened_) t_waitOpen = false;
}

int DeviceWaitLeftMs() {
  if (!t_waitOpen) return kDeviceJobPageWaitMs;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t_waitEnd - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace zb
