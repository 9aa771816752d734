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
// No wait under a lock others take: a page that only shows (built under the web front's locks)
// builds in DeviceWaitMode::kDefer: its reads ask for fresh values but do not wait, and each notes
// what it would have waited for. Once the locks are left, AwaitNotedDeviceWaits makes those waits
// (all within what is left of the second, so they do not add up), and the page is built
// again in DeviceWaitMode::kSettled: its reads answer what was read and ask for nothing more. So a
// second page that shows the same device waits beside the first, not behind it, and requests that
// show no device never wait for one.
//
// Threads: any thread may call everything here; `read` runs on the lane's thread (or on the
// caller's when no thread can be started) with no lock of this file held. Values are immutable and
// shared: a caller may keep one as long as it likes. The store lives for the whole process (a read
// may end after main), and one key must always be read as the same type. Modes and noted waits
// belong to the calling thread.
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
// time, else the one read last. `read` answers null when it failed. In kDefer the read is asked
// for without a wait and a pending one is noted (NoteDeviceWait); in kSettled nothing is asked.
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

// How this thread's reads treat a device while its device wait is open.
enum class DeviceWaitMode {
  kWait,     // wait for each read, at most what is left of the wait (the monitor, the start-up, an action)
  kDefer,    // ask for fresh reads without waiting; note the waits for AwaitNotedDeviceWaits
  kSettled,  // answer the values read so far; ask for nothing
};

// Opens this thread's device wait of kDeviceJobPageWaitMs for its lifetime, unless one is open
// already (an inner scope then changes nothing). The outer scope starts and ends with no noted
// waits. Not copyable; ends with its block.
class DeviceWaitScope {
 public:
  DeviceWaitScope();
  ~DeviceWaitScope();
  DeviceWaitScope(const DeviceWaitScope&) = delete;
  DeviceWaitScope& operator=(const DeviceWaitScope&) = delete;

 private:
  bool opened_;
};

// Sets this thread's DeviceWaitMode for its lifetime and then restores the one before. Not
// copyable; ends with its block.
class DeviceWaitModeScope {
 public:
  explicit DeviceWaitModeScope(DeviceWaitMode mode);
  ~DeviceWaitModeScope();
  DeviceWaitModeScope(const DeviceWaitModeScope&) = delete;
  DeviceWaitModeScope& operator=(const DeviceWaitModeScope&) = delete;

 private:
  DeviceWaitMode before_;
};

// This thread's DeviceWaitMode (kWait unless a DeviceWaitModeScope set another).
DeviceWaitMode CurrentDeviceWaitMode();

// What is left of this thread's open device wait in milliseconds (0 once spent, and 0 in the modes
// that do not wait); a caller without an open scope (a tool, a test) may wait kDeviceJobPageWaitMs
// for each read.
int DeviceWaitLeftMs();

// Notes a wait that a read in kDefer did not make: `wait(ms)` waits at most ms for what the read
// asked for, without any lock of the caller's held, and answers true when it came. Called by the
// readers (ReadDeviceValue, the enclosure runner's listings).
void NoteDeviceWait(std::function<bool(int)> wait);

// Tells that the page being built acted on a device (a write, an update): it must not be built
// again, so its noted waits are dropped and AwaitNotedDeviceWaits answers false until the outer
// DeviceWaitScope ends. Called by the writers (the enclosure runner's writes, a page's device job).
void NoteDeviceAction();

// Makes this thread's noted waits, with no lock held, within what is left of its device wait, and
// forgets them. True when something a wait was for came (the page is then worth building again);
// false at once after NoteDeviceAction.
bool AwaitNotedDeviceWaits();

// Holds `effect` (something a page does beyond its document: an event it posts) while this thread
// builds a page in kDefer under an open device wait, and answers true; the caller then does not make
// it. Held effects are made, in order and once, by MakeHeldPageEffects (the web front, under its
// locks, for the page it keeps) or else when the outer DeviceWaitScope ends, unless
// AwaitNotedDeviceWaits answered true: the page is then built again, does again what it does, and
// the held effects of the build thrown away are dropped. False otherwise: the caller makes the
// effect at once.
bool HoldPageEffect(std::function<void()> effect);

// True while this thread holds effects of a page (HoldPageEffect).
bool PageEffectsHeld();

// Makes this thread's held effects in the order they came, and forgets them.
void MakeHeldPageEffects();

// Waits at most waitMs for the pending read of `key` (if any) to end; true when none is pending then.
bool WaitForDeviceRead(const std::string& key, int waitMs);

}  // namespace zb
