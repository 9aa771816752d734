// Mail delivery against a real SMTP server on loopback, driven through the mail thread's worker with
// a stepped clock: a server that is down when the settings load is tried again until it answers;
// temporary refusals back off from 30 s doubling to 30 min; refusals for good are logged once and
// not retried; unsent events survive a restart while events logged with mail off are never mailed;
// the test mail never waits in the caller, and a silent server holds neither the mail thread nor a
// test mail past the server's stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/server_state.h"
#include "server/events/log/event_log.h"
#include "server/events/mail/mail_hooks.h"
#include "server/events/mail/mail_thread.h"
#include "server/events/mail/tests/mail_worker_fixture.h"
#include "server/events/mail/smtp/mail_change_point.h"
#include "server/events/mail/smtp/mail_status.h"
#include "server/events/mail/smtp/test_mail.h"
#include "server/events/mail/smtp/tests/smtp_test_support.h"
#include "server/events/mail/store/mail_settings_store.h"
#include "server/model/raid_system.h"
#include "tests/support/free_port.h"

namespace zb {

using namespace mail_test;

namespace {

long long g_now = 0;
void StepClock(int seconds) { g_now += seconds; }
long long Now() { return g_now; }

class MailDeliveryTest : public MailWorkerFixture {
 protected:
  void SetUp() override {
    MailWorkerFixture::SetUp();
    if (HasFatalFailure()) return;
    g_now = 5000;
    options_.sleep = StepClock;
    options_.now = Now;
    options_.timeouts.replySeconds = 10;
  }

  static void SetMailOff(bool off) {
    MailSettings s;
    ASSERT_EQ(ReadMailSettings(0, &s), 0);
    s.flags = off ? kMailEventMailOff : 0;
    ASSERT_EQ(WriteMailSettings(0, &s), 0);
    ServerFlags::Set(ServerFlags::MailSettingsChanged);
  }
  // "<mark> <text>" of every line, oldest first.
  static std::vector<std::string> Log() {
    std::vector<std::string> out;
    VisitLoggedEvents([&](int, const EventRecord& e) {
      out.insert(out.begin(), std::string(1, static_cast<char>(e.flags)) + " " + e.text);
      return true;
    });
    return out;
  }
  // The event texts the peer received, in order.
  static std::vector<std::string> Received(const SmtpPeer& peer) {
    std::vector<std::string> out;
    for (const auto& m : peer.Messages()) {
      const std::string data = m["data"];
      const size_t at = data.find("[nvl0]: ");
      const size_t end = data.find("\r\n", at);
      if (at != std::string::npos) out.push_back(data.substr(at + 8, end - at - 8));
    }
    return out;
  }
  // Passes until the worker has no retry due (at most `passes`).
  static void PassUntilSettled(MailWorker& worker, int passes = 20) {
    for (int i = 0; i < passes && worker.RetrySeconds() > 0; ++i) worker.Pass();
  }
  // Starts *peer as a relay that refuses late@x.test with 451 while the file *refusing (made here)
  // exists and, with `gone`, gone@x.test with 550 for good; configures ops@, late@ (and gone@) as
  // recipients of the errors.
  static void StartRelayHoldingLate(SmtpPeer* peer, std::string* refusing, bool gone) {
    *refusing = ProgramFolder().Sub("late-refused");
    ASSERT_TRUE(zb::platform::WriteFileAtomic(*refusing, "", 0600));
    std::vector<std::string> options = {"--refuse-rcpt", "late@x.test", "451", *refusing};
    std::vector<MailRecipient> recipients = {Recipient("ops@x.test", "Ops", kRecipientError),
                                             Recipient("late@x.test", "Late", kRecipientError)};
    if (gone) {
      options.insert(options.end(), {"--refuse-rcpt", "gone@x.test", "550", "-"});
      recipients.push_back(Recipient("gone@x.test", "Gone", kRecipientError));
    }
    ASSERT_TRUE(peer->Start(ProgramFolder(), options));
    Configure(peer->Port(), recipients);
  }
  // "<event> to <recipient>" of every message the relay took, in order.
  static std::vector<std::string> Delivered(const SmtpPeer& peer) {
    std::vector<std::string> out;
    for (const auto& m : peer.Messages()) {
      const std::string data = m["data"];
      const size_t at = data.find("[nvl0]: ");
      const std::string text = data.substr(at + 8, data.find("\r\n", at) - at - 8);
      for (const auto& to : m["rcpt_tos"]) out.push_back(text + " to " + std::string(to));
    }
    return out;
  }
};

// The relay is down when the settings load (as after a power cut) and comes up later: the worker
// keeps its list, shows the failure, and mails the events once the relay answers.
TEST_F(MailDeliveryTest, RelayDownWhenSettingsLoadIsTriedAgainUntilItAnswers) {
  const int port = zb::test::FindFreePort();
  Configure(port, {Recipient("ops@x.test", "Ops", kRecipientError)});
  ServerFlags::Set(ServerFlags::MailSettingsChanged | ServerFlags::EventsToMail);
  MailWorker worker(options_);
  worker.Pass();
  EXPECT_TRUE(worker.HasList());
  const MailStatus down = GetMailStatus();
  EXPECT_TRUE(down.failing);
  EXPECT_EQ(down.lastFailure, "no greeting from 127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(MailStatusLines(down).at(0).rfind("Mail delivery: failing, next try at ", 0), 0u);

  Append('E', "disk failed");
  Append('E', "array critical");
  SmtpPeer peer;
  ASSERT_TRUE(peer.Start(ProgramFolder(), {"--port", std::to_string(port)}));
  PassUntilSettled(worker);
  EXPECT_EQ(worker.RetrySeconds(), 0);
  EXPECT_EQ(Received(peer), (std::vector<std::string>{"disk failed", "array critical"}));
  EXPECT_FALSE(GetMailStatus().failing);
  EXPECT_EQ(MailStatusLines(GetMailStatus()).at(0), "Mail delivery: working");
}

// A relay that refuses for a while: one session per retry, 30 s doubling to 30 min; events that
// arrive meanwhile wait for the retry instead of starting sessions of their own.
TEST_F(MailDeliveryTest, TemporaryRefusalsBackOffAndNewEventsWait) {
  SmtpPeer peer;
  ASSERT_TRUE(peer.Start(ProgramFolder(), {"--reject-rcpt", "*", "--reject-code", "451"}));
  Configure(peer.Port(), {Recipient("ops@x.test", "Ops", kRecipientError)});
  Append('E', "first");
  ServerFlags::Set(ServerFlags::MailSettingsChanged | ServerFlags::EventsToMail);
  MailWorker worker(options_);
  worker.Pass();
  ASSERT_EQ(worker.RetrySeconds(), 30);
  EXPECT_EQ(GetMailStatus().lastFailure, "RCPT TO <ops@x.test> refused: 451 4.3.0 Try again later");
  for (int i = 0; i < 50; ++i) Append('E', "burst " + std::to_string(i));
  worker.Pass();
  EXPECT_EQ(peer.RcptCodes().size(), 1u) << "new events do not cut the back-off short";

  std::vector<int> pauses = {worker.RetrySeconds()};
  long long lastTry = worker.RetryAt() - worker.RetrySeconds();
  for (int pass = 0; pass < 2000 && pauses.size() < 9; ++pass) {
    const int before = worker.RetrySeconds();
    const long long due = worker.RetryAt();
    worker.Pass();
    if (worker.RetryAt() != due) {
      EXPECT_GE(g_now - lastTry, before) << "no retry before its time";
      lastTry = g_now;
      pauses.push_back(worker.RetrySeconds());
    }
  }
  EXPECT_EQ(pauses, (std::vector<int>{30, 60, 120, 240, 480, 960, 1800, 1800, 1800}));
  EXPECT_EQ(peer.RcptCodes().size(), pauses.size()) << "one session per try";
  EXPECT_EQ(Log().front(), "0 first");
}

// Refusals for good are logged once with the server's reply and settle the event; a temporary one
// leaves it due. The notices themselves are never mailed (they would only be refused again).
TEST_F(MailDeliveryTest, RefusalsForGoodAreLoggedOnceAndNotRetried) {
  const struct {
    const char* name;
    const char* rejected;  // the refused recipient ("*": all); empty: the message is refused at its end
    const char* code;
    std::vector<std::string> log;      // after two passes (the second one a retry when one is due)
    std::vector<std::string> received; // "<event> to <recipient>"
    int retry;
  } cases[] = {
      {"the only recipient refused with 550", "*", "550",
       {"1 disk failed", "1 Mail to <ops@x.test> refused for good: 550 5.1.1 No such user here (event: disk failed)",
        "1 next", "0 Mail to <ops@x.test> refused for good: 550 5.1.1 No such user here (event: next)"},
       {},
       0},
      {"one of two recipients refused with 553", "warn@x.test", "553",
       {"1 disk failed", "1 Mail to <warn@x.test> refused for good: 553 5.1.1 No such user here (event: disk failed)",
        "1 next", "0 Mail to <warn@x.test> refused for good: 553 5.1.1 No such user here (event: next)"},
       {"disk failed to ops@x.test", "next to ops@x.test"},
       0},
      {"the only recipient refused with 451", "*", "451", {"0 disk failed", "0 next"}, {}, 60},
      {"the message refused with 554 at its end", "", "554",
       {"1 disk failed", "1 Mail to the recipients refused for good: 554 5.7.1 Message refused (event: disk failed)",
        "1 next", "0 Mail to the recipients refused for good: 554 5.7.1 Message refused (event: next)"},
       {},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(MailSettingsFilePath().c_str());
    DeleteEventLog(0);
    SmtpPeer peer;
    const bool atData = c.rejected[0] == '\0';
    ASSERT_TRUE(peer.Start(ProgramFolder(), atData ? std::vector<std::string>{"--reject-data", c.code}
                                                   : std::vector<std::string>{"--reject-rcpt", c.rejected,
                                                                              "--reject-code", c.code}));
    std::vector<MailRecipient> list = {Recipient("ops@x.test", "Ops", kRecipientError)};
    if (!atData && std::strcmp(c.rejected, "*") != 0) list.push_back(Recipient("warn@x.test", "Warn", kRecipientError));
    Configure(peer.Port(), list);
    Append('E', "disk failed");
    ServerFlags::Set(ServerFlags::MailSettingsChanged | ServerFlags::EventsToMail);
    MailWorker worker(options_);
    worker.Pass();
    Append('E', "next");
    g_now += 30;
    ServerFlags::Set(ServerFlags::EventsToMail);
    worker.Pass();
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(worker.RetrySeconds(), c.retry);
    std::vector<std::string> received;
    for (const auto& m : peer.Messages()) {
      const std::string data = m["data"];
      for (const char* text : {"disk failed", "next", "refused"}) {
        if (data.find(std::string("[nvl0]: ") + text) != std::string::npos) {
          for (const auto& to : m["rcpt_tos"]) received.push_back(std::string(text) + " to " + std::string(to));
        }
      }
    }
    EXPECT_EQ(received, c.received);
  }
}

// Three recipients of the same events: the relay takes one, refuses one with 451 until it takes it
// again, and refuses one for good (550). Each recipient gets every event once, in order; the held
// one is retried alone on its own back-off while the others get new events at once; the refusals
// for good are logged once per event; the status says "failing" while any recipient's last try
// failed, and names the recipient.
TEST_F(MailDeliveryTest, EachRecipientIsTrackedOnItsOwn) {
  SmtpPeer peer;
  std::string refusing;
  ASSERT_NO_FATAL_FAILURE(StartRelayHoldingLate(&peer, &refusing, true));
  const std::string gone = "Mail to <gone@x.test> refused for good: 550 5.1.1 No such user here (event: ";
  Append('E', "disk failed");
  Append('E', "array critical");
  ServerFlags::Set(ServerFlags::MailSettingsChanged | ServerFlags::EventsToMail);
  MailWorker worker(options_);
  worker.Pass();
  EXPECT_EQ(Delivered(peer), (std::vector<std::string>{"disk failed to ops@x.test", "array critical to ops@x.test"}));
  EXPECT_EQ(worker.RetrySeconds(), kMailFirstRetrySeconds);
  EXPECT_EQ(Log(), (std::vector<std::string>{"0 disk failed", "0 array critical", "0 " + gone + "disk failed)",
                                             "0 " + gone + "array critical)"}))
      << "held for late@: nothing is marked yet";
  std::vector<std::string> lines = MailStatusLines(GetMailStatus());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Mail delivery: failing for 2 recipients");
  EXPECT_EQ(lines[1].rfind("Recipient <late@x.test>: 451 4.3.0 Try again later, next try at ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "Recipient <gone@x.test>: 550 5.1.1 No such user here, refused for good");

  // A new event during late@'s back-off goes to the others at once; late@ waits.
  Append('E', "third");
  ServerFlags::Set(ServerFlags::EventsToMail);
  worker.Pass();
  EXPECT_EQ(Delivered(peer).back(), "third to ops@x.test");
  // The retry, still refused: that recipient alone, the back-off doubles.
  const size_t before = peer.Rcpts().size();
  g_now = worker.RetryAt();
  worker.Pass();
  const std::vector<std::string> rcpts = peer.Rcpts();
  EXPECT_EQ(std::vector<std::string>(rcpts.begin() + static_cast<long>(before), rcpts.end()),
            (std::vector<std::string>{"late@x.test 451"}));
  EXPECT_EQ(worker.RetrySeconds(), 2 * kMailFirstRetrySeconds);

  // The relay takes late@ again: it gets what it missed, in order, and the events are marked.
  ASSERT_EQ(::unlink(refusing.c_str()), 0);
  g_now = worker.RetryAt();
  worker.Pass();
  EXPECT_EQ(worker.RetrySeconds(), 0);
  EXPECT_EQ(Delivered(peer), (std::vector<std::string>{"disk failed to ops@x.test", "array critical to ops@x.test",
                                                   "third to ops@x.test", "disk failed to late@x.test",
                                                   "array critical to late@x.test", "third to late@x.test"}));
  EXPECT_EQ(Log(), (std::vector<std::string>{"1 disk failed", "1 array critical", "1 " + gone + "disk failed)",
                                             "1 " + gone + "array critical)", "1 third", "1 " + gone + "third)"}));
  lines = MailStatusLines(GetMailStatus());
  EXPECT_EQ(lines.at(0), "Mail delivery: failing for 1 recipient") << "gone@'s last try failed";
  EXPECT_EQ(lines.at(1), "Recipient <gone@x.test>: 550 5.1.1 No such user here, refused for good");
  // Nothing more is sent on later passes.
  ServerFlags::Set(ServerFlags::EventsToMail);
  worker.Pass();
  EXPECT_EQ(Delivered(peer).size(), 6u);
}

// A restart while one recipient of two is held by a 451: the recipient that took the events
// before the stop does not get them again, the held one gets each once, and a refusal for good
// already logged is not logged again for the same event.
TEST_F(MailDeliveryTest, RestartWhileARecipientIsHeldSendsNothingTwice) {
  SmtpPeer peer;
  std::string refusing;
  ASSERT_NO_FATAL_FAILURE(StartRelayHoldingLate(&peer, &refusing, true));
  Append('E', "disk failed");
  {
    MailWorker first(options_);
    ServerFlags::Set(ServerFlags::MailSettingsChanged | ServerFlags::EventsToMail);
    first.Pass();
    ASSERT_EQ(Delivered(peer), (std::vector<std::string>{"disk failed to ops@x.test"}));
    SettleMailLogAtShutdown();
  }
  ASSERT_EQ(::unlink(refusing.c_str()), 0);  // the relay takes late@ from now on
  MailWorker second(options_);
  ServerFlags::Set(ServerFlags::MailSettingsChanged | ServerFlags::EventsToMail);
  second.Pass();
  PassUntilSettled(second);
  EXPECT_EQ(Delivered(peer), (std::vector<std::string>{"disk failed to ops@x.test", "disk failed to late@x.test"}));
  size_t refusals = 0;
  for (const std::string& line : Log()) refusals += line.find("<gone@x.test> refused for good") != std::string::npos;
  EXPECT_EQ(refusals, 1u) << "the refusal of gone@ for \"disk failed\" is logged once";
}

// The settings page shows the mail status and its poll redraws it when the change number moves:
// a recipient that turns failing (451, nothing logged) and working again moves the number.
TEST_F(MailDeliveryTest, RecipientStatusChangesMoveThePageChangeNumber) {
  SmtpPeer peer;
  std::string refusing;
  ASSERT_NO_FATAL_FAILURE(StartRelayHoldingLate(&peer, &refusing, false));
  Append('E', "disk failed");
  MailWorker worker(options_);
  const uint64_t before = PageChangeNumber();
  ServerFlags::Set(ServerFlags::MailSettingsChanged | ServerFlags::EventsToMail);
  worker.Pass();
  ASSERT_EQ(MailStatusLines(GetMailStatus()).at(0), "Mail delivery: failing for 1 recipient");
  EXPECT_NE(PageChangeNumber(), before) << "the settings page drawn before still says the old status";
  ASSERT_EQ(::unlink(refusing.c_str()), 0);
  const uint64_t failing = PageChangeNumber();
  g_now = worker.RetryAt();
  worker.Pass();
  ASSERT_EQ(MailStatusLines(GetMailStatus()).at(0), "Mail delivery: working");
  EXPECT_NE(PageChangeNumber(), failing) << "the settings page drawn while failing keeps saying failing";
}

// Events due and unsent when the server stops are mailed after the restart, once; events logged
// while mail was off are not mailed when it is switched on (at a restart or during a run), and a
// recipient change while mail works leaves the unsent events due.
TEST_F(MailDeliveryTest, UnsentEventsSurviveARestartAndOffEventsStayUnmailed) {
  enum class Step { RefusingAtStop, OffAtStop, SwitchedOnInRun, RecipientAddedWhileRefusing };
  const struct {
    const char* name;
    Step step;
    std::vector<std::string> received;
  } cases[] = {
      {"relay refusing at the stop", Step::RefusingAtStop, {"e200", "e201", "e202", "after"}},
      {"mail off at the stop", Step::OffAtStop, {"after"}},
      {"mail switched on during the run", Step::SwitchedOnInRun, {"between", "after"}},
      {"recipient added while the relay refuses", Step::RecipientAddedWhileRefusing, {"e200", "e201", "e202", "after"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(MailSettingsFilePath().c_str());
    DeleteEventLog(0);
    const std::string refusing = ProgramFolder().Sub("refusing");
    ASSERT_TRUE(zb::platform::WriteFileAtomic(refusing, "", 0600));
    SmtpPeer peer;
    ASSERT_TRUE(peer.Start(ProgramFolder(), {"--reject-rcpt", "*", "--reject-code", "451", "--reject-while", refusing}));
    const bool off = c.step == Step::OffAtStop || c.step == Step::SwitchedOnInRun;
    Configure(peer.Port(), {Recipient("ops@x.test", "Ops", kRecipientError)}, off ? kMailEventMailOff : 0);
    Append('I', "mailed before");
    ASSERT_EQ(MarkEventMailed(0, '1'), 0);
    {
      MailWorker first(options_);
      ServerFlags::Set(ServerFlags::MailSettingsChanged | ServerFlags::EventsToMail);
      first.Pass();
      for (const char* text : {"e200", "e201", "e202"}) Append('E', text);
      ServerFlags::Set(ServerFlags::EventsToMail);
      first.Pass();
      ASSERT_EQ(::unlink(refusing.c_str()), 0);  // the relay takes mail from now on
      if (c.step == Step::SwitchedOnInRun) {
        // The change is stored (and its point in the log noted, as the command and the page do);
        // an event that comes before the thread reloads is already due.
        SetMailOff(false);
        NoteMailChangePoint();
        Append('E', "between");
        first.Pass();
        Append('E', "after");
        PassUntilSettled(first);
        ServerFlags::Set(ServerFlags::EventsToMail);
        first.Pass();
        EXPECT_EQ(Received(peer), c.received);
        continue;
      }
      if (c.step == Step::RecipientAddedWhileRefusing) {
        RegisterMailHooks();
        MailRecipient other = Recipient("other@x.test", "Other", kRecipientInformation);
        ASSERT_EQ(RaidSystem::GetInstance()->ChangeMailRecipient(&other, 0), 0);
        first.Pass();
        Append('E', "after");
        g_now += kMailFirstRetrySeconds;
        ServerFlags::Set(ServerFlags::EventsToMail);
        first.Pass();
        PassUntilSettled(first);
        EXPECT_EQ(Received(peer), c.received);
        continue;
      }
      SettleMailLogAtShutdown();
    }
    if (off) SetMailOff(false);
    MailWorker second(options_);
    ServerFlags::Set(ServerFlags::MailSettingsChanged | ServerFlags::EventsToMail);
    Append('E', "after");
    second.Pass();
    ServerFlags::Set(ServerFlags::EventsToMail);
    second.Pass();
    EXPECT_EQ(Received(peer), c.received);
  }
}

// A relay that accepts and never answers: the test mail returns at once and reports "sending";
// a second one is refused while it runs; the server's stop ends both the test mail and a pass of
// the mail thread that waits on the relay, whatever their time-outs.
TEST_F(MailDeliveryTest, SilentRelayHoldsNoCallerAndNoStop) {
  SmtpPeer peer;
  ASSERT_TRUE(peer.StartSilent(ProgramFolder()));
  Configure(peer.Port(), {Recipient("ops@x.test", "Ops", kRecipientError)});
  MailRecipient r = Recipient("ops@x.test", "Ops", kRecipientError);
  ASSERT_EQ(StartTestMail(0, &r), 0);
  EXPECT_TRUE(GetMailStatus().testSending);
  EXPECT_EQ(StartTestMail(0, &r), 1) << "one test mail at a time";
  EXPECT_EQ(MailStatusLines(GetMailStatus()).back(), "Last test mail: sending ...");

  Append('E', "waits on the relay");
  options_.timeouts.connectSeconds = 600;
  options_.timeouts.replySeconds = 600;
  options_.sleep = nullptr;
  MailWorker worker(options_);
  ServerFlags::Set(ServerFlags::EventsToMail);
  auto pass = std::async(std::launch::async, [&] {
    // The settings load's probe meets the silent relay too.
    ServerFlags::Set(ServerFlags::MailSettingsChanged);
    worker.Pass();
  });
  for (int i = 0; i < 2000 && peer.Connections() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(peer.Connections(), 2);
  ServerFlags::Set(ServerFlags::ShuttingDown);
  ASSERT_EQ(pass.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the stop must not wait on the relay";
  for (int i = 0; i < 2000 && GetMailStatus().testSending; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const MailStatus s = GetMailStatus();
  EXPECT_FALSE(s.testSending);
  EXPECT_EQ(s.testResult, "Test mail to ops@x.test failed: no answer from 127.0.0.1:" + std::to_string(peer.Port()) +
                              " at greeting");
  const auto log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "0 waits on the relay"), log.end()) << "cut off by the stop: still due";
}

}  // namespace

}  // namespace zb
