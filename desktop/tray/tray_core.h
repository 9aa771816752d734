// The tray notifier's behaviour, independent of any toolkit.
//
// TrayCore polls the server for events every 2 seconds, shows one event per poll tick as a
// notification, makes the icon blink (500 ms phases) until the manager page is opened, builds the
// menu ("Open Manager", one "Unplug <label>" per candidate, "Exit") and runs the chosen item. The
// toolkit front supplies the view and the transport and calls Advance() with a monotonic clock.
// Owned and called by one thread (the main loop); the transport may block for its time-out.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "desktop/tray/bounded_ring.h"
#include "desktop/tray/tray_replies.h"

namespace zb::desktop {

// One POST to the server's "tray.cgi".
class TrayTransport {
 public:
  struct Reply {
    bool ok = false;
    std::string body;   // the answer when ok
    std::string error;  // why not, when !ok
  };
  virtual ~TrayTransport() = default;
  virtual bool ServerRunning() = 0;
  virtual Reply Post(const std::string& body) = 0;
  // The server's tray token, sent with every unplug and every event poll (the server unplugs
  // nothing and takes no event out of its queue without it); empty when this user may not read it.
  // Read afresh for each request: the server makes a new one at every start. The base has none.
  virtual std::string UnplugToken() { return ""; }
};

// What the user sees.
class TrayView {
 public:
  virtual ~TrayView() = default;
  // `critical` for an error event.
  virtual void ShowNotification(const std::string& text, bool critical) = 0;
  // true shows the attention icon, false the steady one.
  virtual void SetAttention(bool attention) = 0;
  virtual void OpenManagerPage() = 0;
  // A question with OK and Cancel; true for OK.
  virtual bool Confirm(const std::string& question) = 0;
  virtual void ShowMessage(const std::string& text) = 0;
  virtual void Quit() = 0;
};

class TrayCore {
 public:
  static constexpr int64_t kPollMs = 2000;
  static constexpr int64_t kBlinkMs = 500;
  static constexpr size_t kEventSlots = 20;
  static constexpr size_t kCandidateSlots = 32;
  static constexpr const char* kOpenManager = "Open Manager";
  static constexpr const char* kExit = "Exit";
  static constexpr const char* kExitQuestion =
      "Are you certain you would like to exit? Notifications will be unavaliable after existing.";

  TrayCore(TrayTransport* transport, TrayView* view) : transport_(transport), view_(view) {}

  // Asks for the events once and drops them: what happened before the start is never shown.
  void Start(int64_t nowMs);
  // Runs every timer tick due at nowMs (poll every 2 s, blink every 500 ms while blinking).
  void Advance(int64_t nowMs);
  // Double click or "Open Manager": opens the page and asks the blinking to stop.
  void OpenManager();
  // Menu labels for a menu opened now (fetches the candidates when the server runs).
  std::vector<std::string> BuildMenu();
  // Runs the item at `index` of the last BuildMenu(); clears the candidates afterwards.
  void Choose(size_t index);

  bool Blinking() const { return blinking_; }
  bool AttentionShown() const { return attention_; }
  size_t PendingEvents() const { return events_.Size(); }

 private:
  void PollTick();
  void BlinkTick();
  void RequestEvents(bool show);
  bool IsNewEvent(const TrayEvent& event);

  TrayTransport* transport_;
  TrayView* view_;
  BoundedRing<TrayEvent, kEventSlots> events_;
  BoundedRing<UnplugCandidate, kCandidateSlots> candidates_;
  bool blinking_ = false;
  bool stopBlinking_ = false;
  bool attention_ = false;
  bool notifiedThisTick_ = false;
  int64_t nextPoll_ = 0;
  int64_t nextBlink_ = 0;
  // Newest server time seen, so a server that answers with its whole log page shows nothing twice.
  std::vector<int> cursor_;
  std::vector<std::string> seenAtCursor_;
};

// The numbers of a time text ("2024/5/3 14:7:9" gives 2024 5 3 14 7 9), for ordering.
std::vector<int> TimeKey(const std::string& timeText);

}  // namespace zb::desktop
