/*
 * Turns clock readings into poll and blink ticks, and menu choices into requests. A poll tick
 * fills the event queue only once it has run dry, then shows one entry and starts the blinking;
 * blink ticks toggle the icon until a requested stop meets the steady phase. Start() must run
 * before the first Advance(), and BuildMenu() before each Choose(), because the menu indexes refer
 * to the candidates it stored.
 */
#include "desktop/tray/tray_core.h"

#include <algorithm>
#include <cctype>

namespace zb::desktop {

// A value of -1 means no number is open, so runs of separators add nothing. Vectors compare number
// by number, which puts 14:7:9 before 14:10:0. Text without digits gives an empty key, lower than
// any other.
std::vector<int> TimeKey(const std::string& timeText) {
  std::vector<int> key;
  long value = -1;
  for (char c : timeText) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      value = (value < 0 ? 0 : value) * 10 + (c - '0');
      if (value > 1000000000) value = 1000000000;
    } else if (value >= 0) {
      key.push_back(static_cast<int>(value));
      value = -1;
    }
  }
  if (value >= 0) key.push_back(static_cast<int>(value));
  return key;
}

void TrayCore::Start(int64_t nowMs) {
  RequestEvents(false);
  // Without this the schedule would begin at 0, and the first Advance() would run one poll for
  // every two seconds already on the clock.
  nextPoll_ = nowMs + kPollMs;
}

// Calling this records the event as seen. Events at the cursor's own time are told apart by their
// text, so a second, different event in the same second still counts as new.
bool TrayCore::IsNewEvent(const TrayEvent& event) {
  const std::vector<int> key = TimeKey(event.time);
  const std::string whole = event.time + '\n' + event.description;
  if (key < cursor_) return false;
  if (key == cursor_) {
    if (std::find(seenAtCursor_.begin(), seenAtCursor_.end(), whole) != seenAtCursor_.end()) return false;
  } else {
    cursor_ = key;
    seenAtCursor_.clear();
  }
  seenAtCursor_.push_back(whole);
  return true;
}

void TrayCore::RequestEvents(bool show) {
  const TrayTransport::Reply reply = transport_->Post(FormatGetEventBody(transport_->UnplugToken()));
  std::vector<TrayEvent> batch;
  if (!reply.ok || !ParseEventsReply(reply.body, &batch)) return;
  // Oldest first, whichever order the server lists them in.
  std::stable_sort(batch.begin(), batch.end(), [](const TrayEvent& a, const TrayEvent& b) {
    // The order also matters to IsNewEvent(), which refuses anything older than the cursor: newest
    // first, only the first event would pass.
    return TimeKey(a.time) < TimeKey(b.time);
  });
  // IsNewEvent() must stay on the left, so that it moves the cursor even when show is false;
  // otherwise the events dropped at the start would appear at the first poll.
  for (const TrayEvent& event : batch)
    if (IsNewEvent(event) && show) events_.Push(event);
}

void TrayCore::Advance(int64_t nowMs) {
  while (true) {
    const int64_t due = blinking_ ? std::min(nextPoll_, nextBlink_) : nextPoll_;
    if (due > nowMs) return;
    // On a tie the poll goes first, so the blink tick already sees whether a new notification
    // came. A late call catches up tick by tick.
    if (due == nextPoll_) {
      nextPoll_ += kPollMs;
      PollTick();
    } else {
      nextBlink_ += kBlinkMs;
      BlinkTick();
    }
  }
}

void TrayCore::PollTick() {
  if (events_.Empty() && transport_->ServerRunning()) RequestEvents(true);
  TrayEvent event;
  notifiedThisTick_ = events_.Pop(&event);
  if (!notifiedThisTick_) return;
  view_->ShowNotification((event.time + " " + event.description).substr(0, 255),
                          event.type == "E" || event.type == "e");
  if (!blinking_) {
    blinking_ = true;
    // Advance() has already moved nextPoll_ on, so subtracting kPollMs gives this tick's due time:
    // a poll at 2000 puts the first blink at 2500.
    nextBlink_ = nextPoll_ - kPollMs + kBlinkMs;
  }
}

void TrayCore::BlinkTick() {
  if (notifiedThisTick_) return;  // a fresh notification holds the icon still for this tick
  attention_ = !attention_;
  view_->SetAttention(attention_);
  if (!attention_ && stopBlinking_) {
    stopBlinking_ = false;
    blinking_ = false;
  }
}

void TrayCore::OpenManager() {
  view_->OpenManagerPage();
  // Set while the icon is steady, the flag would linger and cut the next blinking short.
  if (blinking_) stopBlinking_ = true;
}

std::vector<std::string> TrayCore::BuildMenu() {
  candidates_.Clear();
  if (transport_->ServerRunning()) {
    const TrayTransport::Reply reply = transport_->Post("");
    std::vector<UnplugCandidate> list;
    if (reply.ok && ParseDeviceListReply(reply.body, &list))
      for (const UnplugCandidate& c : list) candidates_.Push(c);
  }
  std::vector<std::string> items{kOpenManager};
  UnplugCandidate c;
  // Labels come from the ring, not from the parsed list, so item i + 1 matches candidate i even if
  // the ring dropped entries.
  for (size_t i = 0; candidates_.Get(i, &c); ++i) items.push_back("Unplug " + c.label);
  items.push_back(kExit);
  return items;
}

void TrayCore::Choose(size_t index) {
  UnplugCandidate c;
  // Zero is handled first because index - 1 would wrap around. With two candidates, 1 and 2 unplug
  // and 3 exits; a higher index does nothing.
  if (index == 0) {
    OpenManager();
  } else if (candidates_.Get(index - 1, &c)) {
    if (view_->Confirm("Unplug " + c.label + "?")) {
      const TrayTransport::Reply reply = transport_->Post(FormatUnplugBody(c.isArray, c.id, transport_->UnplugToken()));
      std::string message;
      if (!reply.ok)
        view_->ShowMessage(reply.error);
      else if (ParseMessageReply(reply.body, &message))
        view_->ShowMessage(message);
    }
  } else if (index == candidates_.Size() + 1) {
    if (view_->Confirm(kExitQuestion)) view_->Quit();
  }
  candidates_.Clear();
}

}  // namespace zb::desktop
