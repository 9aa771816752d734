#include "server/events/mail/mail_thread.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "server/core/runtime/file_mutexes.h"
#include "server/core/runtime/server_state.h"
#include "server/core/runtime/start_thread.h"
#include "server/events/log/event_log.h"
#include "server/events/mail/smtp/event_mail.h"
#include "server/events/mail/store/mail_settings_store.h"
#include "server/events/mail/support_mail.h"

namespace {

// Pause before events whose mail failed are tried again.
constexpr int kRetrySeconds = 30;
// How many lines back from the newest one a pass looks past mailed lines for events whose mail
// failed.
constexpr int kMailLookBackLines = 256;

void SleepUnlessShuttingDown(int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!ServerFlags::Test(ServerFlags::ShuttingDown) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool SameEvent(const EventRecord& a, const EventRecord& b) {
  return a.type == b.type && a.controller == b.controller && a.time == b.time &&
         std::strncmp(a.text, b.text, sizeof a.text) == 0;
}

// True when line n is the event `sent` and still unmailed.
bool IsAt(const EventRecord& sent, int n) {
  EventRecord line;
  std::memset(&line, 0, sizeof line);
  return ReadEvent(0, &line, n) == 0 && line.flags == '0' && SameEvent(line, sent);
}

struct PendingEvent {
  EventRecord record;
  int position;
};

}  // namespace

int MarkMailedByIdentity(const EventRecord& sent, int position, int linesThen) {
  FileMutexGuard guard(kEventFileMutex);
  const int linesNow = CountEventLines();
  if (linesNow < 0) return -1;
  // Events are only appended (newest last) while nothing is trimmed: the event moved back by the
  // number of lines added.
  const int guess = position + (linesNow > linesThen ? linesNow - linesThen : 0);
  if (guess < linesNow && IsAt(sent, guess)) return MarkEventMailed(guess, '1');
  // A trim dropped old lines: look for it from its old position on.
  for (int n = position < linesNow ? position : 0; n < linesNow; ++n) {
    if (IsAt(sent, n)) return MarkEventMailed(n, '1');
  }
  return -1;
}

MailWorker::MailWorker(const MailWorkerOptions& options) : options_(options) {}

void MailWorker::Sleep(int seconds) {
  if (options_.sleep != nullptr) {
    options_.sleep(seconds);
  } else {
    SleepUnlessShuttingDown(seconds);
  }
}

bool MailWorker::Reload() {
  list_.clear();
  hasList_ = false;
  if (ReadMailSettings(0, &settings_) != 0 || (settings_.flags & kMailEventMailOff) != 0 ||
      !ProbeMailServer(settings_.server, settings_.port, settings_.tls != 0, options_.timeouts)) {
    return false;
  }
  MailRecipient r;
  for (int n = 0; ReadMailRecipient(0, &r, n) == 0; ++n) list_.push_back(r);
  hasList_ = !list_.empty();
  return hasList_;
}

int MailWorker::MailUnsentEvents() {
  if (!hasList_) return 0;
  std::vector<PendingEvent> batch;
  int linesThen = 0;
  bool haveNewest = false;
  EventRecord newest;
  std::memset(&newest, 0, sizeof newest);
  LookBack stop = LookBack::LogStart;  // where this pass stopped: the log's start unless a line stops it
  EventRecord stopEvent;
  std::memset(&stopEvent, 0, sizeof stopEvent);
  {
    // A consistent view: no writer changes the log while the unsent events are collected.
    FileMutexGuard guard(kEventFileMutex);
    linesThen = CountEventLines();
    // Back from the newest line: every unmailed line is collected. A mailed line ends the look-back
    // when it is the line the last pass stopped at (nothing older is left to try), when no pass has
    // stopped anywhere yet (the newest mailed line: at start-up, and after the shutdown's mark), or
    // when kMailLookBackLines lie behind already (an event whose mail failed that long ago is given
    // up). A run of unmailed lines is followed to its end, however long.
    VisitLoggedEvents([&](int n, const EventRecord& line) {
      if (n == 0) {
        newest = line;
        haveNewest = true;
      }
      if (line.flags == '1') {
        const bool atMark = mark_ == LookBack::Event && SameEvent(line, markEvent_);
        if (atMark || mark_ == LookBack::NewestMailed || n >= kMailLookBackLines) {
          stop = LookBack::Event;
          stopEvent = line;
          return false;
        }
        return true;
      }
      PendingEvent p;
      p.record = line;
      p.position = n;
      batch.push_back(p);
      return true;
    });
  }
  char driver[36];
  CopyDriverName(driver);
  const char* subject = settings_.subject[0] != '\0' ? settings_.subject : nullptr;
  int mailed = 0;
  int failed = 0;
  for (const PendingEvent& p : batch) {
    if (ServerFlags::Test(ServerFlags::ShuttingDown)) break;
    EventRecord toSend = p.record;
    if (driver[0] != '\0') {
      std::string text = std::string("[") + driver + "]: " + std::string(p.record.text, strnlen(p.record.text, sizeof p.record.text));
      text.resize(std::min(text.size(), sizeof toSend.text - 1));
      std::memset(toSend.text, 0, sizeof toSend.text);
      std::memcpy(toSend.text, text.data(), text.size());
    }
    const int result =
        SendEventMail(&settings_, list_.data(), static_cast<int>(list_.size()), &toSend, subject, options_.timeouts);
    if (result == 0) {
      MarkMailedByIdentity(p.record, p.position, linesThen);
      ++mailed;
    } else {
      ++failed;
    }
  }
  if (failed > 0) {
    // The next pass looks back as far as this one did, so it finds the failed events again behind
    // newer ones that went out; they are tried again after a pause, also when no new event comes.
    mark_ = stop;
    markEvent_ = stopEvent;
    Sleep(kRetrySeconds);
    ServerFlags::Set(ServerFlags::EventsToMail);
  } else if (haveNewest && !ServerFlags::Test(ServerFlags::ShuttingDown)) {
    // Everything up to the newest line is settled: the next pass stops there.
    mark_ = LookBack::Event;
    markEvent_ = newest;
  }
  return mailed;
}

void MailWorker::Pass() {
  if (ServerFlags::Test(ServerFlags::EventsToMail)) {
    Sleep(2);  // a burst of events goes out together
    ServerFlags::Clear(ServerFlags::EventsToMail);
    if (ServerFlags::TestAndClear(ServerFlags::MailSettingsChanged)) {
      if (!Reload()) {
        Sleep(10);
        return;
      }
    }
    if (hasList_) {
      MailUnsentEvents();
    } else {
      Sleep(10);
    }
  } else if (ServerFlags::Test(ServerFlags::SupportMailRequested)) {
    const int result = options_.sendSupportMail != nullptr ? options_.sendSupportMail() : SendSupportMail();
    ServerFlags::Clear(ServerFlags::SupportMailRequested);
    LogEvent('I', result == 0 ? "Storage Config Record Mail has been send to Norvale Support successfully."
                              : "Failed to Storage Config Record Mail to Norvale Support.");
  } else {
    Sleep(10);
  }
}

int MailThread(void*) {
  MailWorker worker;
  while (!ServerFlags::Test(ServerFlags::ShuttingDown)) worker.Pass();
  return 0;
}

int StartMailThread() {
  ThreadHandle handle = nullptr;
  if (StartThreadKeepHandle(&handle, MailThread, nullptr) != 0) return -1;
  ServerState.mailThread = handle;
  return 0;
}
