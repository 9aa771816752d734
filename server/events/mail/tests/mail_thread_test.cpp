// The mail thread's passes against a real SMTP server: unsent events mailed and marked by their
// identity, masks, the driver-name prefix, retries, suspension, the support mail and the forwarders
// of the storage model.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/result_code.h"
#include "server/core/runtime/server_state.h"
#include "server/events/log/event_log.h"
#include "server/events/mail/mail_hooks.h"
#include "server/events/mail/mail_thread.h"
#include "server/events/mail/smtp/mail_status.h"
#include "server/events/mail/smtp/tests/smtp_test_support.h"
#include "server/events/mail/store/mail_settings_store.h"
#include "server/events/mail/support_mail.h"
#include "server/events/mail/tests/mail_worker_fixture.h"
#include "server/model/raid_system.h"
#include "tests/support/free_port.h"

namespace zb {

using namespace mail_test;

namespace {

// Shared by every test in the file, so SetUp empties it. Tests compare the whole vector, which
// checks the number, length and order of the worker's waits.
std::vector<int> g_sleeps;
// Fake time in seconds. It changes only when RecordSleep adds a wait or SetUp puts it back to
// 1000, so a 10-second wait costs no real time.
long long g_now = 0;
// The worker's sleeps are recorded and move its clock on.
void RecordSleep(int seconds) {
  g_sleeps.push_back(seconds);
  g_now += seconds;
}
long long Now() { return g_now; }

class MailThreadTest : public MailWorkerFixture {
 protected:
  void SetUp() override {
    MailWorkerFixture::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so this check keeps the
    // rest from running on a half-built fixture.
    if (HasFatalFailure()) return;
    g_sleeps.clear();
    g_now = 1000;
    options_.sleep = RecordSleep;
    options_.now = Now;
    options_.timeouts.replySeconds = 5;
  }

  // Reads event n counted from the newest (0) and joins its mark and its text, so one comparison
  // checks both: a mailed event "second" gives "1 second", an unmailed one "0 second". An index
  // that cannot be read gives "none".
  static std::string Mailed(int n) {
    EventRecord e;
    std::memset(&e, 0, sizeof e);
    if (ReadEvent(0, &e, n) != 0) return "none";
    return std::string(1, static_cast<char>(e.flags)) + " " + e.text;
  }
};

TEST_F(MailThreadTest, UnsentEventsAreMailedAndMarked) {
  SmtpPeer peer;
  ASSERT_TRUE(peer.Start(ProgramFolder(), {}));
  Configure(peer.Port(), {Recipient("ops@x.test", "Ops", kRecipientError | kRecipientWarning | kRecipientInformation)});
  Append('I', "old event");
  // This event already carries the mark '1', so only the two events after it are due. The peer's
  // count of two messages shows that the marked one was left out.
  ASSERT_EQ(MarkEventMailed(0, '1'), 0);
  Append('W', "first");
  Append('E', "second");
  ServerFlags::Set(ServerFlags::MailSettingsChanged | ServerFlags::EventsToMail);
  MailWorker worker(options_);
  worker.Pass();
  EXPECT_FALSE(ServerFlags::Test(ServerFlags::EventsToMail | ServerFlags::MailSettingsChanged));
  // One wait of 2 seconds is all a pass with a working list takes; a pass that ends up without a
  // list also waits 10.
  EXPECT_EQ(g_sleeps, std::vector<int>({2}));
  const auto messages = peer.Messages();
  ASSERT_EQ(messages.size(), 2u);
  // Oldest first.
  EXPECT_NE(std::string(messages[0]["data"]).find("[nvl0]: first\r\n"), std::string::npos);
  EXPECT_NE(std::string(messages[1]["data"]).find("[nvl0]: second\r\n"), std::string::npos);
  EXPECT_EQ(Mailed(0), "1 second");
  EXPECT_EQ(Mailed(1), "1 first");
  // Nothing new: a further pass mails nothing.
  ServerFlags::Set(ServerFlags::EventsToMail);
  worker.Pass();
  EXPECT_EQ(peer.Messages().size(), 2u);
}

TEST_F(MailThreadTest, MasksThatSelectNothingStillMarkTheEvent) {
  // The first settings name a port where no server listens. The write below puts the peer's port
  // in their place before Reload runs, and the two recipients added here are the ones whose masks
  // are tested.
  Configure(zb::test::FindFreePort(),
            {Recipient("i@x.test", "I", kRecipientInformation), Recipient("e@x.test", "E", kRecipientError)});
  Append('W', "a warning nobody wants");
  MailWorker worker(options_);
  // The probe needs a server: load the list by hand from a peer, then point nowhere.
  SmtpPeer peer;
  ASSERT_TRUE(peer.Start(ProgramFolder(), {}));
  MailSettings s = Settings("127.0.0.1", peer.Port());
  ASSERT_EQ(WriteMailSettings(0, &s), 0);
  ASSERT_TRUE(worker.Reload());
  // The warning matches neither the information mask nor the error mask. It still counts as one
  // handled event and gets its mark, though no message reaches the peer; unmarked, it would stay
  // due on later passes.
  EXPECT_EQ(worker.MailUnsentEvents(), 1);
  EXPECT_EQ(Mailed(0), "1 a warning nobody wants");
  EXPECT_TRUE(peer.Messages().empty());
}

TEST_F(MailThreadTest, FailedMailStaysUnmarkedAndIsTriedAgain) {
  SmtpPeer peer;
  // 451 is in SMTP's 4xx class, a temporary refusal, so the event has to stay due instead of being
  // given up.
  ASSERT_TRUE(peer.Start(ProgramFolder(), {"--reject-rcpt", "ops@x.test", "--reject-code", "451"}));
  Configure(peer.Port(), {Recipient("ops@x.test", "Ops", kRecipientError)});
  Append('E', "cannot be mailed");
  ServerFlags::Set(ServerFlags::MailSettingsChanged | ServerFlags::EventsToMail);
  MailWorker worker(options_);
  worker.Pass();
  EXPECT_EQ(Mailed(0), "0 cannot be mailed");
  EXPECT_EQ(worker.RetrySeconds(), 30) << "a retry is due";
  EXPECT_EQ(g_sleeps, std::vector<int>({2}));
}

// The older event of a batch is refused for a while to its only recipient: that recipient waits,
// the newer event goes to its own recipient at once, and no event is marked ahead of the held one;
// once the peer takes the recipient, each recipient has had its events in order, each exactly once.
TEST_F(MailThreadTest, EventsAfterATemporaryFailureWaitAndGoOutInOrder) {
  const std::string refusing = ProgramFolder().Sub("refusing");
  ASSERT_TRUE(zb::platform::WriteFileAtomic(refusing, "", 0600));
  SmtpPeer peer;
  ASSERT_TRUE(peer.Start(ProgramFolder(), {"--reject-rcpt", "warn@x.test", "--reject-code", "451",
                                           "--reject-while", refusing}));
  Configure(peer.Port(), {Recipient("ops@x.test", "Ops", kRecipientError | kRecipientInformation),
                          Recipient("warn@x.test", "Warn", kRecipientWarning)});
  Append('I', "mailed long ago");
  ASSERT_EQ(MarkEventMailed(0, '1'), 0);
  Append('W', "older");
  Append('I', "newer");
  ServerFlags::Set(ServerFlags::MailSettingsChanged | ServerFlags::EventsToMail);
  MailWorker worker(options_);
  worker.Pass();
  EXPECT_EQ(Mailed(0), "0 newer");
  EXPECT_EQ(Mailed(1), "0 older");
  EXPECT_EQ(worker.RetrySeconds(), 30);
  ASSERT_EQ(peer.Messages().size(), 1u) << "the newer event does not wait for another recipient";

  // The peer takes the recipient now; an event that arrived meanwhile goes out with the retry.
  ASSERT_EQ(::unlink(refusing.c_str()), 0);
  Append('E', "newest");
  // Zero from RetrySeconds() means that nothing is waiting any more. The limit of ten passes turns
  // a retry that does not end into a failed check instead of a hang.
  for (int i = 0; i < 10 && worker.RetrySeconds() > 0; ++i) worker.Pass();
  EXPECT_EQ(worker.RetrySeconds(), 0);
  EXPECT_EQ(Mailed(0), "1 newest");
  EXPECT_EQ(Mailed(1), "1 newer");
  EXPECT_EQ(Mailed(2), "1 older");
  EXPECT_EQ(Mailed(3), "1 mailed long ago");
  // One more pass after everything is marked; a second delivery of any event would show up in the
  // lists compared below.
  ServerFlags::Set(ServerFlags::EventsToMail);
  worker.Pass();

  std::map<std::string, std::vector<std::string>> received;  // by recipient, in order
  for (const auto& m : peer.Messages()) {
    const std::string data = m["data"];
    // The event marked before the first pass is searched for as well, so mailing it by mistake
    // would add an entry and break the comparison.
    for (const char* text : {"newest", "newer", "older", "mailed long ago"}) {
      if (data.find(std::string("[nvl0]: ") + text + "\r\n") != std::string::npos) {
        for (const auto& to : m["rcpt_tos"]) received[std::string(to)].push_back(text);
      }
    }
  }
  EXPECT_EQ(received, (std::map<std::string, std::vector<std::string>>{{"ops@x.test", {"newer", "newest"}},
                                                                       {"warn@x.test", {"older"}}}));
}

TEST_F(MailThreadTest, SuspendedWhenOffUnreachableOrWithoutRecipients) {
  // Off (switched off, no recipient): no list. A server that is down is no reason to be off: the
  // list stays and a retry is due.
  const struct {
    const char* name;
    bool reachable;
    uint8_t flags;
    bool recipients;
    bool list;
    // The expected waits of one pass: 2 seconds in each case, then 10 more where no list could be
    // loaded. The unreachable server keeps its list, so it has only the first wait.
    std::vector<int> sleeps;
  } cases[] = {{"event mail off", true, kMailEventMailOff, true, false, {2, 10}},
               {"server down", false, 0, true, true, {2}},
               {"no recipient", true, 0, false, false, {2, 10}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(MailSettingsFilePath().c_str());
    SmtpPeer peer;
    // The peer runs in the "server down" case too, but there the settings name another, free port.
    // The check for no messages can then be the same in all cases.
    ASSERT_TRUE(peer.Start(ProgramFolder(), {}));
    std::vector<MailRecipient> list;
    if (c.recipients) list.push_back(Recipient("ops@x.test", "Ops", kRecipientError));
    Configure(c.reachable ? peer.Port() : zb::test::FindFreePort(), list, c.flags);
    // The log is not emptied between rounds, so events of earlier cases remain below this one;
    // index 0 is always the event of the current case.
    Append('E', "suspended");
    g_sleeps.clear();
    ServerFlags::Set(ServerFlags::MailSettingsChanged | ServerFlags::EventsToMail);
    MailWorker worker(options_);
    worker.Pass();
    EXPECT_EQ(worker.HasList(), c.list);
    // 30 seconds is the first retry delay. Without a list there is nothing to retry, so the value
    // is 0.
    EXPECT_EQ(worker.RetrySeconds(), c.list ? 30 : 0);
    EXPECT_EQ(GetMailStatus().failing, c.list);
    EXPECT_EQ(g_sleeps, c.sleeps);
    EXPECT_TRUE(peer.Messages().empty());
    EXPECT_EQ(Mailed(0), "0 suspended");
  }
}

TEST_F(MailThreadTest, MarkedByIdentityWhenEventsArriveMeanwhile) {
  Append('E', "being mailed");
  EventRecord sent;
  std::memset(&sent, 0, sizeof sent);
  // The copy is taken while the event is the newest. The two events logged next move it from index
  // 0 to index 2.
  ASSERT_EQ(ReadEvent(0, &sent, 0), 0);
  const int lines = CountEventLines();
  Append('I', "arrived during the mail");
  Append('W', "and another");
  // Marking by the old position would hit "and another", which now holds index 0. The search has
  // to match the record's content instead, and the line count passed in dates from before the
  // arrivals.
  ASSERT_EQ(MarkMailedByIdentity(sent, 0, lines), 0);
  EXPECT_EQ(Mailed(0), "0 and another");
  EXPECT_EQ(Mailed(1), "0 arrived during the mail");
  EXPECT_EQ(Mailed(2), "1 being mailed");
  // Already marked: not found again.
  EXPECT_EQ(MarkMailedByIdentity(sent, 0, lines), -1);
}

TEST_F(MailThreadTest, SupportMailRequestIsLogged) {
  // All the gathered files are created first, so that their absence after the pass proves they
  // were deleted.
  for (const char* name : kSupportFileNames) {
    ASSERT_TRUE(zb::platform::WriteFileAtomic(SupportFilePath(name), "gathered", 0600));
  }
  // A stub takes the place of the real sender, so no network is needed; -1 leads to the failure
  // notice and 0, further down, to the success notice.
  options_.sendSupportMail = [] { return -1; };
  ServerFlags::Set(ServerFlags::SupportMailRequested);
  MailWorker worker(options_);
  worker.Pass();
  struct stat st;
  for (const char* name : kSupportFileNames) {
    EXPECT_NE(::stat(SupportFilePath(name).c_str(), &st), 0) << name << ": left behind when no mail went out";
  }
  EXPECT_FALSE(ServerFlags::Test(ServerFlags::SupportMailRequested));
  EXPECT_EQ(Mailed(0), "0 Failed to Storage Config Record Mail to Norvale Support.");
  EXPECT_FALSE(ServerFlags::Test(ServerFlags::EventsToMail)) << "the notice does not wake the mail thread";
  options_.sendSupportMail = [] { return 0; };
  ServerFlags::Set(ServerFlags::SupportMailRequested);
  // A new worker is built so that it runs with the changed stub.
  MailWorker(options_).Pass();
  EXPECT_EQ(Mailed(0), "0 Storage Config Record Mail has been send to Norvale Support successfully.");
}

TEST_F(MailThreadTest, SupportMailWithAttachments) {
  // Only one of the two page files exists: this one must appear as "arrman.xml", without the
  // "diag" prefix, while the absent diagdqm.xml is skipped and does not stop the mail.
  ASSERT_TRUE(zb::platform::WriteFileAtomic(SupportFilePath("diagarrman.xml"), "<arrays/>", 0600));
  ::unlink(SupportFilePath("diagdqm.xml").c_str());
  Append('I', "in the log");
  ASSERT_TRUE(SetSupportCaseId("CASE-42"));
  // The id is written into the "Case ID:" line of the mail, where a line break would start a new
  // line. The refused call leaves the earlier id in place.
  EXPECT_FALSE(SetSupportCaseId("CASE\r\n42"));
  EXPECT_EQ(SupportCaseId(), "CASE-42");

  const std::string dir = ProgramFolder().Sub("supportcerts");
  ::mkdir(dir.c_str(), 0700);
  ASSERT_TRUE(MakeCertificates(dir, "localhost"));
  SmtpPeer peer;
  ASSERT_TRUE(peer.Start(ProgramFolder(), {"--tls", dir + "/server.pem", dir + "/server.key", "--mechanisms", "PLAIN",
                                    "--user", "support@x.test", "--password", "pw"}));
  ::setenv("SSL_CERT_FILE", (dir + "/ca.pem").c_str(), 1);
  SupportMailSettings s;
  // The certificate was made for "localhost", so the server is given by that name and not as
  // 127.0.0.1.
  s.server = "localhost";
  s.port = peer.Port();
  s.account = "support@x.test";
  s.password = "pw";
  s.displayName = "Support";
  SmtpTimeouts t;
  t.replySeconds = 10;
  EXPECT_EQ(SendSupportMailWith(s, t), 0);
  ::unsetenv("SSL_CERT_FILE");
  const auto messages = peer.Messages();
  ASSERT_EQ(messages.size(), 1u);
  const std::string data = messages[0]["data"];
  EXPECT_NE(data.find("Case ID:  CASE-42 \r\n"), std::string::npos);
  EXPECT_NE(data.find("filename=\"arrman.xml\""), std::string::npos);
  EXPECT_EQ(data.find("filename=\"dqm.xml\""), std::string::npos);
  EXPECT_NE(data.find("filename=\"systeminfo.txt\""), std::string::npos);
  EXPECT_NE(data.find("filename=\"event.log\""), std::string::npos);
  EXPECT_NE(data.find("Subject: Norvale ZephnBay RAID Manager Mail Support\r\n"), std::string::npos);
  struct stat st;
  EXPECT_NE(::stat(SupportFilePath("diagarrman.xml").c_str(), &st), 0) << "attached page files are deleted";
  EXPECT_NE(::stat(SupportFilePath("systeminfo.txt").c_str(), &st), 0);
  // The system information must not remain in the program folder either, not just in the support
  // file path.
  EXPECT_NE(::stat(zb::platform::JoinPath(zb::platform::ProgramDir(), "systeminfo.txt").c_str(), &st), 0);
  EXPECT_EQ(::stat(EventLogFilePath().c_str(), &st), 0) << "the event log is kept";
}

TEST_F(MailThreadTest, AttachmentLimits) {
  const std::string path = ProgramFolder().Sub("big.log");
  ASSERT_TRUE(zb::platform::WriteFileAtomic(path, std::string(600000, 'x'), 0600));
  std::string out = "head";
  // 600000 bytes are over the limit of 512000 before any encoding. The result is 0, not an error,
  // and the text built so far stays as it was.
  EXPECT_EQ(AppendAttachmentPart(path, &out, 512000, "event.log"), 0);
  EXPECT_EQ(out, "head");
  ASSERT_TRUE(zb::platform::WriteFileAtomic(path, std::string(500000, 'x'), 0600));
  // The raw 500000 bytes fit, but base64 turns every 3 bytes into 4 characters: 166667 groups make
  // 666668 characters, above 512000. This gives -1, again with the output untouched.
  EXPECT_EQ(AppendAttachmentPart(path, &out, 512000, "event.log"), -1) << "the encoding would pass the limit";
  EXPECT_EQ(out, "head");
  ASSERT_TRUE(zb::platform::WriteFileAtomic(path, "abc", 0600));
  const int n = AppendAttachmentPart(path, &out, 512000, "a.txt");
  EXPECT_GT(n, 0);
  // "YWJj" is the base64 form of "abc", so this checks the part's header, its blank lines and its
  // encoded body together.
  EXPECT_NE(out.find("filename=\"a.txt\"\r\nContent-Transfer-Encoding:base64\r\n\r\n\r\nYWJj\r\n"), std::string::npos);
  EXPECT_EQ(AppendAttachmentPart(ProgramFolder().Sub("missing"), &out, 512000, "m"), -1);
}

TEST_F(MailThreadTest, RecipientErrorTextsAndRegisteredStore) {
  RegisterMailHooks();
  MailRecipient r = Recipient("fw@x.test", "Fw", kRecipientError);
  Append('E', "newest");
  // Through the static error-text helper and the store the hooks reach.
  std::string text;
  RaidSystem::SetRecipientErrorText(AsResult(ResultCode::AddressExists), &text);
  EXPECT_EQ(text, "E-mail address already exists");
  // A code without a text of its own gets the general message.
  RaidSystem::SetRecipientErrorText(-1, &text);
  EXPECT_EQ(text, "Unknown error.");
  ASSERT_EQ(UpdateMailRecipient(0, &r, kRecipientAdd), 0);
  // The same address a second time is refused with its own code, the one whose text was checked
  // above.
  EXPECT_EQ(UpdateMailRecipient(0, &r, kRecipientAdd), AsResult(ResultCode::AddressExists));
}

}  // namespace

}  // namespace zb
