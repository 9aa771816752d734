// The tray's event poll without waiting behind a page.
//
// The local tray program drains the recent-event rings every few seconds ("tray.cgi" with func
// "GetEvent" and "queue", from the loopback, without a session). Its answer is the drained events
// and the page frame (controller list, flash support, driver list, health line). The events come
// from the rings, which have a lock of their own; the frame is what needs the storage model, and it
// changes only when the model or the machine does. So the frame is kept as text with what it was
// built from (the driver's change stamp, the model's change count, the served port, the password
// prompt state and the Host the tray named), and a poll whose key still matches answers without the
// web front's locks. A poll whose key moved builds the frame anew under the dispatch lock, so a
// disk that failed shows in the first poll after the model learnt of it, as before.
//
// Threads: TrayFrameCache and the drain registry from any thread. BuildTrayFrame under the dispatch
// lock. A failure to read the stamp makes a key that never matches (the frame is then always built).
#pragma once

#include <cstdint>
#include <string>

#include "platform/mutex.h"

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;

// What the frame of a tray poll was built from.
struct TrayFrameKey {
  bool stampKnown = false;  // false: the driver gave no change stamp; such a key matches nothing
  uint64_t stamp = 0;       // the driver's change stamp (DeviceApi::GetChangeStamp)
  uint64_t modelChanges = 0;  // ModelChangeCount()
  int scsiPort = 0;           // ServerState.scsiPort: the served driver instance
  int passwordPrompt = 0;     // PasswordPromptState ("showlogout")
  std::string host;           // the request's Host ("hostaddr")

  bool operator==(const TrayFrameKey& other) const {
    return stampKnown && other.stampKnown && stamp == other.stamp && modelChanges == other.modelChanges &&
           scsiPort == other.scsiPort && passwordPrompt == other.passwordPrompt && host == other.host;
  }
};

// The key of `request` now: the model's change count is taken before the driver's stamp, so a
// frame built after reading the key is at least as new as the key says.
TrayFrameKey ReadTrayFrameKey(const HttpRequest& request);

// A frame as BuildTrayFrame printed it, with what the model's interface generation decides read
// with it (RaidSystem::UsesInterfaceV3).
struct TrayFrame {
  std::string text;
  bool interfaceV3 = false;
};

// The newest frame and its key. Thread-safe.
class TrayFrameCache {
 public:
  // True with the kept frame in *frame when it was built under `key`.
  bool Find(const TrayFrameKey& key, TrayFrame* frame) const;
  // Keeps `frame` as built under `key`, replacing the one kept before.
  void Keep(const TrayFrameKey& key, const TrayFrame& frame);

 private:
  mutable zb::Mutex lock_;
  bool kept_ GUARDED_BY(lock_) = false;
  TrayFrameKey key_ GUARDED_BY(lock_);
  TrayFrame frame_ GUARDED_BY(lock_);
};

// Builds the frame of the page that the cgi front gives a local tray: request->controllerIndex set
// to the served controller (0 when that is no controller of the driver), then "adapters",
// "support", "Drivers" with the capability flags, and "health", printed as the children of one
// element "frame" (compact). Caller holds the dispatch lock.
std::string BuildTrayFrame(HttpRequest* request);

// Appends the frame's children (as BuildTrayFrame printed them) to the root of `doc`. A frame that
// does not parse appends nothing.
void AppendTrayFrame(PageDocument* doc, const std::string& frame);

// The builder of the tray's drain page without its frame: a new event page with the records taken
// from the rings (the caller owns it). Registered by the event pages at start-up; any thread.
using EventDrainBuilder = PageDocument* (*)(WebGuiHandler* handler, HttpRequest* request);
void RegisterEventDrain(EventDrainBuilder builder);
EventDrainBuilder FindEventDrain();

}  // namespace zb
