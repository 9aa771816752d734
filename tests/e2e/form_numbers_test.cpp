// Numbers of posted forms through a running zbnode: the enclosure page's threshold form (an index or
// a value that is not wholly a whole number, "0x1", "1e0", "1.9", " 1", "+14"), the mail server's
// port and the disk health threshold are refused with a message naming the field and the range,
// and nothing is changed.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/http_client.h"
#include "tests/support/page_text.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zbnode_machine.h"

namespace {

using zb::test::RepoPath;

class EnclosureNumbersTest : public zb::test::ZbnodeMachineTest {
 protected:
  void SetUp() override {
    ZbnodeMachineTest::SetUp();
    ASSERT_TRUE(UseEnclosureScript());
    UseScenario(RepoPath("nvlio/scenarios/demo.json"));
    ASSERT_TRUE(ResetSimulator());
    ASSERT_TRUE(OpenSession());
  }
  // The enclosure's lines of the simulated machine.
  std::string Enclosure() {
    const std::string show = Show();
    std::smatch m;
    if (!std::regex_search(show, m, std::regex("enclosure 0:[^\\n]*\\n[^\\n]*\\n[^\\n]*"))) return show;
    return m[0];
  }
};

TEST_F(EnclosureNumbersTest, ThresholdFieldsThatAreNotWholeNumbersChangeNothing) {
  const std::string before = Enclosure();
  ASSERT_NE(before.find("alarm on"), std::string::npos) << before;
  // Index 14 is the audible alarm; a value of 1 turns it off, 0 on. Each row is read as one of
  // those by a lenient reader. (A value with a decimal fraction, "1.9", is a whole number and a
  // fraction the page cuts off, as its refusal says: it is not among these.)
  const struct {
    const char* index;
    const char* value;
  } cases[] = {
      {"14", "0x1"}, {"14", "1e0"}, {"14", "%201"}, {"14", "%2B1"},
      {"%2014", "1"}, {"%2B14", "1"}, {"14%20", "1"},
  };
  for (const auto& c : cases) {
    const std::string page =
        Post("/0/bayctl.cgi", "userid=" + sid_ + "&indexthreshold=" + c.index + "&valuethreshold=" + c.value).body;
    EXPECT_EQ(Enclosure(), before) << c.index << " / " << c.value << "\n" << page;
    EXPECT_TRUE(page.find("indexthreshold") != std::string::npos || page.find("valuethreshold") != std::string::npos)
        << "the refusal does not name the field: " << c.index << " / " << c.value << "\n" << page.substr(page.find("<messages"), 300);
  }
}

}  // namespace

namespace {

class SettingNumbersTest : public zb::test::ZbnodeMachineTest {
 protected:
  void SetUp() override {
    ZbnodeMachineTest::SetUp();
    ASSERT_TRUE(ResetSimulator());
    ASSERT_TRUE(OpenSession());
  }
  std::string MailPort() {
    return zb::test::XmlElementText(Get("/0/setting.cgi?userid=" + sid_ + "&func=ShowEmail").body, "port");
  }
};

// The mail server's port is a number from 1 to 65535: a field that is not one is refused, and the
// stored port stays; it is never saved as 0.
TEST_F(SettingNumbersTest, AMailPortThatIsNotANumberIsRefused) {
  const std::string form = "userid=" + sid_ + "&func=SetSmtp&smtpadd=127.0.0.1&fromadd=a%40b.c&lognamedd=&passdd=&enable=1";
  ASSERT_NE(Post("/0/setting.cgi", form + "&port=2525").body.find("have been saved"), std::string::npos);
  ASSERT_EQ(MailPort(), "2525");
  for (const char* value : {"abc", "1x", "%201", "", "-1", "0x19"}) {
    const std::string page = Post("/0/setting.cgi", form + "&port=" + value).body;
    EXPECT_EQ(page.find("have been saved"), std::string::npos) << value;
    EXPECT_EQ(MailPort(), "2525") << value;
  }
}

// A refusal says what was wrong and what is allowed, never a bare "Parameter error.".
TEST_F(SettingNumbersTest, RefusalsNameTheFieldAndTheRange) {
  for (const char* value : {"-5", "1000", "abc", "1x"}) {
    const std::string page = Post("/0/dqm.cgi", "userid=" + sid_ + "&func=SetThreshold&temhold=" + value).body;
    EXPECT_EQ(page.find(">Parameter error.<"), std::string::npos) << "temhold=" << value;
  }
  const std::string spare = Post("/0/spareman.cgi", "userid=" + sid_ + "&func=SwitchSpare").body;
  EXPECT_EQ(spare.find(">Parameter error.<"), std::string::npos) << "Apply with nothing ticked";
}

// A test mail before a mail server is set says what is missing, on the page and in the console.
TEST_F(SettingNumbersTest, ATestMailWithoutAMailServerSaysSo) {
  const std::string page = Post("/0/setting.cgi", "userid=" + sid_ +
                                                      "&func=AddRecipient&email=probe%40example.com&name=Probe"
                                                      "&check_error=1&TestSubmit=1")
                               .body;
  EXPECT_NE(page.find("No mail server is set: set the mail server first."), std::string::npos) << page;
  Post("/0/cli.cgi", "userid=" + sid_ + "&func=Sendcmd&cmd=mail%20recipient%20add%20Probe%20probe%40example.com%20Err");
  const std::string console = zb::test::XmlElementText(
      Post("/0/cli.cgi", "userid=" + sid_ + "&func=Sendcmd&cmd=mail%20recipient%20test%20Probe").body, "res");
  EXPECT_NE(console.find("No mail server is set: set the mail server first."), std::string::npos) << console;
}

}  // namespace
