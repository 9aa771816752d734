/*
 * Keeps one process-wide record of how mail delivery is going and turns it into display lines. The
 * writing functions pass a small lambda to Update, which runs it under the mutex and compares the
 * display lines before and after, so the page change number moves only for a visible change.
 * Readers take a copy under the same mutex. BeginTestMail and EndTestMail form a pair: a second
 * begin is turned down until the first has been ended.
 */
#include "server/events/mail/smtp/mail_status.h"

#include "platform/local_time.h"
#include "platform/mutex.h"
#include "server/core/runtime/server_state.h"

namespace zb {

namespace {

struct Shared {
  zb::Mutex mutex;
  MailStatus status GUARDED_BY(mutex);
};

// Never destroyed: a test mail still on its way may note its result while the process ends.
Shared& State() {
  static Shared* shared = new Shared;
  return *shared;
}

// Every change of the status goes through here: when the text the settings page and `mail server`
// show changes with it, the page change number moves, so an open page redraws with it.
template <typename Change>
void Update(Change change) {
  zb::MutexLock lock(State().mutex);
  MailStatus& s = State().status;
  // MailStatusLines runs here with the mutex held, so it must not lock it itself. Comparing text
  // rather than fields means that setting a field which is not displayed counts as no change.
  const std::vector<std::string> before = MailStatusLines(s);
  change(s);
  if (MailStatusLines(s) != before) NotePageChange();
}

}  // namespace

MailStatus GetMailStatus() {
  zb::MutexLock lock(State().mutex);
  return State().status;
}

void NoteMailFailure(const std::string& what, std::time_t nextTry) {
  Update([&](MailStatus& s) {
    s.known = true;
    s.off = false;
    s.failing = true;
    s.lastFailure = what;
    s.lastFailureTime = std::time(nullptr);
    s.nextTry = nextTry;
  });
}

void NoteMailWorking() {
  Update([](MailStatus& s) {
    s.known = true;
    s.off = false;
    s.failing = false;
    s.nextTry = 0;
  });
}

void NoteRecipientFailures(const std::vector<RecipientFailure>& failures) {
  Update([&](MailStatus& s) {
    for (const RecipientFailure& f : failures) {
      bool seen = false;
      // A failure is known when both address and reply match the previous list, so a repeated
      // refusal leaves the last failure and its time alone, while a changed reply from the same
      // address is noted anew. Of several new ones, the last in the list stays.
      for (const RecipientFailure& old : s.recipients) seen = seen || (old.address == f.address && old.reply == f.reply);
      if (!seen) {
        s.lastFailure = "RCPT TO <" + f.address + "> refused: " + f.reply;
        s.lastFailureTime = std::time(nullptr);
      }
    }
    s.recipients = failures;
  });
}

void NoteMailOff() {
  Update([](MailStatus& s) {
    s.known = true;
    s.off = true;
    s.recipients.clear();
    s.failing = false;
    s.nextTry = 0;
  });
}

bool BeginTestMail() {
  bool begun = false;
  Update([&](MailStatus& s) {
    // Leaves only the lambda; `begun` stays false and tells the caller that another test is under
    // way.
    if (s.testSending) return;
    s.testSending = true;
    begun = true;
  });
  return begun;
}

void EndTestMail(const std::string& result) {
  Update([&](MailStatus& s) {
    s.testSending = false;
    s.testResult = result;
    s.testTime = std::time(nullptr);
  });
}

std::string MailStatusTime(std::time_t when) {
  std::tm tm{};
  zb::platform::LocalTime(when, &tm);
  return zb::platform::FormatTime("%m/%d/%Y %H:%M:%S", tm);
}

std::vector<std::string> MailStatusLines(const MailStatus& s) {
  std::vector<std::string> lines;
  if (!s.known) {
    lines.push_back("Mail delivery: not tried yet");
  } else if (s.failing) {
    // A server failure takes precedence over the recipient count in this first line; the recipient
    // lines below still follow.
    lines.push_back("Mail delivery: failing, next try at " + MailStatusTime(s.nextTry));
  } else if (!s.off && !s.recipients.empty()) {
    lines.push_back("Mail delivery: failing for " + std::to_string(s.recipients.size()) +
                    (s.recipients.size() == 1 ? " recipient" : " recipients"));
  } else {
    lines.push_back(s.off ? "Mail delivery: off (event mail switched off or no recipient)" : "Mail delivery: working");
  }
  if (!s.off) {
    for (const RecipientFailure& r : s.recipients) {
      lines.push_back("Recipient <" + r.address + ">: " + r.reply +
                      (r.nextTry != 0 ? ", next try at " + MailStatusTime(r.nextTry) : ", refused for good"));
    }
  }
  if (!s.lastFailure.empty()) lines.push_back("Last failure: " + MailStatusTime(s.lastFailureTime) + " " + s.lastFailure);
  if (s.testSending) {
    lines.push_back("Last test mail: sending ...");
  } else if (!s.testResult.empty()) {
    lines.push_back("Last test mail: " + MailStatusTime(s.testTime) + " " + s.testResult);
  }
  return lines;
}

}  // namespace zb
