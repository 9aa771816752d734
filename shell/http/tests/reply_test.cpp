// Reading the server's XML replies: session block, messages, decoded texts.
#include <gtest/gtest.h>

#include "shell/http/page_reply.h"

namespace zb::client {
namespace {

// A full page as after a login: the XML declaration, the stylesheet line and the "autoskip"
// element stand before the session block and must not disturb the search for it.
const char* kLoggedIn =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n"
    "<?xml-stylesheet type=\"text/xsl\" href=\"skip.xsl\"?>\r\n"
    "<nvl_keepwell_page>\r\n"
    "    <autoskip>\r\n        <name>login.cgi</name>\r\n    </autoskip>\r\n"
    "    <session>\r\n        <login>yes</login>\r\n"
    "        <session_id>a1a7e415e93d84805865c09c7e351d05</session_id>\r\n"
    "        <server_version>2.14.0</server_version>\r\n    </session>\r\n"
    "</nvl_keepwell_page>\r\n";

// Separates three states: no session block, a block without a login, and a login. A refused login
// can still carry an id ("administrator"), " yes " without an id is no login, and an empty session
// element counts as no block at all.
TEST(PageReply, SessionBlockAndMessages) {
  struct Case {
    std::string body;
    bool hasSession;
    bool loggedIn;
    std::string sid;
  } cases[] = {
      {kLoggedIn, true, true, "a1a7e415e93d84805865c09c7e351d05"},
      {"<nvl_keepwell_page><session><login>no</login><session_id>administrator</session_id></session>"
       "</nvl_keepwell_page>",
       true, false, "administrator"},
      {"<nvl_keepwell_page><session><login> yes </login></session></nvl_keepwell_page>", true, false, ""},
      {"<nvl_keepwell_page><session><login>yes</login><session_id>  </session_id></session></nvl_keepwell_page>",
       true, false, ""},
      {"<nvl_keepwell_page><nvl_cli><res>x</res></nvl_cli></nvl_keepwell_page>", false, false, ""},
      {"<nvl_keepwell_page><session/></nvl_keepwell_page>", false, false, ""},
  };
  for (const Case& c : cases) {
    PageReply reply;
    std::string error;
    // Asserted, because the getters say nothing about the page after a failed parse.
    ASSERT_TRUE(reply.Parse(c.body, &error)) << error;
    EXPECT_EQ(reply.HasSession(), c.hasSession) << c.body;
    EXPECT_EQ(reply.LoggedIn(), c.loggedIn) << c.body;
    EXPECT_EQ(reply.SessionId(), c.sid) << c.body;
  }
}

// References are decoded before trimming: "done&#x0A;" first becomes "done" plus LF, and then
// loses the LF. Decoded '<' and '>' stay plain text and open no element.
TEST(PageReply, MessagesAreDecoded) {
  PageReply reply;
  std::string error;
  ASSERT_TRUE(reply.Parse("<nvl_keepwell_page title=\"Login\"><messages>"
                          "<message type=\"error\">Login failed &amp; &lt;retry&gt; &quot;now&quot; &apos;x&apos;</message>"
                          "<message type=\"info\">done&#x0A;</message></messages>"
                          "<session><login>no</login></session></nvl_keepwell_page>",
                          &error))
      << error;
  // Asserted, since the checks below index both messages.
  ASSERT_EQ(reply.Messages().size(), 2u);
  EXPECT_EQ(reply.Messages()[0].type, "error");
  EXPECT_EQ(reply.Messages()[0].text, "Login failed & <retry> \"now\" 'x'");
  EXPECT_EQ(reply.Messages()[1].type, "info");
  EXPECT_EQ(reply.Messages()[1].text, "done");
}

// ElementText itself does not trim, so the two blanks at the end stay. CR and LF are written as
// references because a literal CR LF would reach the text as a single LF.
TEST(PageReply, TextKeepsEveryDecodedCharacter) {
  PageReply reply;
  // A null error pointer is allowed.
  ASSERT_TRUE(reply.Parse("<nvl_keepwell_page><res>a&#x09;b&#x0D;&#x0A;c&apos;&amp;d  </res></nvl_keepwell_page>",
                          nullptr));
  EXPECT_EQ(ElementText(reply.Root()->FirstChildElement("res")), "a\tb\r\nc'&d  ");
}

// Covers both ways to fail: unclosed or mismatched tags stop the XML parser, while the html page
// is well-formed and fails on its root name. Either way a reason must be given and no session
// reported.
TEST(PageReply, NotAPageIsAnError) {
  for (const char* body : {"", "plain text", "<nvl_keepwell_page>", "<html><body/></html>",
                           "<nvl_keepwell_page><a></b></nvl_keepwell_page>"}) {
    PageReply reply;
    std::string error;
    EXPECT_FALSE(reply.Parse(body, &error)) << body;
    EXPECT_FALSE(error.empty()) << body;
    EXPECT_FALSE(reply.HasSession());
  }
}

}  // namespace
}  // namespace zb::client
