// cli.cgi end to end: a real zbnode on the simulated controller, command lines posted as the
// console client posts them, the reply read byte for byte, and the CLI page for browsers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/zbnode_machine.h"

namespace {

using zb::test::HttpResponse;
using zb::test::XmlElementText;

constexpr const char* kBrowserAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

// The text of res with the escapes undone, as the console client reads it.
std::string ReplyText(const std::string& body) {
  std::string text = XmlElementText(body, "res");
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 6, "&#x0A;") == 0) {
      out += '\n';
      i += 5;
    } else if (text.compare(i, 6, "&#x09;") == 0) {
      out += '\t';
      i += 5;
    } else if (text.compare(i, 4, "&lt;") == 0) {
      out += '<';
      i += 3;
    } else if (text.compare(i, 4, "&gt;") == 0) {
      out += '>';
      i += 3;
    } else if (text.compare(i, 5, "&amp;") == 0) {
      out += '&';
      i += 4;
    } else {
      out += text[i];
    }
  }
  return out;
}

class CliCgiTest : public zb::test::ZbnodeMachineTest {
 protected:
  void SetUp() override {
    ZbnodeMachineTest::SetUp();
    ASSERT_TRUE(OpenSession());
  }
  HttpResponse Post(const std::string& target, const std::string& body, const std::string& accept = "") {
    return ZbnodeMachineTest::Post(target, body, accept.empty() ? std::string() : "Accept: " + accept + "\r\n");
  }
  // One command as the console client sends it: the line as typed, not encoded.
  HttpResponse Command(const std::string& line, const std::string& accept = "") {
    return Post("/0/cli.cgi", "userid=" + sid_ + "&func=Sendcmd&cmd=" + line, accept);
  }
};

TEST_F(CliCgiTest, CommandRepliesAsTheConsoleClientReadsThem) {
  HttpResponse r = Command("help delete");
  ASSERT_TRUE(r.ok) << r.head;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "application/xml");
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n"
      "<nvl_keepwell_page>\r\n"
      "    <nvl_cli>\r\n"
      "        <res>Delete Command&#x0A;&#x09;This command allows you to delete an existing RAID array or remove"
      "&#x0A;&#x09;a spare disk. After deletion, the original array and all data on it&#x0A;&#x09;will be lost. "
      "All the member disks will be listed as available single disks.&#x0A;Syntax:&#x0A;&#x09;delete "
      "{array id | spare id}&#x0A;</res>\r\n"
      "    </nvl_cli>\r\n"
      "    <session>\r\n"
      "        <login>yes</login>\r\n"
      "        <session_id>" + sid_ + "</session_id>\r\n"
      "        <server_version>2.14.0</server_version>\r\n"
      "    </session>\r\n"
      "</nvl_keepwell_page>\r\n";
  EXPECT_EQ(r.body, expected);

  struct {
    const char* line;
    std::string start;  // what the reply text begins with
  } cases[] = {
      {"query controllers", "ID                         \tChannel   \tName\n1                          \t"},
      {"query devices", "ID\tCapacity(GB)  MaxFree(GB)  Flag    Status        ModelNumber\n" + std::string(78, '-') + "\n"},
      {"query arrays", "ID    Capacity(GB)    Type        Status   Block  Sector   Cache            Name\n"},
      {"Query controllers", "ERROR: Unknown command Query .\n"},
      {"<b>x</b>&", "ERROR: Unknown command <b>x</b> .\n"},  // '&' ends the form field
      {"create RAID0", "Create Command\n\tThis command allows you"},
  };
  for (const auto& c : cases) {
    const HttpResponse reply = Command(c.line);
    ASSERT_TRUE(reply.ok) << c.line;
    EXPECT_EQ(ReplyText(reply.body).rfind(c.start, 0), 0u) << c.line << "\n" << reply.body;
  }
  // An empty line gives an empty res; markup of the reply is escaped on the wire.
  EXPECT_NE(Command("").body.find("        <res></res>\r\n"), std::string::npos);
  // (The request parser drops a '<' or '>' that arrives URL-encoded.)
  const HttpResponse escaped = Command("%3Cb%3Ex%26%22%27");
  EXPECT_NE(escaped.body.find("<res>ERROR: Unknown command bx&amp;&quot;&apos; .&#x0A;</res>"), std::string::npos)
      << escaped.body;
}

TEST_F(CliCgiTest, CommandsChangeTheArraysAndTheNextCommandSeesThem) {
  const std::string before = ReplyText(Command("query arrays").body);
  HttpResponse r = Command("create RAID1 disks=1/1,1/2 name=CliPair");
  EXPECT_EQ(ReplyText(r.body), "") << r.body;
  const std::string after = ReplyText(Command("query arrays").body);
  EXPECT_NE(after.find("CliPair\n"), std::string::npos) << before << "\n" << after;
}

TEST_F(CliCgiTest, PageForBrowsersAndWithoutSession) {
  // Without func: the CLI page with its stylesheet.
  HttpResponse page = Post("/0/cli.cgi", "userid=" + sid_);
  EXPECT_NE(page.body.find("<?xml-stylesheet type=\"text/xsl\" href=\"cli.xsl\"?>"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("<nvl_keepwell_page title=\"CLI Management\""), std::string::npos) << page.body;
  // A browser posting the form without script sees the answer on the page, as text.
  HttpResponse html = Command("help%20clear", kBrowserAccept);
  EXPECT_EQ(html.Header("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_NE(html.body.find("<h1>CLI Management</h1>"), std::string::npos) << html.body;
  EXPECT_NE(html.body.find("<pre class=\"zb-cli-output\" role=\"status\">Clear Command\n\tClear the screen\n"),
            std::string::npos)
      << html.body;
  HttpResponse markup = Command("%3Cb%3Ebold%3C/b%3E%26amp;", kBrowserAccept);
  const size_t pre = markup.body.find("<pre");
  EXPECT_NE(markup.body.find("Unknown command bbold/b&amp;amp; ."), std::string::npos)
      << markup.body.substr(pre == std::string::npos ? 0 : pre, 300);
  // Rescan and Mute controller alarm answer with the page and say what they did.
  const struct {
    const char* func;
    const char* answer;
  } quickActions[] = {
      {"Rescan", "<message type=\"info\">The disks have been scanned again.</message>"},
      {"BeeperMute", "<message type=\"info\">The controller accepted the command to mute its alarm; "
                     "it does not report whether the alarm still sounds.</message>"},
  };
  for (const auto& q : quickActions) {
    HttpResponse quick = Post("/0/cli.cgi", "userid=" + sid_ + "&func=" + q.func);
    EXPECT_NE(quick.body.find("title=\"CLI Management\""), std::string::npos) << q.func;
    EXPECT_NE(quick.body.find(q.answer), std::string::npos) << q.func << quick.body;
  }
  // No session: the login page, which the console client recognises by its message.
  HttpResponse none = Post("/0/cli.cgi", "func=Sendcmd&cmd=rescan");
  EXPECT_EQ(none.body.find("<nvl_cli>"), std::string::npos);
  EXPECT_NE(none.body.find("<login>no</login>"), std::string::npos) << none.body;
}

}  // namespace
