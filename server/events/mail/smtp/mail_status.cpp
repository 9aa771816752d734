#include "server/events/mail/smtp/mail_status.h"

#include "platform/local_time.h"
#include "platform/mutex.h"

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

}  // namespace

MailStatus GetMailStatus() {
  zb::MutexLock lock(State().mutex);
  return State().status;
}

void NoteMailFailure(const std::string& what, std::time_t nextTry) {
  zb::MutexLock lock(State().mutex);
  MailStatus& s = State().status;
  s.known = true;
  s.off = false;
  s.failing = true;
  s.lastFailure = what;
  s.lastFailureTime = std::time(nullptr);
  s.nextTry = nextTry;
}

void NoteMailWorking() {
  zb::MutexLock lock(State().mutex);
  State().status.known = true;
  State().status.off = false;
  State().status.failing = false;
  State().status.nextTry = 0;
}

void NoteRecipientFailures(const std::vector<RecipientFailure>& failures) {
  zb::MutexLock lock(State().mutex);
  MailStatus& s = State().status;
  for (const RecipientFailure& f : failures) {
    bool seen = false;
    for (const RecipientFailure& old : s.recipients) seen = seen || (old.address == f.address && old.reply == f.reply);
    if (!seen) {
      s.lastFailure = "RCPT TO <" + f.address + "> refused: " + f.reply;
      s.lastFailureTime = std::time(nullptr);
    }
  }
  s.recipients = failures;
}

void NoteMailOff() {
  zb::MutexLock lock(State().mutex);
  State().status.known = true;
  State().status.off = true;
  State().status.recipients.clear();
  State().status.failing = false;
  State().status.nextTry = 0;
}

bool BeginTestMail() {
  zb::MutexLock lock(State().mutex);
  if (State().status.testSending) return false;
  State().status.testSending = true;
  return true;
}

void EndTestMail(const std::string& result) {
  zb::MutexLock lock(State().mutex);
  MailStatus& s = State().status;
  s.testSending = false;
  s.testResult = result;
  s.testTime = std::time(nullptr);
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
