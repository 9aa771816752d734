// A machine-wide auto-reset event: a POSIX named semaphore "/<name>", mode 0600.
//
// Signal posts the semaphore at most once (a second Signal before a Wait has no further effect);
// Wait consumes the signal. The creator removes the name when it destroys the object or calls
// Remove. Signal is async-signal-safe (sem_post), so a SIGTERM handler may call it.
// Thread-safe after Create/Open have returned.
#pragma once

#include <semaphore.h>

#include <string>

namespace zb::platform {

class NamedEvent {
 public:
  NamedEvent() = default;
  ~NamedEvent();
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // Creates the event (removing a stale one of the same name first). False on failure.
  bool Create(const std::string& name);
  // Opens an event another process created. False when it does not exist.
  bool Open(const std::string& name);
  bool IsOpen() const { return sem_ != nullptr; }

  // Sets the event. Returns false when the object is not open.
  bool Signal();
  // Waits until the event is set and resets it. timeout_ms < 0 waits without a limit.
  // Returns true when signalled, false on time-out or error.
  bool Wait(int timeout_ms = -1);
  // Removes the name (the creator does this in its destructor too).
  void Remove();

 private:
  sem_t* sem_ = nullptr;
  std::string name_;
  bool creator_ = false;
};

// Signals the named event `name` of another process once. Returns false when it does not exist.
bool SignalNamedEvent(const std::string& name);

}  // namespace zb::platform
