// The mail thread: waits for ServerFlags::EventsToMail, then mails every event of the log that is
// newer than the newest one already mailed (one SMTP session per event) and marks each mailed event
// by its identity; it also sends the support mail on ServerFlags::SupportMailRequested. An event
// whose mail failed stays unmarked and is tried again every 30 seconds until it is sent, also when
// newer events went out meanwhile: the worker remembers where its last pass stopped and looks back
// that far (past mailed lines, at most 256 lines back from the newest).
//
// MailWorker holds the thread's own state (a copy of the settings and the recipient list) and does
// one pass of the loop at a time, so tests and the benchmark can drive it directly with their own
// sleeper. MailThread runs a worker until ServerFlags::ShuttingDown. Only the mail thread uses a
// worker; the worker is not shared between threads.
#pragma once

#include <string>
#include <vector>

#include "server/events/log/event_record.h"
#include "server/events/mail/smtp/smtp_connection.h"
#include "server/events/mail/store/mail_records.h"

struct MailWorkerOptions {
  // Sleeps for the given seconds; the default sleeps in short steps and returns early once
  // ServerFlags::ShuttingDown is set.
  void (*sleep)(int seconds) = nullptr;
  SmtpTimeouts timeouts;
  // Sends the support mail (null: SendSupportMail).
  int (*sendSupportMail)() = nullptr;
};

class MailWorker {
 public:
  explicit MailWorker(const MailWorkerOptions& options = {});

  // One pass of the thread's loop (what the loop does between two checks of ShuttingDown).
  void Pass();

  // Reloads the settings and the recipient list (as on ServerFlags::MailSettingsChanged). True when
  // mailing can go on; false when it stays suspended (settings unreadable, event mail off, server
  // not answering, no recipient).
  bool Reload();

  // Mails the unsent events, newest first, with the current list; each event that the server took
  // is marked as mailed. The unsent events are the unmailed lines back to where the look-back ends:
  // the line the last pass stopped at when that pass left a failed event, else the newest mailed
  // line (the first pass: the newest mailed line of the log); past mailed lines the look-back ends
  // at the latest 256 lines from the newest. The number of events mailed.
  int MailUnsentEvents();

  bool HasList() const { return hasList_; }
  const std::vector<MailRecipient>& Recipients() const { return list_; }

 private:
  void Sleep(int seconds);

  // Where the next pass's look-back ends: at the newest mailed line, at the line markEvent_ (found
  // by its identity), or at the log's start (the look-back's bound still applies).
  enum class LookBack { NewestMailed, Event, LogStart };

  MailWorkerOptions options_;
  LookBack mark_ = LookBack::NewestMailed;
  EventRecord markEvent_{};
  MailSettings settings_{};
  std::vector<MailRecipient> list_;
  bool hasList_ = false;
};

// The thread routine: runs a MailWorker with the default options until ShuttingDown; 0.
int MailThread(void* unused);

// Starts the mail thread and keeps its handle in ServerState.mailThread. 0, or -1 when the thread
// could not be started.
int StartMailThread();

// Marks the event `sent` (read at position `position` while the log had `linesThen` lines) as
// mailed, finding it by its identity (type, controller, time, text, still unmailed) in case events
// were appended or the log was trimmed since. 0 when marked; -1 when it is no longer in the log.
int MarkMailedByIdentity(const EventRecord& sent, int position, int linesThen);
