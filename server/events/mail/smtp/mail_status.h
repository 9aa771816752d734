// The state of mail delivery that the administrator sees (`mail server`, the settings page): whether
// event mail is failing, the last failure and when, when the next try is due, the recipients whose
// last try failed, and the last test mail's result. The mail thread and the test mail write it; commands and pages read copies.
//
// Process-wide, guarded by its own mutex; any thread may call any function. Times are wall-clock
// times (for display only: the mail thread's retry timing runs on its own monotonic clock).
// A change that changes the status text (MailStatusLines) moves the page change number.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace zb {

// A recipient whose last try failed while the server itself worked.
struct RecipientFailure {
  std::string address;
  std::string reply;             // the server's reply to that recipient
  std::time_t nextTry = 0;       // when it is tried again; 0: refused for good (not retried)
};

struct MailStatus {
  bool known = false;            // the mail thread has loaded the settings at least once
  bool off = false;              // event mail is switched off, or has no recipient
  bool failing = false;          // the last attempt to reach the server failed; a retry is due at nextTry
  std::vector<RecipientFailure> recipients;  // recipients whose last try failed, in list order
  std::string lastFailure;       // what the last failed attempt met; empty when none failed yet
  std::time_t lastFailureTime = 0;
  std::time_t nextTry = 0;
  bool testSending = false;      // a test mail is on its way
  std::string testResult;        // the last test mail's result; empty when none ended yet
  std::time_t testTime = 0;      // when that result came
};

MailStatus GetMailStatus();

// Event mail failed with `what`; the next try is due at `nextTry`.
void NoteMailFailure(const std::string& what, std::time_t nextTry);
// Event mail works again (the last failure stays shown).
void NoteMailWorking();
// The recipients whose last try failed (empty: none); a failure is also noted as the last one.
void NoteRecipientFailures(const std::vector<RecipientFailure>& failures);
// Event mail is switched off or has no recipient: nothing is mailed, nothing fails.
void NoteMailOff();

// Marks a test mail as on its way: false (nothing changed) when one is on its way already.
bool BeginTestMail();
// Ends the test mail on its way with its result text.
void EndTestMail(const std::string& result);

// The status as display lines: "Mail delivery: ..." (not tried yet, working, off, or failing: with
// the next try when the server failed, or "for N recipient(s)"), a line "Recipient <address>: ..."
// for each failing recipient, then "Last failure: <date time> <what>" and "Last test mail: ..."
// where there is something to show.
std::vector<std::string> MailStatusLines(const MailStatus& status);

// "%m/%d/%Y %H:%M:%S" in local time, as the event log shows times.
std::string MailStatusTime(std::time_t when);

}  // namespace zb
