// The mail thread: mails the events of the log that are due, oldest first, one SMTP session per event
// to the recipients that still need it, and marks each settled event ('1' in the log's mailed
// column); it also sends the support mail on ServerFlags::SupportMailRequested.
//
// Which events are due: the unmarked lines newer than the newest marked one. The thread keeps that
// rule true by marking events in log order, each once it is settled: every recipient whose type
// mask selects it took it or refused it for good, or it is one of the mail system's own notices
// (test_mail.h). A refusal for good (a 5xx reply to a recipient, or to the message) is logged once
// as an error event with the server's reply.
//
// Each recipient is tracked on its own: a temporary refusal of one recipient (a 4xx reply to its
// RCPT TO) holds that recipient alone. It is tried again, with the events it still needs and in
// their order, after a back-off of 30 seconds that doubles up to 30 minutes; the other recipients
// get the events meanwhile, and the events stay unmarked (due) until the held recipient took them,
// so a restart still delivers them. Who took which due event is kept in a small file next to the
// event log ("<log name without .log>.maildone", written atomically at the end of each pass and read
// when the worker starts), so a restart sends nothing twice; should that file be lost, a recipient
// may get an event twice, none misses one. A failure of the server itself (no connection, no answer,
// a 4xx reply to the greeting, hello, sender or message) stops the pass with the same back-off for
// all. A settings change tries at once. So unsent events also survive a restart: the shutdown marks
// the newest line only while event mail is off (SettleMailLogAtShutdown).
//
// Event mail is "off" while it is switched off in the settings, the settings cannot be read or no
// recipient is stored. Events logged while it is off are never due: when it is switched on again
// during a run, the newest line is marked first. An unreachable server is no reason to be off: the
// list stays loaded, the failure is shown (mail_status.h: "failing" also while any recipient's last
// try failed) and the server is tried again.
//
// MailWorker holds the thread's own state and does one pass of the loop at a time, so tests drive
// it directly with their own sleeper and clock. MailThread runs a worker until
// ServerFlags::ShuttingDown. Only the mail thread uses a worker; it is not shared between threads.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "server/events/log/event_record.h"
#include "server/events/mail/smtp/smtp_connection.h"
#include "server/events/mail/store/mail_records.h"

namespace zb {

// The first pause after a temporary failure, and the longest one.
inline constexpr int kMailFirstRetrySeconds = 30;
inline constexpr int kMailLongestRetrySeconds = 30 * 60;

struct MailWorkerOptions {
  // Sleeps for the given seconds; the default sleeps in short steps and returns early once
  // ServerFlags::ShuttingDown or ServerFlags::MailSettingsChanged is set.
  void (*sleep)(int seconds) = nullptr;
  // Seconds of a monotonic clock that decides when a retry is due (null: the steady clock).
  long long (*now)() = nullptr;
  SmtpTimeouts timeouts;
  // Sends the support mail (null: SendSupportMail).
  int (*sendSupportMail)() = nullptr;
};

class MailWorker {
 public:
  explicit MailWorker(const MailWorkerOptions& options = {});

  // One pass of the thread's loop (what the loop does between two checks of ShuttingDown).
  void Pass();

  // Reloads the settings and the recipient list (as on ServerFlags::MailSettingsChanged) and probes
  // the server. True when mailing can go on now; false when event mail is off (see above) or the
  // server did not greet (then a retry is due after the back-off).
  bool Reload();

  // Mails the due events, oldest first, as described above; a temporary failure ends the pass and
  // starts or doubles the back-off. The number of events mailed.
  int MailUnsentEvents();

  bool HasList() const { return hasList_; }
  const std::vector<MailRecipient>& Recipients() const { return list_; }
  // The back-off in seconds of the next retry (0: none due), of the server or of a held recipient,
  // and when (on the worker's clock) it is due.
  int RetrySeconds() const;
  long long RetryAt() const;

 private:
  // A recipient's own state, by address.
  struct Held {
    int backoff = 0;           // its back-off after a temporary refusal (0: not held)
    long long retryAt = 0;
    std::string reply;         // the reply of its last try when that failed; empty when it worked
    bool forGood = false;      // that failure was a refusal for good
  };
  void Sleep(int seconds);
  long long Now() const;
  bool Waiting() const { return backoff_ > 0 && Now() < retryAt_; }
  bool RecipientWaiting(const std::string& address) const;
  bool RecipientRetryDue() const;
  void HoldRecipient(const std::string& address, const std::string& reply);
  void PublishRecipients() const;
  // Probes the server; on failure notes it and starts or doubles the back-off. True when it greeted.
  bool Probe();
  void Failed(const std::string& what);
  void Working();
  // Settles the event at `position` (read while the log had `linesThen` lines).
  void Settle(const EventRecord& event, int position, int linesThen);
  // Writes done_ to its file when it changed since the last write.
  void SaveDone();

  MailWorkerOptions options_;
  MailSettings settings_{};
  std::vector<MailRecipient> list_;
  bool hasList_ = false;
  bool loaded_ = false;   // a reload happened in this run
  int backoff_ = 0;
  long long retryAt_ = 0;
  std::map<std::string, Held> held_;
  // For each due event not yet marked, by its identity and then its place among the due events of
  // that identity: the addresses done with it (took it or refused it for good).
  std::map<std::string, std::vector<std::set<std::string>>> done_;
  std::string savedDone_;  // the file's text as last written or read
};

// The thread routine: runs a MailWorker with the default options until ShuttingDown; 0.
int MailThread(void* unused);

// Starts the mail thread and keeps its handle in ServerState.mailThread. 0, or -1 when the thread
// could not be started.
int StartMailThread();

// The shutdown's mark: the newest line of the log counts as mailed, so that the next start does not
// mail old events, unless event mail was on (or not yet loaded) in this run: then the unsent events
// stay due for the next start. Called by the shutdown before it stops the threads.
void SettleMailLogAtShutdown();

// Marks the event `sent` (read at position `position` while the log had `linesThen` lines) as
// mailed, finding it by its identity (type, controller, time, text, still unmailed) in case events
// were appended or the log was trimmed since. 0 when marked; -1 when it is no longer in the log.
int MarkMailedByIdentity(const EventRecord& sent, int position, int linesThen);

}  // namespace zb
