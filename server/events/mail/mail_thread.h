// The mail thread: mails the events of the log that are due, one SMTP session per event, oldest
// first, and marks each settled event ('1' in the log's mailed column); it also sends the support
// mail on ServerFlags::SupportMailRequested.
//
// Which events are due: the unmarked lines newer than the newest marked one. The thread keeps that
// rule true by settling events in log order: an event is marked when the server took its mail, when
// no recipient wants its type, when the server refused it for good (a 5xx reply to every recipient
// or to the message: the refusal is logged once as an error event with the server's reply), and
// when it is one of the mail system's own notices (test_mail.h). A temporary failure (a 4xx reply,
// no connection, no answer) stops the pass: the event and all newer ones stay due and are tried
// again after a back-off of 30 seconds that doubles up to 30 minutes (a settings change tries at
// once); new events during the back-off wait for it. So unsent events also survive a restart:
// the shutdown marks the newest line only while event mail is off (SettleMailLogAtShutdown).
//
// Event mail is "off" while it is switched off in the settings, the settings cannot be read or no
// recipient is stored. Events logged while it is off are never due: when it is switched on again
// during a run, the newest line is marked first. An unreachable server is no reason to be off: the
// list stays loaded, the failure is shown (mail_status.h) and the server is tried again.
//
// MailWorker holds the thread's own state and does one pass of the loop at a time, so tests drive
// it directly with their own sleeper and clock. MailThread runs a worker until
// ServerFlags::ShuttingDown. Only the mail thread uses a worker; it is not shared between threads.
#pragma once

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
  // The current back-off in seconds (0: none) and when (on the worker's clock) the retry is due.
  int RetrySeconds() const { return backoff_; }
  long long RetryAt() const { return retryAt_; }

 private:
  void Sleep(int seconds);
  long long Now() const;
  bool Waiting() const { return backoff_ > 0 && Now() < retryAt_; }
  // Probes the server; on failure notes it and starts or doubles the back-off. True when it greeted.
  bool Probe();
  void Failed(const std::string& what);
  void Working();
  // Settles the event at `position` (read while the log had `linesThen` lines).
  void Settle(const EventRecord& event, int position, int linesThen);

  MailWorkerOptions options_;
  MailSettings settings_{};
  std::vector<MailRecipient> list_;
  bool hasList_ = false;
  bool loaded_ = false;   // a reload happened in this run
  int backoff_ = 0;
  long long retryAt_ = 0;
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
