// The SMTP client against real servers on loopback: the four authentications, TLS with a test
// authority, recipients and masks, and servers that close, stall or split their replies.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "server/core/runtime/result_code.h"
#include "server/events/mail/smtp/event_mail.h"
#include "server/events/mail/smtp/mail_socket.h"
#include "server/events/mail/smtp/smtp_auth.h"
#include "server/events/mail/smtp/smtp_reply.h"
#include "server/events/mail/smtp/test_mail.h"
#include "server/events/mail/smtp/tests/smtp_test_support.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_folder.h"

namespace zb {

using namespace mail_test;

namespace {

// The certificates of the test authority, made once per test program.
const std::string& CertFolder() {
  // The lambda runs on the first call only. An empty string records that the certificates could
  // not be made, which the TLS tests assert against before they use the folder.
  static const std::string folder = [] {
    const std::string dir = ProgramFolder().Sub("certs");
    ::mkdir(dir.c_str(), 0700);
    return MakeCertificates(dir, "localhost") ? dir : std::string();
  }();
  return folder;
}

// Points OpenSSL's default authority file at `path` for the life of the object. The variable
// belongs to the whole process, so the object has to outlive every send that should trust this
// authority.
class ScopedCaFile {
 public:
  explicit ScopedCaFile(const std::string& path) { ::setenv("SSL_CERT_FILE", path.c_str(), 1); }
  ~ScopedCaFile() { ::unsetenv("SSL_CERT_FILE"); }
};

const int kResultOk = 0;

// Each case starts its own server that offers a single mechanism, so the client cannot get through
// by falling back to another one. A wrong password must give AuthFailed and leave no message at
// the server.
TEST(SmtpAuth, EachMechanismAgainstTheRealServer) {
  const struct {
    const char* mechanism;
    const char* password;
    int result;
  } cases[] = {
      {"LOGIN", "pw", kResultOk},
      {"PLAIN", "pw", kResultOk},
      {"CRAM-MD5", "pw", kResultOk},
      {"DIGEST-MD5", "pw", kResultOk},
      {"LOGIN", "wrong", AsResult(ResultCode::AuthFailed)},
      {"PLAIN", "wrong", AsResult(ResultCode::AuthFailed)},
      {"CRAM-MD5", "wrong", AsResult(ResultCode::AuthFailed)},
      {"DIGEST-MD5", "wrong", AsResult(ResultCode::AuthFailed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mechanism) + " " + c.password);
    SmtpPeer peer;
    ASSERT_TRUE(peer.Start(ProgramFolder(), {"--mechanisms", c.mechanism, "--user", "alerts", "--password", "pw"}));
    MailSettings s = Settings("127.0.0.1", peer.Port(), "alerts", c.password);
    MailRecipient r = Recipient("admin@example.test", "Admin", kRecipientError);
    EventRecord e = Event('E', "Array 1 is degraded");
    EXPECT_EQ(SendEventMail(&s, &r, 1, &e, "Storage alert"), c.result);
    const auto messages = peer.Messages();
    if (c.result != kResultOk) {
      EXPECT_TRUE(messages.empty());
      continue;
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["mechanism"], c.mechanism);
    EXPECT_EQ(messages[0]["mail_from"], "raid@host.test");
    EXPECT_EQ(messages[0]["rcpt_tos"], nlohmann::json::array({"admin@example.test"}));
    const std::string data = messages[0]["data"];
    EXPECT_NE(data.find("From: \"raid@host.test\" <raid@host.test>\r\n"), std::string::npos) << data;
    EXPECT_NE(data.find("To: Admin <admin@example.test>\r\nSubject: Storage alert\r\n"), std::string::npos) << data;
    EXPECT_NE(data.find("X-Mailer: Norvale-SMTP v1.0\r\n"), std::string::npos);
    EXPECT_NE(data.find(":    \r\nArray 1 is degraded\r\n"), std::string::npos) << data;
    if (std::string(c.mechanism) == "DIGEST-MD5") {
      // The digest URI is the service name and the host as written in the settings, here
      // 127.0.0.1.
      EXPECT_EQ(messages[0]["digest_uri"], "smtp/127.0.0.1");
    }
  }
}

// The server offers both mechanisms but refuses LOGIN, so the mail arrives only if the client goes
// on to PLAIN on its own. The null subject also shows that the default subject is filled in.
TEST(SmtpAuth, RefusedLoginFallsBackToPlain) {
  SmtpPeer peer;
  ASSERT_TRUE(peer.Start(ProgramFolder(), {"--mechanisms", "LOGIN PLAIN", "--refuse", "LOGIN"}));
  MailSettings s = Settings("127.0.0.1", peer.Port(), "alerts", "pw");
  MailRecipient r = Recipient("a@x.test", "A", kRecipientInformation);
  EventRecord e = Event('I', "hello");
  EXPECT_EQ(SendEventMail(&s, &r, 1, &e, nullptr), 0);
  const auto messages = peer.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["mechanism"], "PLAIN");
  EXPECT_NE(std::string(messages[0]["data"]).find("Subject: " + std::string(kDefaultMailSubject)), std::string::npos);
}

TEST(SmtpAuth, NoKnownMechanismWithAUserName) {
  ScriptOptions o;
  // This EHLO reply has no AUTH line. With a user name set, the client must give up with -1 and
  // not send unauthenticated: no MAIL FROM goes out, but the session is still closed with QUIT.
  o.ehloReply = "250-peer.test\r\n250 SIZE 1000\r\n";
  ScriptedServer server(o);
  MailSettings s = Settings("127.0.0.1", server.Port(), "alerts", "pw");
  MailRecipient r = Recipient("a@x.test", "A", kRecipientError);
  EventRecord e = Event('E', "x");
  EXPECT_EQ(SendEventMail(&s, &r, 1, &e, nullptr), -1);
  const std::string sent = server.Received();
  EXPECT_EQ(sent.find("MAIL FROM"), std::string::npos);
  EXPECT_NE(sent.find("QUIT\r\n"), std::string::npos);
}

// A warning event selects the recipients whose mask has the warning bit: first and second, not
// info. The server then refuses first, and the send still counts as a success because second was
// accepted.
TEST(SmtpMail, RecipientsMasksAndRefusedRecipient) {
  SmtpPeer peer;
  ASSERT_TRUE(peer.Start(ProgramFolder(), {"--reject-rcpt", "first@x.test"}));
  MailSettings s = Settings("127.0.0.1", peer.Port());
  MailRecipient list[] = {Recipient("first@x.test", "First", kRecipientWarning),
                          Recipient("info@x.test", "Info", kRecipientInformation),
                          Recipient("second@x.test", "Second", kRecipientWarning | kRecipientError)};
  EventRecord e = Event('W', "Disk 3 is hot");
  EXPECT_EQ(SendEventMail(&s, list, 3, &e, nullptr), 0);
  const auto messages = peer.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["rcpt_tos"], nlohmann::json::array({"second@x.test"}));
  // The To header names everyone the mail was meant for, the refused recipient included, while
  // rcpt_tos above holds only the accepted one.
  EXPECT_NE(std::string(messages[0]["data"]).find("To: First <first@x.test>,Second <second@x.test>\r\n"),
            std::string::npos);

  // Nobody wants a warning: success without any connection (the port is closed).
  MailRecipient none[] = {Recipient("a@x.test", "A", kRecipientInformation), Recipient("b@x.test", "B", kRecipientError)};
  // A connection to this port would fail, so a result of 0 shows that the masks are checked before
  // connecting.
  MailSettings closed = Settings("127.0.0.1", zb::test::FindFreePort());
  EXPECT_EQ(SendEventMail(&closed, none, 2, &e, nullptr), 0);
  // Every recipient refused.
  MailRecipient onlyRefused = Recipient("first@x.test", "First", kRecipientWarning);
  // With no accepted recipient left there is nobody to send to, so the refusal itself becomes the
  // result.
  EXPECT_EQ(SendEventMail(&s, &onlyRefused, 1, &e, nullptr), AsResult(ResultCode::SmtpRcptTo));
}

TEST(SmtpMail, BodyIsDotStuffed) {
  SmtpPeer peer;
  ASSERT_TRUE(peer.Start(ProgramFolder(), {}));
  MailSettings s = Settings("127.0.0.1", peer.Port());
  MailRecipient r = Recipient("a@x.test", "A", kRecipientError);
  // A line holding just a dot ends an SMTP message, so without stuffing the server would cut this
  // text after "first".
  EventRecord e = Event('E', "first\n.\n.second\nlast line");
  EXPECT_EQ(SendEventMail(&s, &r, 1, &e, nullptr), 0);
  const auto messages = peer.Messages();
  ASSERT_EQ(messages.size(), 1u);
  // The server removed the stuffing again: the text arrived whole.
  EXPECT_NE(std::string(messages[0]["data"]).find("first\r\n.\r\n.second\r\nlast line\r\n"), std::string::npos)
      << std::string(messages[0]["data"]);
  // Line by line: "a" gets a full CR LF for its bare line feed, "." becomes "..", "..b" becomes
  // "...b" with its lone CR completed, and the unfinished "c" gets no line end added.
  EXPECT_EQ(DotStuff("a\n.\r\n..b\rc"), "a\r\n..\r\n...b\r\nc");
}

// One TLS server is tried with the right authority and name, with a name the certificate does not
// carry, and with an authority that did not sign it. The send and the probe must agree in each
// case, and both failures must be named in the text.
TEST(SmtpTls, VerifiedAgainstTheTestAuthority) {
  ASSERT_FALSE(CertFolder().empty());
  const std::string dir = CertFolder();
  SmtpPeer peer;
  ASSERT_TRUE(peer.Start(ProgramFolder(), {"--tls", dir + "/server.pem", dir + "/server.key", "--mechanisms",
                                    "CRAM-MD5 DIGEST-MD5"}));
  const std::string port = std::to_string(peer.Port());
  const struct {
    const char* ca;
    const char* host;
    const char* password;
    int result;
    std::string failure;  // the start of what the status and the test mail say; empty: none
  } cases[] = {
      {"ca.pem", "localhost", "pw", kResultOk, ""},  // CRAM-MD5 over TLS
      {"ca.pem", "127.0.0.1", "pw", AsResult(ResultCode::ConnectFailed),
       "no TLS session with 127.0.0.1:" + port + ": the server's certificate does not match 127.0.0.1"},
      {"other_ca.pem", "localhost", "pw", AsResult(ResultCode::ConnectFailed),
       "no TLS session with localhost:" + port + ": the server's certificate is not trusted: "},
  };
  // The server keeps its messages across the rounds, so this is a running total: 1 after the first
  // case and still 1 after the two failures.
  size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ca) + " " + c.host);
    ScopedCaFile ca(dir + "/" + c.ca);
    MailSettings s = Settings(c.host, peer.Port(), "alerts", c.password);
    s.tls = 1;
    MailRecipient r = Recipient("a@x.test", "A", kRecipientError);
    EventRecord e = Event('E', "over tls");
    MailDelivery delivery;
    const int result = SendEventMail(&s, &r, 1, &e, nullptr, {}, &delivery);
    EXPECT_EQ(result, c.result);
    if (c.result == kResultOk) ++expected;
    EXPECT_EQ(peer.Messages().size(), expected);
    std::string probeFailure;
    EXPECT_EQ(ProbeMailServer(c.host, peer.Port(), true, {}, &probeFailure), c.result == kResultOk);
    if (c.failure.empty()) continue;
    // The probe (the status's "Last failure") and the test mail name the certificate's fault.
    EXPECT_EQ(probeFailure.rfind(c.failure, 0), 0u) << probeFailure;
    // The result is ConnectFailed with a TLS reason in `delivery`, so the text comes from the TLS
    // branch and not from "no connection to".
    const std::string text = MailFailureText(s, result, delivery);
    EXPECT_EQ(text.rfind(c.failure, 0), 0u) << text;
  }
  // DIGEST-MD5 reads its challenge and rspauth through the session too.
  SmtpPeer digest;
  ASSERT_TRUE(digest.Start(ProgramFolder(), {"--tls", dir + "/server.pem", dir + "/server.key", "--mechanisms", "DIGEST-MD5"}));
  // Needed again, because the object in the loop removed the variable at the end of each round.
  ScopedCaFile ca(dir + "/ca.pem");
  MailSettings s = Settings("localhost", digest.Port(), "alerts", "pw");
  s.tls = 1;
  MailRecipient r = Recipient("a@x.test", "A", kRecipientError);
  EventRecord e = Event('E', "digest over tls");
  EXPECT_EQ(SendEventMail(&s, &r, 1, &e, nullptr), 0);
  ASSERT_EQ(digest.Messages().size(), 1u);
  EXPECT_EQ(digest.Messages()[0]["mechanism"], "DIGEST-MD5");
  EXPECT_EQ(digest.Messages()[0]["digest_uri"], "smtp/localhost");
}

// TLS is asked for, but the server speaks plain SMTP. The send must fail as a connection failure
// and must not go on unencrypted.
TEST(SmtpTls, PlainServerRefusedWithoutSendingAnything) {
  ScriptOptions o;
  ScriptedServer server(o);
  ASSERT_FALSE(CertFolder().empty());
  ScopedCaFile ca(CertFolder() + "/ca.pem");
  MailSettings s = Settings("localhost", server.Port());
  s.tls = 1;
  MailRecipient r = Recipient("a@x.test", "A", kRecipientError);
  EventRecord e = Event('E', "x");
  SmtpTimeouts t;
  // A short limit, so that the test does not wait long on a server that never answers the TLS
  // handshake.
  t.replySeconds = 2;
  EXPECT_EQ(SendEventMail(&s, &r, 1, &e, nullptr, t), AsResult(ResultCode::ConnectFailed));
  // HELO is the greeting an account without a user name uses, as the fault cases below show, so
  // its absence means the dialogue never began.
  EXPECT_EQ(server.Received().find("HELO"), std::string::npos);
}

// Fills the options in one expression so that the table below stays readable. An empty
// `closeAfter` and a `chunk` of 0 leave that fault out.
ScriptOptions Options(bool closeAtStart, bool stall, const char* closeAfter, size_t chunk) {
  ScriptOptions o;
  o.closeAtStart = closeAtStart;
  o.stallGreeting = stall;
  o.closeAfter = closeAfter;
  o.chunk = chunk;
  return o;
}

// Each fault must be reported with the code of the step that was waiting for its reply: a server
// that closes after MAIL gives SmtpMailFrom, not a general connection error. Replies cut into
// small pieces are no fault and must succeed.
TEST(SmtpFaults, ClosingStallingAndSplittingServers) {
  const struct {
    const char* name;
    ScriptOptions options;
    int result;
  } cases[] = {
      {"close at start", Options(true, false, "", 0), AsResult(ResultCode::SmtpGreeting)},
      {"stall", Options(false, true, "", 0), AsResult(ResultCode::SmtpGreeting)},
      {"close after HELO", Options(false, false, "HELO", 0), AsResult(ResultCode::SmtpHello)},
      {"close after MAIL", Options(false, false, "MAIL", 0), AsResult(ResultCode::SmtpMailFrom)},
      {"close after DATA", Options(false, false, "DATA", 0), AsResult(ResultCode::SmtpData)},
      {"close after the message", Options(false, false, ".", 0), AsResult(ResultCode::SmtpEndOfData)},
      {"one byte at a time", Options(false, false, "", 1), kResultOk},
      {"three bytes at a time", Options(false, false, "", 3), kResultOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.options);
    MailSettings s = Settings("127.0.0.1", server.Port());
    MailRecipient r = Recipient("a@x.test", "A", kRecipientError);
    EventRecord e = Event('E', "fault case");
    SmtpTimeouts t;
    // The stalling server never greets, so this one second is what ends that case.
    t.replySeconds = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendEventMail(&s, &r, 1, &e, nullptr, t), c.result);
    // Well above the one second limit but low enough to fail if the limit passed in `t` were
    // ignored.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  // With authentication: the split multi-line EHLO reply is read whole, so AUTH follows it.
  ScriptOptions split;
  // Two bytes at a time cut the reply inside codes and line ends, so the client sees the AUTH line
  // only after joining many reads.
  split.chunk = 2;
  ScriptedServer server(split);
  MailSettings s = Settings("127.0.0.1", server.Port(), "alerts", "pw");
  MailRecipient r = Recipient("a@x.test", "A", kRecipientError);
  EventRecord e = Event('E', "auth split");
  EXPECT_EQ(SendEventMail(&s, &r, 1, &e, nullptr), 0);
  const std::string sent = server.Received();
  EXPECT_NE(sent.find("EHLO "), std::string::npos);
  // PLAIN sends its credentials on the AUTH line itself, so they appear in the same line as the
  // command.
  EXPECT_NE(sent.find("AUTH PLAIN " + std::string("YWxlcnRzAGFsZXJ0cwBwdw==") + "\r\n"), std::string::npos) << sent;
}

// Separates a reply that is merely unfinished, where more input may still complete it, from one
// that is malformed. Next returns false for both, so only Malformed tells them apart.
TEST(SmtpReplyParser, Replies) {
  const struct {
    std::string input;
    bool complete;
    int code;
    size_t lines;
    bool malformed;
  } cases[] = {
      {"220 ready\r\n", true, 220, 1, false},
      {"250\r\n", true, 250, 1, false},
      {"250-a\r\n250-b\r\n250 c\r\n", true, 250, 3, false},
      {"250-a\r\n250-b\r\n", false, 0, 0, false},  // needs its last line
      {"250 a", false, 0, 0, false},                  // needs its line end
      {"250-a\r\n251 b\r\n", false, 0, 0, true},      // codes differ
      {"hello\r\n", false, 0, 0, true},
      {"25\r\n", false, 0, 0, true},
      {"250x\r\n", false, 0, 0, true},
      {"354 go\n", true, 354, 1, false},              // bare line feed
      {std::string(5000, '2') + "\r\n", false, 0, 0, true},
  };
  for (const auto& c : cases) {
    SmtpReplyParser p;
    p.Feed(c.input);
    SmtpReply r;
    EXPECT_EQ(p.Next(&r), c.complete) << c.input.substr(0, 40);
    EXPECT_EQ(p.Malformed(), c.malformed) << c.input.substr(0, 40);
    // Code and line count are compared for complete replies only; the zeros in the other rows are
    // placeholders.
    if (c.complete) {
      EXPECT_EQ(r.code, c.code);
      EXPECT_EQ(r.lines.size(), c.lines);
    }
  }
  // Two replies in one piece come out one after the other.
  SmtpReplyParser p;
  // The first Next must take just its own line and leave the second reply buffered. Pending is 0
  // at the end because both were consumed whole.
  p.Feed("250 one\r\n354 two\r\n");
  SmtpReply r;
  ASSERT_TRUE(p.Next(&r));
  EXPECT_EQ(r.code, 250);
  ASSERT_TRUE(p.Next(&r));
  EXPECT_EQ(r.code, 354);
  EXPECT_FALSE(p.Next(&r));
  EXPECT_EQ(p.Pending(), 0u);
}

TEST(SmtpAuth, QuotedValues) {
  // "cnonce" stands first and ends in "nonce", so a plain text search would return "wrong". The
  // nonce also holds an escaped quote, which must neither end the value nor keep its backslash.
  const std::string challenge = "cnonce=\"wrong\",realm=\"r.test\",nonce=\"abc\\\"def\",qop=\"auth\"";
  std::string v;
  EXPECT_EQ(GetQuotedValue(challenge, "nonce", &v), 0);
  EXPECT_EQ(v, "abc\"def");
  EXPECT_EQ(GetQuotedValue(challenge, "realm", &v), 0);
  EXPECT_EQ(v, "r.test");
  EXPECT_EQ(GetQuotedValue(challenge, "charset", &v), -1);
  // `v` still held "r.test" from the call before, so a missing name must clear it as well as
  // return -1.
  EXPECT_EQ(v, "");
}

TEST(MailSocket, TimeoutCloseAndNames) {
  ScriptOptions o;
  o.stallGreeting = true;
  ScriptedServer server(o);
  const int s = ConnectTcp("127.0.0.1", server.Port());
  ASSERT_GE(s, 0);
  char buffer[16];
  // The server accepts but stays silent, so the one second limit runs out. No callback is given,
  // and null must be accepted.
  EXPECT_EQ(ReceiveWithTimeout(s, buffer, sizeof buffer, 0, 1, nullptr), AsResult(ResultCode::ReceiveTimeout));
  // A receive timeout leaves the socket usable: the send still works and returns the number of
  // bytes sent.
  EXPECT_EQ(SendWithTimeout(s, "hi", 2, 1, nullptr), 2);
  CloseTcpSocket(s);

  ScriptOptions closing;
  closing.closeAtStart = true;
  ScriptedServer closer(closing);
  const int t = ConnectTcp("localhost", closer.Port());
  ASSERT_GE(t, 0);
  int called = 0;
  // The lambda captures nothing, so it can serve as a plain function pointer; the counter reaches
  // it through the user pointer.
  SocketFailureCallback cb{[](void* user) { ++*static_cast<int*>(user); }, &called};
  // A closed connection has its own result, distinct from a timeout, and the callback must run
  // exactly once for it.
  EXPECT_EQ(ReceiveWithTimeout(t, buffer, sizeof buffer, 0, 5, &cb), AsResult(ResultCode::PeerClosed));
  EXPECT_EQ(called, 1);
  CloseTcpSocket(t);

  // The .invalid domain is reserved and never resolves, so this covers the failed name lookup; the
  // next line covers a port where nobody listens.
  EXPECT_EQ(ConnectTcp("no-such-host.invalid", 25), -1);
  EXPECT_EQ(ConnectTcp("127.0.0.1", zb::test::FindFreePort()), -1);
}

// The offset must be the one in force at the given time, not at the time of the run. The zone is
// one hour ahead of UTC, written as -1 in TZ, and two hours from the last Sunday of March to the
// last Sunday of October. Noon UTC is therefore 14:00 +0200 in July and 13:00 +0100 in January.
TEST(MailDate, CurrentOffsetWithDaylightSaving) {
  const char* old = std::getenv("TZ");
  // Copied, because the setenv below may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  // 2026-07-01 12:00 UTC (summer) and 2026-01-15 12:00 UTC (winter).
  const std::string summer = MailDateLines(1782907200);
  const std::string winter = MailDateLines(1768478400);
  // Both strings are made by now, so the zone is put back before the checks. A variable that was
  // not set is removed again, since an empty TZ is not the same as none.
  if (old) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
  EXPECT_EQ(summer, "Date: Wed, 01 Jul 2026 14:00:00 +0200\r\nX-Mailer: Norvale-SMTP v1.0\r\n");
  EXPECT_EQ(winter, "Date: Thu, 15 Jan 2026 13:00:00 +0100\r\nX-Mailer: Norvale-SMTP v1.0\r\n");
}

}  // namespace

}  // namespace zb
