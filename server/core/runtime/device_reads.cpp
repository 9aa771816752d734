#include "server/core/runtime/device_reads.h"

#include <map>
#include <set>
#include <vector>

#include "platform/mutex.h"

namespace zb {

namespace {

struct Store {
  Mutex mutex;
  CondVar ended;  // a read ended
  std::map<std::string, DeviceValue> values GUARDED_BY(mutex);
  std::set<std::string> pending GUARDED_BY(mutex);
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
thread_local DeviceWaitMode t_mode = DeviceWaitMode::kWait;
// The waits noted in kDefer, made by AwaitNotedDeviceWaits.
thread_local std::vector<std::function<bool(int)>> t_noted;
// The page being built acted on a device: it is not built again.
thread_local bool t_acted = false;
// What the page built in kDefer did beyond its document (HoldPageEffect), made once it is kept.
thread_local std::vector<std::function<void()>> t_held;

std::vector<std::function<bool(int)>>& Noted() { return t_noted; }

// Milliseconds left of the open wait, whatever the mode.
int WaitLeftMs() {
  if (!t_waitOpen) return kDeviceJobPageWaitMs;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t_waitEnd - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

DeviceValue ReadDeviceValue(const std::string& lane, const std::string& key, std::function<DeviceValue()> read,
                            int waitMs) {
  Store& s = TheStore();
  const DeviceWaitMode mode = t_mode;
  bool ask = false;
  if (mode != DeviceWaitMode::kSettled) {
    MutexLock lock(s.mutex);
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
      MutexLock lock(store.mutex);
      if (value != nullptr) {
        store.values[key] = value;
      } else {
        store.values.erase(key);
      }
      store.pending.erase(key);
      store.ended.NotifyAll();
      return value != nullptr ? 0 : -1;
    };
    (void)RunDeviceJob(lane, std::move(work), nullptr, mode == DeviceWaitMode::kWait ? waitMs : 0, nullptr);
  }
  MutexLock lock(s.mutex);
  if (mode == DeviceWaitMode::kDefer && s.pending.count(key) != 0) {
    NoteDeviceWait([key](int ms) { return WaitForDeviceRead(key, ms); });
  }
  const auto found = s.values.find(key);
  return found != s.values.end() ? found->second : nullptr;
}

bool DeviceReadPending(const std::string& key) {
  Store& s = TheStore();
  MutexLock lock(s.mutex);
  return s.pending.count(key) != 0;
}

bool WaitForDeviceRead(const std::string& key, int waitMs) {
  Store& s = TheStore();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
  MutexLock lock(s.mutex);
  while (s.pending.count(key) != 0) {
    if (!s.ended.WaitUntil(lock, deadline) && Clock::now() >= deadline) break;
  }
  return s.pending.count(key) == 0;
}

DeviceWaitScope::DeviceWaitScope() : opened_(!t_waitOpen) {
  if (!opened_) return;
  t_waitOpen = true;
  t_waitEnd = Clock::now() + std::chrono::milliseconds(kDeviceJobPageWaitMs);
  Noted().clear();
  t_acted = false;
  t_held.clear();
}

DeviceWaitScope::~DeviceWaitScope() {
  if (!opened_) return;
  t_waitOpen = false;
  Noted().clear();
  t_acted = false;
  // The page built under the locks was kept: what it did is done now, once.
  MakeHeldPageEffects();
}

DeviceWaitModeScope::DeviceWaitModeScope(DeviceWaitMode mode) : before_(t_mode) { t_mode = mode; }

DeviceWaitModeScope::~DeviceWaitModeScope() { t_mode = before_; }

DeviceWaitMode CurrentDeviceWaitMode() { return t_mode; }

int DeviceWaitLeftMs() { return t_mode == DeviceWaitMode::kWait ? WaitLeftMs() : 0; }

void NoteDeviceWait(std::function<bool(int)> wait) {
  if (!t_acted) Noted().push_back(std::move(wait));
}

void NoteDeviceAction() {
  t_acted = true;
  Noted().clear();
}

bool AwaitNotedDeviceWaits() {
  std::vector<std::function<bool(int)>> waits;
  waits.swap(Noted());
  if (t_acted) return false;
  bool came = false;
  for (const auto& wait : waits) {
    // Each gets what is left of the one wait: together they wait no longer than one of them.
    if (wait(WaitLeftMs())) came = true;
  }
  // The page is built again and does again what it does: the first build's effects are dropped.
  if (came) t_held.clear();
  return came;
}

bool PageEffectsHeld() { return !t_held.empty(); }

void MakeHeldPageEffects() {
  std::vector<std::function<void()>> held;
  held.swap(t_held);
  for (const auto& effect : held) effect();
}

bool HoldPageEffect(std::function<void()> effect) {
  if (!t_waitOpen || t_mode != DeviceWaitMode::kDefer) return false;
  t_held.push_back(std::move(effect));
  return true;
}

}  // namespace zb
