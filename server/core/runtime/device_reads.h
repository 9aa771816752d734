// Device reads: values that pages show (or the monitor needs) read from a device behind a
// controller (an enclosure processor's registers, a board's sensors, the front-panel LCD module's
// version), taken without waiting on the device longer than the caller may.
//
// Each read runs as a device job on its lane (device_jobs.h: for a controller's I2C bus, one talk
// at a time). The caller waits for it at most waitMs; when it has not ended by then, the caller
// gets the value read last. Per key (a name for the read, unique in the process) the store keeps
// the value of the last read that ended: null when that read failed, and null before any read
// ended. At most one read of a key is queued or running: asking for a key whose read is still
// pending queues nothing more and does not wait; its value shows once that read has ended.
//
// The wait of a page: a web request opens a DeviceWaitScope, and every read made while building
// its page waits only for what is left of the scope's kDeviceJobPageWaitMs, so that a page waits
// about a second in all however many devices it shows. The monitor's pass and the start-up open
// their own scopes the same way.
//
// Threads: any thread may call everything here; `read` runs on the lane's thread (or on the
// caller's when no thread can be started) with no lock of this file held. Values are immutable and
// shared: a caller may keep one as long as it likes. The store lives for the whole process (a read
// may end after main), and one key must always be read as the same type.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "server/core/runtime/device_jobs.h"

namespace zb {

// A value read from a device: null when none was read yet or the last read failed.
using DeviceValue = std::shared_ptr<const void>;

// Asks for a fresh read of `key` on `lane` (unless one is pending) and waits for it at most waitMs
// (0: no wait). Answers the key's value once the wait is over: the fresh one when the read ended in
// time, else the one read last. `read` answers null when it failed.
DeviceValue ReadDeviceValue(const std::string& lane, const std::string& key, std::function<DeviceValue()> read,
                            int waitMs);

// The same for a read that answers std::shared_ptr<const T>.
template <typename T, typename Read>
std::shared_ptr<const T> ReadDeviceValueAs(const std::string& lane, const std::string& key, Read read, int waitMs) {
  return std::static_pointer_cast<const T>(
      ReadDeviceValue(lane, key, [read = std::move(read)]() -> DeviceValue { return read(); }, waitMs));
}

// True while a read of `key` is queued or running.
bool DeviceReadPending(const std::string& key);

// Opens this thread's device wait of kDeviceJobPageWaitMs for its lifetime, unless one is open
// already (an inner scope then changes nothing). Not copyable; ends with its block.
class DeviceWaitScope {
 public:
  DeviceWaitScope();
  ~DeviceWaitScope();
  DeviceWaitScope(const DeviceWaitScope&) = delete;
  DeviceWaitScope& operator=(const DeviceWaitScope&) = delete;

 private:
  bool opened_;
};

// What is left of this thread's open device wait in milliseconds (0 once spent); a caller without an
// open scope (a tool, a test) may wait kDeviceJobPageWaitMs for each read.
int DeviceWaitLeftMs();

}  // namespace zb
