#include "server/events/mail/mail_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/file_mutexes.h"
#include "server/core/runtime/result_code.h"
#include "server/core/runtime/server_state.h"
#include "server/core/runtime/start_thread.h"
#include "server/events/log/event_log.h"
#include "server/events/mail/smtp/event_mail.h"
#include "server/events/mail/smtp/mail_change_point.h"
#include "server/events/mail/smtp/mail_status.h"
#include "server/events/mail/smtp/test_mail.h"
#include "server/events/mail/store/mail_settings_store.h"
#include "server/events/mail/support_mail.h"

namespace zb {

namespace {

// What the running worker last found at a reload: not loaded yet, off, or on.
enum MailState : int { kMailUnknown = 0, kMailOff = 1, kMailOn = 2 };
std::atomic<int> g_mailState{kMailUnknown};

// Sleeps, or less when the server stops or the mail settings change (a change is acted on at once).
void SleepUnlessShuttingDown(int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!ServerFlags::Test(ServerFlags::ShuttingDown | ServerFlags::MailSettingsChanged) &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

long long SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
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

std::string TextOf(const EventRecord& e) { return std::string(e.text, strnlen(e.text, sizeof e.text)); }

struct PendingEvent {
  EventRecord record;
  int position;
};

// The error event of a refusal for good: who was refused, the server's reply, and which event.
void LogRefusal(const std::string& who, const std::string& reply, const EventRecord& event) {
  std::string text = kRefusalNoticePrefix + who + kRefusalNoticeMark + ": " + reply + " (event: " + TextOf(event) + ")";
  text.resize(std::min(text.size(), sizeof event.text - 1));
  LogEvent('E', text.c_str());
}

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

long long MailWorker::Now() const { return options_.now != nullptr ? options_.now() : SteadySeconds(); }

void MailWorker::Failed(const std::string& what) {
  backoff_ = backoff_ == 0 ? kMailFirstRetrySeconds : std::min(backoff_ * 2, kMailLongestRetrySeconds);
  retryAt_ = Now() + backoff_;
  NoteMailFailure(what, std::time(nullptr) + backoff_);
}

void MailWorker::Working() {
  backoff_ = 0;
  NoteMailWorking();
}

// Marks the line that was the newest when the change that switched mail on was stored (the newest
// line now when no change was noted, as after an edit of the settings file by hand).
static void SettleLoggedWhileOff() {
  EventRecord point;
  int position = 0;
  int linesThen = 0;
  bool empty = true;
  if (!TakeMailChangePoint(&point, &position, &linesThen, &empty)) {
    MarkEventMailed(0, '1');
  } else if (!empty) {
    MarkMailedByIdentity(point, position, linesThen);
  }
}

bool MailWorker::Reload() {
  const bool wasOn = hasList_;
  const bool firstLoad = !loaded_;
  loaded_ = true;
  list_.clear();
  hasList_ = false;
  backoff_ = 0;
  if (ReadMailSettings(0, &settings_) == 0 && (settings_.flags & kMailEventMailOff) == 0) {
    MailRecipient r;
    for (int n = 0; ReadMailRecipient(0, &r, n) == 0; ++n) list_.push_back(r);
  }
  if (list_.empty()) {
    g_mailState = kMailOff;
    NoteMailOff();
    return false;
  }
  // Switched on during this run: what was logged while it was off is not due. (At the first load the
  // log's marks tell what is due: the last run's shutdown marked its newest line only while off.)
  if (!firstLoad && !wasOn) SettleLoggedWhileOff();
  hasList_ = true;
  g_mailState = kMailOn;
  if (!Probe()) return false;
  Working();
  return true;
}

bool MailWorker::Probe() {
  if (ProbeMailServer(settings_.server, settings_.port, settings_.tls != 0, options_.timeouts)) return true;
  Failed("no greeting from " + std::string(settings_.server, strnlen(settings_.server, sizeof settings_.server)) + ":" +
         std::to_string(settings_.port));
  return false;
}

void MailWorker::Settle(const EventRecord& event, int position, int linesThen) {
  MarkMailedByIdentity(event, position, linesThen);
}

int MailWorker::MailUnsentEvents() {
  if (!hasList_) return 0;
  std::vector<PendingEvent> batch;
  int linesThen = 0;
  {
    // A consistent view: no writer changes the log while the due events are collected. They are
    // the unmarked lines newer than the newest marked one.
    FileMutexGuard guard(kEventFileMutex);
    linesThen = CountEventLines();
    VisitLoggedEvents([&](int n, const EventRecord& line) {
      if (line.flags == '1') return false;
      batch.push_back(PendingEvent{line, n});
      return true;
    });
  }
  std::reverse(batch.begin(), batch.end());  // oldest first: a failure leaves only newer events due
  char driver[36];
  CopyDriverName(driver);
  const char* subject = settings_.subject[0] != '\0' ? settings_.subject : nullptr;
  int mailed = 0;
  bool sessions = false;
  for (const PendingEvent& p : batch) {
    if (ServerFlags::Test(ServerFlags::ShuttingDown)) return mailed;
    if (IsMailNotice(TextOf(p.record))) {
      Settle(p.record, p.position, linesThen);
      continue;
    }
    EventRecord toSend = p.record;
    if (driver[0] != '\0') {
      std::string text = std::string("[") + driver + "]: " + TextOf(p.record);
      text.resize(std::min(text.size(), sizeof toSend.text - 1));
      std::memset(toSend.text, 0, sizeof toSend.text);
      std::memcpy(toSend.text, text.data(), text.size());
    }
    MailDelivery delivery;
    const int result = SendEventMail(&settings_, list_.data(), static_cast<int>(list_.size()), &toSend, subject,
                                     options_.timeouts, &delivery);
    if (ServerFlags::Test(ServerFlags::ShuttingDown) && result != 0) return mailed;  // cut off: still due
    sessions = true;
    const bool final = result != 0 && IsPermanentRefusal(result, delivery);
    if (result != 0 && !final) {
      Failed(MailFailureText(settings_, result, delivery));
      return mailed;
    }
    for (const MailDelivery::Refusal& r : delivery.refused) {
      if (r.code >= 500 && r.code <= 599) LogRefusal("<" + r.address + ">", r.reply, p.record);
    }
    if (final && result != AsResult(ResultCode::SmtpRcptTo)) LogRefusal("the recipients", delivery.reply, p.record);
    Settle(p.record, p.position, linesThen);
    if (result == 0) ++mailed;
  }
  // Nothing was due at the retry: ask the server whether it is back.
  if (backoff_ > 0 && !sessions && !Probe()) return mailed;
  if (backoff_ > 0 || sessions) Working();
  return mailed;
}

void MailWorker::Pass() {
  // After a change the due events are tried at once (also those waiting for a retry).
  if (ServerFlags::TestAndClear(ServerFlags::MailSettingsChanged) && Reload()) ServerFlags::Set(ServerFlags::EventsToMail);
  if (ServerFlags::Test(ServerFlags::EventsToMail)) {
    Sleep(2);  // a burst of events goes out together
    ServerFlags::Clear(ServerFlags::EventsToMail);
    if (!hasList_) {
      Sleep(10);
    } else if (!Waiting()) {
      MailUnsentEvents();  // during a back-off new events wait for the retry
    }
  } else if (hasList_ && backoff_ > 0 && !Waiting()) {
    MailUnsentEvents();
  } else if (ServerFlags::Test(ServerFlags::SupportMailRequested)) {
    const int result = options_.sendSupportMail != nullptr ? options_.sendSupportMail() : SendSupportMail();
    ServerFlags::Clear(ServerFlags::SupportMailRequested);
    RemoveSupportFiles();  // sent or not, the gathered files go
    LogEvent('I', result == 0 ? "Storage Config Record Mail has been send to Norvale Support successfully."
                              : "Failed to Storage Config Record Mail to Norvale Support.");
  } else {
    const long long untilRetry = backoff_ > 0 ? retryAt_ - Now() : 10;
    Sleep(static_cast<int>(std::clamp<long long>(untilRetry, 1, 10)));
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

void SettleMailLogAtShutdown() {
  if (g_mailState.load() == kMailOff) MarkEventMailed(0, '1');
}

}  // namespace zb
