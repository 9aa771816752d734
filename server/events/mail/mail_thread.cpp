#include "server/events/mail/mail_thread.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>
#include <thread>

#include "platform/atomic_file.h"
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

std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// What tells two events apart (as MarkMailedByIdentity finds them): type, controller, time, text.
std::string IdentityOf(const EventRecord& e) {
  std::string key{e.type, static_cast<char>(e.controller)};
  key.append(reinterpret_cast<const char*>(&e.time), sizeof e.time);
  return key + TextOf(e);
}

// Who took which due event, kept next to the event log so that a restart while a recipient is held
// sends nothing twice: one line "<identity> <nth> <address>" per recipient done with an event, the
// identity and the address in hex. Written atomically whenever it changes; a file that cannot be
// read or parsed counts as empty (then a recipient may get an event twice, none misses one).
using DoneMap = std::map<std::string, std::vector<std::set<std::string>>>;

std::string DoneFilePath() {
  std::string path = EventLogFilePath();
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".log") == 0) path.resize(path.size() - 4);
  return path + ".maildone";
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool Unhex(const std::string& hex, std::string* out) {
  if (hex.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (size_t j = i; j < i + 2; ++j) {
      const char c = hex[j];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      value = value * 16 + d;
    }
    out->push_back(static_cast<char>(value));
  }
  return true;
}

std::string EncodeDone(const DoneMap& done) {
  std::string text;
  for (const auto& [key, sets] : done) {
    for (size_t nth = 0; nth < sets.size(); ++nth) {
      for (const std::string& address : sets[nth]) text += Hex(key) + " " + std::to_string(nth) + " " + Hex(address) + "\n";
    }
  }
  return text;
}

DoneMap LoadDone() {
  DoneMap done;
  std::string text;
  if (!zb::platform::ReadFile(DoneFilePath(), text)) return done;
  std::istringstream in(text);
  std::string line;
  constexpr size_t kMostPerEvent = 4096;  // a damaged file never makes a huge table
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key, address, keyHex, addressHex;
    size_t nth = 0;
    if (!(fields >> keyHex >> nth >> addressHex) || nth >= kMostPerEvent) continue;
    if (!Unhex(keyHex, &key) || !Unhex(addressHex, &address)) continue;
    std::vector<std::set<std::string>>& sets = done[key];
    if (sets.size() <= nth) sets.resize(nth + 1);
    sets[nth].insert(address);
  }
  return done;
}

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

MailWorker::MailWorker(const MailWorkerOptions& options) : options_(options), done_(LoadDone()) {
  savedDone_ = EncodeDone(done_);
}

void MailWorker::SaveDone() {
  const std::string text = EncodeDone(done_);
  if (text == savedDone_) return;
  if (text.empty()) {
    if (::unlink(DoneFilePath().c_str()) == 0 || errno == ENOENT) savedDone_.clear();
    return;
  }
  if (zb::platform::WriteFileAtomic(DoneFilePath(), text, 0600)) savedDone_ = text;
}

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
  // A change tries every held recipient at once; recipients no longer listed are forgotten.
  std::map<std::string, Held> held;
  for (const MailRecipient& r : list_) {
    const auto it = held_.find(Field(r.address, sizeof r.address));
    if (it == held_.end()) continue;
    it->second.backoff = 0;
    held.insert(*it);
  }
  held_ = std::move(held);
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
  std::string failure;
  if (ProbeMailServer(settings_.server, settings_.port, settings_.tls != 0, options_.timeouts, &failure)) return true;
  Failed(failure);
  return false;
}

void MailWorker::Settle(const EventRecord& event, int position, int linesThen) {
  MarkMailedByIdentity(event, position, linesThen);
}

bool MailWorker::RecipientWaiting(const std::string& address) const {
  const auto it = held_.find(address);
  return it != held_.end() && it->second.backoff > 0 && Now() < it->second.retryAt;
}

bool MailWorker::RecipientRetryDue() const {
  for (const auto& [address, h] : held_) {
    if (h.backoff > 0 && Now() >= h.retryAt) return true;
  }
  return false;
}

int MailWorker::RetrySeconds() const {
  if (backoff_ > 0) return backoff_;
  int seconds = 0;
  long long at = 0;
  for (const auto& [address, h] : held_) {
    if (h.backoff > 0 && (seconds == 0 || h.retryAt < at)) {
      seconds = h.backoff;
      at = h.retryAt;
    }
  }
  return seconds;
}

long long MailWorker::RetryAt() const {
  if (backoff_ > 0) return retryAt_;
  long long at = 0;
  for (const auto& [address, h] : held_) {
    if (h.backoff > 0 && (at == 0 || h.retryAt < at)) at = h.retryAt;
  }
  return at;
}

void MailWorker::HoldRecipient(const std::string& address, const std::string& reply) {
  Held& h = held_[address];
  h.backoff = h.backoff == 0 ? kMailFirstRetrySeconds : std::min(h.backoff * 2, kMailLongestRetrySeconds);
  h.retryAt = Now() + h.backoff;
  h.reply = reply;
  h.forGood = false;
}

void MailWorker::PublishRecipients() const {
  std::vector<RecipientFailure> failures;
  for (const MailRecipient& r : list_) {
    const auto it = held_.find(Field(r.address, sizeof r.address));
    if (it == held_.end() || it->second.reply.empty()) continue;
    const Held& h = it->second;
    failures.push_back({it->first, h.reply, h.forGood ? 0 : std::time(nullptr) + (h.retryAt - Now())});
  }
  NoteRecipientFailures(failures);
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
  std::reverse(batch.begin(), batch.end());  // oldest first: events are marked in log order
  // Who is done with which event, carried over from the last pass (the marked events left it).
  std::map<std::string, std::vector<std::set<std::string>>> done;
  std::vector<std::set<std::string>*> doneOf;
  doneOf.reserve(batch.size());
  {
    std::map<std::string, size_t> seen;
    for (const PendingEvent& p : batch) {
      const std::string key = IdentityOf(p.record);
      const size_t nth = seen[key]++;
      std::vector<std::set<std::string>>& sets = done[key];
      const auto old = done_.find(key);
      sets.push_back(old != done_.end() && nth < old->second.size() ? old->second[nth] : std::set<std::string>{});
    }
    seen.clear();
    for (const PendingEvent& p : batch) {
      const std::string key = IdentityOf(p.record);
      doneOf.push_back(&done[key][seen[key]++]);
    }
  }
  char driver[36];
  CopyDriverName(driver);
  const char* subject = settings_.subject[0] != '\0' ? settings_.subject : nullptr;
  int mailed = 0;
  bool sessions = false;
  bool inOrder = true;  // every older event is marked: a settled one may be marked too
  size_t marked = 0;
  std::set<std::string> owing;  // recipients that still need one of these events
  auto finish = [&] {
    // A recipient whose retry is due but that needs none of these events is held no longer.
    for (auto& [address, h] : held_) {
      if (h.backoff > 0 && Now() >= h.retryAt && owing.count(address) == 0) h.backoff = 0;
    }
    // The events marked in this pass leave the carried state; the rest stays for the next pass.
    done_.clear();
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < batch.size(); ++i) {
      const std::string key = IdentityOf(batch[i].record);
      if (i < marked) {
        ++seen[key];
        continue;
      }
      done_[key].push_back(*doneOf[i]);
    }
    SaveDone();
    PublishRecipients();
  };
  for (size_t i = 0; i < batch.size(); ++i) {
    const PendingEvent& p = batch[i];
    if (ServerFlags::Test(ServerFlags::ShuttingDown)) {
      finish();
      return mailed;
    }
    std::set<std::string>& doneWith = *doneOf[i];
    const uint8_t mask = MailTypeMask(p.record.type);
    std::vector<MailRecipient> owed;   // want it and did not settle it yet
    std::vector<MailRecipient> now;    // of those, the ones not held
    if (!IsMailNotice(TextOf(p.record))) {
      bool wanted = false;
      for (const MailRecipient& r : list_) {
        const std::string address = Field(r.address, sizeof r.address);
        wanted = wanted || (r.flags & mask) != 0;
        if ((r.flags & mask) == 0 || doneWith.count(address) != 0) continue;
        owed.push_back(r);
        owing.insert(address);
        if (!RecipientWaiting(address)) now.push_back(r);
      }
      if (!wanted) ++mailed;  // nobody wants its type: settled as if mailed
    }
    if (!now.empty()) {
      EventRecord toSend = p.record;
      if (driver[0] != '\0') {
        std::string text = std::string("[") + driver + "]: " + TextOf(p.record);
        text.resize(std::min(text.size(), sizeof toSend.text - 1));
        std::memset(toSend.text, 0, sizeof toSend.text);
        std::memcpy(toSend.text, text.data(), text.size());
      }
      MailDelivery delivery;
      const int result = SendEventMail(&settings_, now.data(), static_cast<int>(now.size()), &toSend, subject,
                                       options_.timeouts, &delivery);
      if (ServerFlags::Test(ServerFlags::ShuttingDown) && result != 0) {  // cut off: still due
        finish();
        return mailed;
      }
      sessions = true;
      // Each refused recipient on its own; a refusal with no reply means the connection failed.
      bool serverFailed = result != 0 && result != AsResult(ResultCode::SmtpRcptTo);
      for (const MailDelivery::Refusal& r : delivery.refused) serverFailed = serverFailed || r.code == 0;
      const bool messageRefused = serverFailed && IsPermanentRefusal(result, delivery);
      if (serverFailed && !messageRefused) {
        Failed(MailFailureText(settings_, result, delivery));
        finish();
        return mailed;
      }
      for (const MailRecipient& r : now) {
        const std::string address = Field(r.address, sizeof r.address);
        const MailDelivery::Refusal* refusal = nullptr;
        for (const MailDelivery::Refusal& x : delivery.refused) {
          if (x.address == address) refusal = &x;
        }
        if (refusal != nullptr && refusal->code >= 400 && refusal->code <= 499) {
          HoldRecipient(address, refusal->reply);
          continue;
        }
        doneWith.insert(address);
        Held& h = held_[address];
        h.backoff = 0;
        h.forGood = refusal != nullptr || messageRefused;
        h.reply = refusal != nullptr ? refusal->reply : messageRefused ? delivery.reply : "";
        if (refusal != nullptr) LogRefusal("<" + address + ">", refusal->reply, p.record);
      }
      if (messageRefused) LogRefusal("the recipients", delivery.reply, p.record);
      if (result == 0) ++mailed;
    }
    bool settled = true;
    for (const MailRecipient& r : owed) settled = settled && doneWith.count(Field(r.address, sizeof r.address)) != 0;
    inOrder = inOrder && settled;
    if (inOrder) {
      Settle(p.record, p.position, linesThen);
      marked = i + 1;
    }
  }
  finish();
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
  } else if (hasList_ && ((backoff_ > 0 && !Waiting()) || (backoff_ == 0 && RecipientRetryDue()))) {
    MailUnsentEvents();
  } else if (ServerFlags::Test(ServerFlags::SupportMailRequested)) {
    const int result = options_.sendSupportMail != nullptr ? options_.sendSupportMail() : SendSupportMail();
    ServerFlags::Clear(ServerFlags::SupportMailRequested);
    RemoveSupportFiles();  // sent or not, the gathered files go
    LogEvent('I', result == 0 ? "Storage Config Record Mail has been send to Norvale Support successfully."
                              : "Failed to Storage Config Record Mail to Norvale Support.");
  } else {
    const long long untilRetry = RetrySeconds() > 0 ? RetryAt() - Now() : 10;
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
