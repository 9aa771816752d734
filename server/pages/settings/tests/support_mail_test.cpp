// The test mail of the e-mail section against a real SMTP server on loopback, and the support-mail
// request: its rights, the case id, the diagnostic pages and the flag for the mail thread.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <sys/stat.h>

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/server_state.h"
#include "server/core/web/page_registry.h"
#include "server/events/mail/smtp/mail_status.h"
#include "server/events/mail/smtp/tests/smtp_test_support.h"
#include "server/events/mail/support_mail.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_folder.h"
#include "server/pages/settings/support_request.h"
#include "server/pages/settings/tests/settings_fixture.h"

namespace zb {

namespace {

// Sends test mails through the settings page to a live SMTP peer and calls SendDiagMail directly
// for the support request. A test mail is still on its way when its page is answered, so a test
// must wait for it to end before it reads the peer's messages or the status lines. A support
// request is judged by what it leaves behind: the flag, the case id and the saved pages. That
// state and the page registry outlive a single test, so SetUp and TearDown reset them.
const bool registered = model_test::RegisterFolderEnvironment();

using namespace settings_test;

class SupportMailTest : public SettingsTest {
 protected:
  // The flag, the case id and the files are cleared before each test, because the refusal test
  // takes their absence as its proof.
  void SetUp() override {
    SettingsTest::SetUp();
    ServerFlags::Clear(ServerFlags::SupportMailRequested);
    SetSupportCaseId("");
    RemoveSupportFiles();
  }
  void TearDown() override {
    RegisterPage(25, nullptr);
    RegisterPage(89, nullptr);
    SettingsTest::TearDown();
  }
  // Waits (at most 30 s) for the test mail on its way to end.
  static bool WaitForTestMail() {
    // 3000 rounds of 10 ms give the limit. A mail that hangs makes the test fail instead of
    // blocking the run.
    for (int i = 0; i < 3000; ++i) {
      if (!GetMailStatus().testSending) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The lines of the e-mail section's mail status, each ended by a newline.
  static std::string StatusText(PageDocument* doc) {
    std::string out;
    const tinyxml2::XMLElement* status = Setting(doc)->FirstChildElement("mailstatus");
    if (status == nullptr) return "<no status>";
    for (auto* line = status->FirstChildElement("line"); line; line = line->NextSiblingElement("line")) {
      // GetText returns null for an element without text, and a std::string must not be built from
      // null.
      out += std::string(line->GetText() ? line->GetText() : "") + "\n";
    }
    return out;
  }
  // A file that cannot be read yields "<missing>", which lets a test check for absence with the
  // same call that checks the content.
  static std::string Read(const char* name) {
    std::string text;
    return zb::platform::ReadFile(SupportFilePath(name), text) ? text : "<missing>";
  }
  // Calls the page function without a login: the session is filled in by hand with an id and the
  // rights under test. The returned Doc takes over the page.
  static Doc Request(const Params& params, uint32_t rights = kAll) {
    HttpRequest request;
    for (const auto& [name, value] : params) request.params[name] = value;
    request.peerAddress = "127.0.0.1";
    SessionInfo session;
    session.sessionId = "s1";
    session.user.rights = rights;
    return Doc(SendDiagMail(Handler(), &request, &session));
  }
  // A stand-in page family that names the page it built.
  static PageDocument* FakeArrays(WebGuiHandler* handler, HttpRequest*, SessionInfo*) {
    auto* doc = new PageDocument(handler->tempDir + "arrman.xml");
    doc->CreateRoot()->InsertEndChild(doc->NewElement("arrays_page"));
    return doc;
  }
  static PageDocument* FakeDqm(WebGuiHandler* handler, HttpRequest*, SessionInfo*) {
    auto* doc = new PageDocument(handler->tempDir + "dqm.xml");
    doc->CreateRoot()->InsertEndChild(doc->NewElement("dqm_page"));
    return doc;
  }
};

// The test mail answers at once; its result shows in the section's mail status on the next view.
TEST_F(SupportMailTest, TestMailReachesTheServerAndNothingIsStored) {
  zb::test::TempFolder folder;
  // Declared after the folder so that it is destroyed first, while the folder it was started with
  // still exists.
  mail_test::SmtpPeer peer;
  ASSERT_TRUE(peer.Start(folder, {}));
  // The test mail request below names no server, so the peer's port has to be stored beforehand.
  Doc saved = Manage({{"func", "SetSmtp"}, {"smtpadd", "127.0.0.1"}, {"port", std::to_string(peer.Port())},
                      {"fromadd", "raid@example.test"}, {"lognamedd", ""}, {"passdd", ""}, {"enable", "1"}});
  ASSERT_EQ(Messages(saved.get()), "info: The mail server settings have been saved.\n");

  // TestSubmit turns the add form into a test: the address gets a mail but does not join the list.
  Doc sent = Manage({{"func", "AddRecipient"}, {"email", "ops@example.test"}, {"name", "Ops"}, {"check_error", "1"},
                     {"TestSubmit", "1"}});
  EXPECT_EQ(Messages(sent.get()), "info: Sending a test mail ... (its result follows in the event log)\n");
  EXPECT_EQ(Setting(sent.get())->FirstChildElement("recipients")->FirstChildElement("recipient"), nullptr);
  ASSERT_TRUE(WaitForTestMail());
  const auto messages = peer.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(std::string(messages[0]["mail_from"]), "raid@example.test");
  EXPECT_EQ(messages[0]["rcpt_tos"], nlohmann::json::array({"ops@example.test"}));
  EXPECT_NE(std::string(messages[0]["data"]).find("This is a test mail."), std::string::npos);
  Doc shown = Manage({{"func", "ShowEmail"}});
  // The search includes the closing newline, so the text must end the line, while anything may
  // stand in front of it.
  EXPECT_NE(StatusText(shown.get()).find(" Test mail to ops@example.test has been sent.\n"), std::string::npos)
      << StatusText(shown.get());

  // A server that is not there: the failure with its reason, still nothing stored.
  const int gone = zb::test::FindFreePort();
  // The enable field is left out, which turns event mail off, yet the test mail is still
  // attempted.
  Manage({{"func", "SetSmtp"}, {"smtpadd", "127.0.0.1"}, {"port", std::to_string(gone)},
          {"fromadd", "raid@example.test"}, {"lognamedd", ""}, {"passdd", ""}});
  Doc failed = Manage({{"func", "AddRecipient"}, {"email", "ops@example.test"}, {"name", "Ops"},
                       {"check_error", "1"}, {"TestSubmit", "1"}});
  EXPECT_EQ(Messages(failed.get()), "info: Sending a test mail ... (its result follows in the event log)\n");
  ASSERT_TRUE(WaitForTestMail());
  shown = Manage({{"func", "ShowEmail"}});
  EXPECT_NE(StatusText(shown.get()).find(" Test mail to ops@example.test failed: no connection to 127.0.0.1:" +
                                         std::to_string(gone) + "\n"),
            std::string::npos)
      << StatusText(shown.get());
  // Still the one message from the first half: the second mail went to the other port and not to
  // the peer, which is still running.
  EXPECT_EQ(peer.Messages().size(), 1u);
}

TEST_F(SupportMailTest, RequestSavesThePagesAndRaisesTheFlag) {
  RegisterPage(25, FakeArrays);
  RegisterPage(89, FakeDqm);
  Doc doc = Request({{"func", "sendmail"}, {"caseid", "12345"}});
  EXPECT_STREQ(doc->root->Attribute("title"), "Array Management");
  EXPECT_EQ(Messages(doc.get()),
            "info: Sending Email to Norvale Support. You can view result in event page later.\n");
  EXPECT_NE(doc->root->FirstChildElement("nvl_raid"), nullptr);
  EXPECT_TRUE(ServerFlags::Test(ServerFlags::SupportMailRequested));
  EXPECT_EQ(SupportCaseId(), "12345");
  // Each page must land in its own file: 25 in diagarrman.xml and 89 in diagdqm.xml.
  EXPECT_NE(Read("diagarrman.xml").find("<arrays_page/>"), std::string::npos);
  EXPECT_NE(Read("diagdqm.xml").find("<dqm_page/>"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(SupportFilePath("diagdqm.xml").c_str(), &st), 0);
  // The mask drops the file type bits; what remains lets only the owner read and write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The installed program folder is only read: nothing of the request lands there.
  for (const char* name : {"diagdqm.xml", "diagarrman.xml"}) {
    EXPECT_NE(::stat(zb::platform::JoinPath(zb::platform::ProgramDir(), name).c_str(), &st), 0) << name;
  }

  // A second request before the mail went: its case id is the one sent.
  Request({{"func", "sendmail"}, {"caseid", "case-2.b_c"}});
  // Hyphen, dot and underscore are accepted in a case id, while the slash in "../x" is refused in
  // the next test.
  EXPECT_EQ(SupportCaseId(), "case-2.b_c");
}

TEST_F(SupportMailTest, RefusedRequestsChangeNothing) {
  RegisterPage(25, FakeArrays);
  RegisterPage(89, FakeDqm);
  // Too long at 32 characters, a line break that could add a mail header, a slash and an empty id
  // all give the parameter error. The last two rows give no message: func is compared with its
  // exact case, and a request without caseid is not treated as a support request, unlike one whose
  // caseid is empty.
  const struct {
    Params params;
    uint32_t rights;
    const char* message;
  } cases[] = {
      {{{"func", "sendmail"}, {"caseid", "12345"}}, ArrayRights | TaskRight, "error: Insufficient privilege!\n"},
      {{{"func", "sendmail"}, {"caseid", std::string(32, '1')}}, kAll, "error: Parameter error.\n"},
      {{{"func", "sendmail"}, {"caseid", "12\r\nBcc: x@y"}}, kAll, "error: Parameter error.\n"},
      {{{"func", "sendmail"}, {"caseid", "../x"}}, kAll, "error: Parameter error.\n"},
      {{{"func", "sendmail"}, {"caseid", ""}}, kAll, "error: Parameter error.\n"},
      {{{"func", "SendMail"}, {"caseid", "12345"}}, kAll, ""},
      {{{"func", "sendmail"}}, kAll, ""},
  };
  // Nothing is reset between the rows, so a trace left by one of them would also fail the rows
  // after it.
  for (const auto& c : cases) {
    Doc doc = Request(c.params, c.rights);
    EXPECT_EQ(Messages(doc.get()), c.message);
    EXPECT_FALSE(ServerFlags::Test(ServerFlags::SupportMailRequested));
    EXPECT_EQ(SupportCaseId(), "");
    EXPECT_EQ(Read("diagdqm.xml"), "<missing>");
  }
}

}  // namespace

}  // namespace zb
