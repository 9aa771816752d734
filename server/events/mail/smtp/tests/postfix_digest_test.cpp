// The SMTP client against a real Postfix with Cyrus SASL (sasldb) on loopback: DIGEST-MD5 event
// and test mails reach Postfix's queue with their headers and body, a wrong password is refused and
// reported as a failure, and with DIGEST-MD5 and CRAM-MD5 both offered the client's order holds.
// Postfix runs as a private instance in the test's own folder (postfix_peer.py); it needs root and
// the Debian packages postfix and sasl2-bin, and the tests skip when either is missing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/core/runtime/result_code.h"
#include "server/events/mail/smtp/event_mail.h"
#include "server/events/mail/smtp/tests/smtp_test_support.h"
#include "tests/support/program_launcher.h"
#include "tests/support/temp_folder.h"

namespace zb {

using namespace mail_test;

namespace {

const char* const kRealm = "zephon.test";
const char* const kUser = "alerts";
const char* const kPassword = "s3cret pass";

std::string Helper() { return std::string(ZB_SOURCE_DIR) + "/server/events/mail/smtp/tests/postfix_peer.py"; }

// Runs postfix_peer.py with `args`; true when it exited with 0. Its output lands in *output.
bool RunHelper(const zb::test::TempFolder& folder, const std::vector<std::string>& args, std::string* output,
               int timeoutMs = 60000) {
  static int counter = 0;
  const std::string log = folder.Sub("helper" + std::to_string(++counter) + ".out");
  std::vector<std::string> all = {"-B", Helper()};
  all.insert(all.end(), args.begin(), args.end());
  zb::test::Program p;
  if (!p.Start("/usr/bin/python3", all, {}, log)) return false;
  const bool ended = p.Wait(timeoutMs);
  if (output != nullptr) *output = p.Output() + p.ErrorOutput();
  return ended && p.ExitCode() == 0;
}

std::string Why() {
  if (::access("/usr/sbin/postfix", X_OK) != 0 || ::access("/usr/sbin/saslpasswd2", X_OK) != 0) {
    return "postfix or sasl2-bin is not installed (scripts/install-deps installs them)";
  }
  if (::geteuid() != 0) return "a private Postfix instance must be started as root";
  return "";
}

class PostfixDigest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Why().empty()) return;
    folder_ = new zb::test::TempFolder;
    folder_->ApplyToProcess();  // the send-mail mutex lives in the run folder
    // Postfix's own processes must pass through the root of the tree to reach their folder.
    ::chmod(folder_->Path().c_str(), 0711);
    const std::string ready = folder_->Sub("postfix.ready");
    started_ = RunHelper(*folder_,
                         {"start", Dir(), "--ready", ready, "--user", kUser, "--password", kPassword, "--realm",
                          kRealm, "--mechanisms", "DIGEST-MD5 CRAM-MD5"},
                         &startOutput_);
    std::ifstream in(ready);
    started_ = started_ && (in >> digestPort_ >> allPort_) && digestPort_ > 0 && allPort_ > 0;
  }

  static void TearDownTestSuite() {
    if (folder_ == nullptr) return;
    RunHelper(*folder_, {"stop", Dir()}, nullptr);
    delete folder_;  // removes the whole tree, Postfix's folders included
    folder_ = nullptr;
  }

  void SetUp() override {
    const std::string why = Why();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(started_) << startOutput_ << MailLog();
  }

  static std::string Dir() { return folder_->Sub("postfix"); }

  static std::string MailLog() {
    std::string log;
    zb::test::ReadWholeFileText(Dir() + "/maillog", &log);
    return "\nmaillog:\n" + log;
  }

  // The queued messages whose recipients include `address`.
  static std::vector<nlohmann::json> HeldFor(const std::string& address) {
    std::string output;
    EXPECT_TRUE(RunHelper(*folder_, {"held", Dir()}, &output)) << output;
    std::vector<nlohmann::json> out;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty() || line[0] != '{') continue;
      nlohmann::json m = nlohmann::json::parse(line);
      for (const auto& r : m["recipients"]) {
        if (r == address) {
          out.push_back(m);
          break;
        }
      }
    }
    return out;
  }

  static MailSettings Account(int port, const char* password) {
    return Settings("127.0.0.1", port, kUser, password);
  }

  static zb::test::TempFolder* folder_;
  static bool started_;
  static std::string startOutput_;
  static int digestPort_;
  static int allPort_;
};

zb::test::TempFolder* PostfixDigest::folder_ = nullptr;
bool PostfixDigest::started_ = false;
std::string PostfixDigest::startOutput_;
int PostfixDigest::digestPort_ = 0;
int PostfixDigest::allPort_ = 0;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(PostfixDigest, EventMailReachesTheQueueWithItsHeadersAndBody) {
  MailSettings s = Account(digestPort_, kPassword);
  MailRecipient list[] = {Recipient("event-admin@example.test", "Event Admin", kRecipientError),
                          Recipient("event-info@example.test", "Info Only", kRecipientInformation),
                          Recipient("event-second@example.test", "Second", kRecipientWarning | kRecipientError)};
  EventRecord e = Event('E', "Array 1 is degraded\n.\n.hidden line");
  ASSERT_EQ(SendEventMail(&s, list, 3, &e, "Storage alert"), 0) << MailLog();

  const auto held = HeldFor("event-admin@example.test");
  ASSERT_EQ(held.size(), 1u) << MailLog();
  const auto& m = held[0];
  EXPECT_EQ(m["queue"], "hold");
  EXPECT_EQ(m["sasl_method"], "DIGEST-MD5");
  EXPECT_EQ(m["sasl_username"], std::string(kUser) + "@" + kRealm);
  EXPECT_EQ(m["sender"], "raid@host.test");
  EXPECT_EQ(m["recipients"], nlohmann::json::array({"event-admin@example.test", "event-second@example.test"}));
  const std::string text = m["message"];
  EXPECT_TRUE(Has(text, "\nFrom: \"raid@host.test\" <raid@host.test>\n")) << text;
  EXPECT_TRUE(Has(text, "\nTo: Event Admin <event-admin@example.test>,Second <event-second@example.test>\n"))
      << text;
  EXPECT_TRUE(Has(text, "\nSubject: Storage alert\n")) << text;
  EXPECT_TRUE(Has(text, "\nX-Mailer: Norvale-SMTP v1.0\n")) << text;
  EXPECT_TRUE(Has(text, "\nDate: ")) << text;
  EXPECT_FALSE(Has(text, "Info Only")) << text;
  // The body arrived whole: the stuffed dots were taken off again by the server.
  EXPECT_TRUE(Has(text, ":    \nArray 1 is degraded\n.\n.hidden line\n")) << text;
}

TEST_F(PostfixDigest, TestMailReachesTheQueue) {
  MailSettings s = Account(digestPort_, kPassword);
  MailRecipient r = Recipient("test-mail@example.test", "Tester", 0);
  ASSERT_EQ(SendTestMessage(&s, &r), 0) << MailLog();
  EXPECT_NE(r.flags & kRecipientInformation, 0);

  const auto held = HeldFor("test-mail@example.test");
  ASSERT_EQ(held.size(), 1u) << MailLog();
  EXPECT_EQ(held[0]["sasl_method"], "DIGEST-MD5");
  EXPECT_EQ(held[0]["recipients"], nlohmann::json::array({"test-mail@example.test"}));
  const std::string text = held[0]["message"];
  EXPECT_TRUE(Has(text, "\nTo: Tester <test-mail@example.test>\n")) << text;
  EXPECT_TRUE(Has(text, "\nSubject: " + std::string(kDefaultMailSubject) + "\n")) << text;
  EXPECT_TRUE(Has(text, ":    \nThis is a test mail.\n")) << text;
}

TEST_F(PostfixDigest, PasswordsAndMechanisms) {
  const struct {
    const char* name;
    bool digestOnly;  // the server offers only DIGEST-MD5, else DIGEST-MD5 and CRAM-MD5
    const char* password;
    int result;
    const char* mechanism;  // the one the queued message names; null: nothing queued
  } cases[] = {
      {"digest, wrong password", true, "not the password", AsResult(ResultCode::AuthFailed), nullptr},
      {"digest, empty password", true, "", AsResult(ResultCode::AuthFailed), nullptr},
      {"both offered: CRAM-MD5 comes first", false, kPassword, 0, "CRAM-MD5"},
      {"both offered, wrong password", false, "nope", AsResult(ResultCode::AuthFailed), nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string address = "case" + std::to_string(++n) + "@example.test";
    MailSettings s = Account(c.digestOnly ? digestPort_ : allPort_, c.password);
    MailRecipient r = Recipient(address.c_str(), "Case", kRecipientError);
    EventRecord e = Event('E', c.name);
    EXPECT_EQ(SendEventMail(&s, &r, 1, &e, nullptr), c.result) << MailLog();
    const auto held = HeldFor(address);
    if (c.mechanism == nullptr) {
      EXPECT_TRUE(held.empty());
      continue;
    }
    ASSERT_EQ(held.size(), 1u) << MailLog();
    EXPECT_EQ(held[0]["sasl_method"], c.mechanism);
    EXPECT_TRUE(Has(held[0]["message"], ":    \n" + std::string(c.name) + "\n"));
  }
}

}  // namespace

}  // namespace zb
