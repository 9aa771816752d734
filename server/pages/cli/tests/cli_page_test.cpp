// cli.cgi: the command reply exactly as the console client reads it, the CLI page, the quick
// actions and their rights, against the simulated controller.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "server/core/access/session_manager.h"
#include "server/core/access/user_record.h"
#include "server/core/http/http_request.h"
#include "server/core/web/page_document.h"
#include "server/core/web/tests/page_messages.h"
#include "server/core/web/web_gui_handler.h"
#include "server/cli/tests/cli_sim_fixture.h"
#include "server/model/model_change_count.h"
#include "server/pages/cli/cli_page.h"

namespace zb {

namespace {

using Doc = std::unique_ptr<PageDocument>;

// One handler serves the whole test program and is deliberately never deleted, so documents can
// use its temporary directory at any time.
WebGuiHandler* Handler() {
  static WebGuiHandler* handler = new WebGuiHandler;
  return handler;
}

// The session id "s1" returns in the saved documents, where the expected bytes name it.
SessionInfo Session(uint32_t rights, const char* name = "tester") {
  SessionInfo session;
  session.sessionId = "s1";
  std::strncpy(session.user.name, name, sizeof session.user.name - 1);
  session.user.rights = rights;
  return session;
}

// Calls the cli.cgi handler directly, without a server: parameters go straight into the request,
// and the returned document is examined in memory or after saving.
class CliPageTest : public cli_test::CliSimTest {
 protected:
  // By default the user has every right and the request has no raw text, which the handler treats
  // as a client that does not ask for HTML. Only a given accept value writes a header for it to
  // find.
  Doc Manage(const std::map<std::string, std::string>& params, uint32_t rights = 0xFFFFFFFFu,
             const std::string& accept = "") {
    HttpRequest request;
    for (const auto& [name, value] : params) request.params[name] = value;
    if (!accept.empty()) request.rawText = "POST /cli.cgi HTTP/1.1\r\nAccept: " + accept + "\r\n\r\n";
    SessionInfo session = Session(rights);
    return Doc(ManageCli(Handler(), &request, &session));
  }
  // The document as the front saves it, after the session block.
  static std::string Saved(PageDocument* doc) {
    // The session block has to be set before saving, because it is part of the bytes that the
    // tests compare.
    doc->SetSession(true, "s1");
    EXPECT_EQ(doc->SaveFile(), tinyxml2::XML_SUCCESS);
    // Binary mode keeps the "\r\n" line ends as they were written.
    std::ifstream in(doc->Path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A missing nvl_cli, a missing res and an empty res all give "". Tests that must tell them apart
  // look at the saved text instead.
  static std::string Res(const PageDocument* doc) {
    const tinyxml2::XMLElement* cli = doc->root->FirstChildElement("nvl_cli");
    const tinyxml2::XMLElement* res = cli != nullptr ? cli->FirstChildElement("res") : nullptr;
    return res != nullptr && res->GetText() != nullptr ? res->GetText() : "";
  }
  static std::string Stylesheet(PageDocument* doc) {
    for (tinyxml2::XMLNode* n = doc->FirstChild(); n != nullptr; n = n->NextSibling()) {
      // tinyxml2 keeps both the XML header and a stylesheet instruction as declarations, so the
      // node type alone is not enough and the value is searched for its name.
      if (n->ToUnknown() == nullptr && n->ToDeclaration() != nullptr) {
        const std::string v = n->Value();
        if (v.find("xml-stylesheet") != std::string::npos) return v;
      }
    }
    return "";
  }
  static std::string Messages(const PageDocument* doc) { return web_test::MessageLines(doc); }
};

TEST_F(CliPageTest, CommandReplyIsWrittenAsTheConsoleClientReadsIt) {
  LoadDisks(2);
  Doc doc = Manage({{"func", "Sendcmd"}, {"cmd", "query controllers"}});
  const std::string text = Res(doc.get());
  // Only the heading and the start of the first row are fixed here: the padded "ID" column, the
  // tabs, and controller number 1.
  EXPECT_EQ(text.rfind("ID                         \tChannel   \tName\n1  ", 0), 0u) << text;
  const std::string saved = Saved(doc.get());
  std::string escaped;
  // The expected bytes are built from the reply itself, so this test fixes layout and escaping,
  // not the command's wording. Only line feeds and tabs are translated; markup characters have
  // their own case in RepliesOfEveryKind.
  for (char c : text) {
    if (c == '\n') {
      escaped += "&#x0A;";
    } else if (c == '\t') {
      escaped += "&#x09;";
    } else {
      escaped += c;
    }
  }
  EXPECT_EQ(saved,
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n"
            "<nvl_keepwell_page>\r\n"
            "    <nvl_cli>\r\n"
            "        <res>" + escaped + "</res>\r\n"
            "    </nvl_cli>\r\n"
            "    <session>\r\n"
            "        <login>yes</login>\r\n"
            "        <session_id>s1</session_id>\r\n"
            "        <server_version>2.14.0</server_version>\r\n"
            "    </session>\r\n"
            "</nvl_keepwell_page>\r\n");
}

TEST_F(CliPageTest, RepliesOfEveryKind) {
  LoadDisks(2);
  // The expected text includes the indentation and the line end, so an empty res is distinguished
  // from an absent one. In the first case \xC3\xA9 is one UTF-8 character of two bytes, and each
  // byte becomes its own '*'.
  struct {
    std::map<std::string, std::string> params;
    uint32_t rights;
    const char* saved;  // the res line as saved
  } cases[] = {
      // Markup and bytes outside ASCII arrive escaped or as '*'.
      {{{"func", "Sendcmd"}, {"cmd", "<b>&'\"\xC3\xA9"}}, 0xFFFFFFFFu,
       "        <res>ERROR: Unknown command &lt;b&gt;&amp;&apos;&quot;** .&#x0A;</res>\r\n"},
      // An empty or missing line: an empty res.
      {{{"func", "Sendcmd"}, {"cmd", ""}}, 0xFFFFFFFFu, "        <res></res>\r\n"},
      {{{"func", "Sendcmd"}}, 0xFFFFFFFFu, "        <res></res>\r\n"},
      // A refused command still answers its line.
      {{{"func", "Sendcmd"}, {"cmd", "rescan"}}, TaskRight,
       "        <res>ERROR: Insufficient privilege!&#x0A;</res>\r\n"},
  };
  for (const auto& c : cases) {
    Doc doc = Manage(c.params, c.rights);
    // No Accept header was sent, so the plain reply must carry neither stylesheet nor title.
    EXPECT_EQ(Stylesheet(doc.get()), "");
    EXPECT_EQ(doc->root->Attribute("title"), nullptr);
    const std::string saved = Saved(doc.get());
    EXPECT_NE(saved.find(c.saved), std::string::npos) << saved;
  }
}

// Every command is followed by a refresh of the model, the ones that only read included.
TEST_F(CliPageTest, EveryCommandRefreshesTheModel) {
  LoadDisks(2);
  Manage({{"func", "Sendcmd"}, {"cmd", "query controllers"}});  // the model is current from here on
  // The list mixes reading, changing and help commands with an unknown word and an empty line,
  // since the refresh must not depend on what the interpreter made of the line.
  for (const char* line : {"query controllers", "query disks", "help", "  help create", "rescan", "nosuch", ""}) {
    const uint64_t before = ModelChangeCount();
    Manage({{"func", "Sendcmd"}, {"cmd", line}});
    // Compared for difference, not for an increase of one, because a command such as "rescan" may
    // change the count more than once.
    EXPECT_NE(ModelChangeCount(), before) << "no refresh after \"" << line << "\"";
  }
}

TEST_F(CliPageTest, PageAndQuickActions) {
  LoadDisks(2);
  Doc page = Manage({});
  EXPECT_EQ(Stylesheet(page.get()), "xml-stylesheet type=\"text/xsl\" href=\"cli.xsl\"");
  EXPECT_STREQ(page->root->Attribute("title"), "CLI Management");
  ASSERT_NE(page->root->FirstChildElement("nvl_cli"), nullptr);
  // The element is there but has no res, because no command has run.
  EXPECT_EQ(page->root->FirstChildElement("nvl_cli")->FirstChild(), nullptr);
  EXPECT_NE(page->root->FirstChildElement("adapters"), nullptr);
  EXPECT_NE(page->root->FirstChildElement("Drivers"), nullptr);

  // Each button answers; the alarm has the name every page gives it.
  const struct {
    const char* func;
    const char* answer;
  } buttons[] = {
      {"Rescan", "info: The disks have been scanned again.\n"},
      {"BeeperMute", "info: The controller accepted the command to mute its alarm; "
                     "it does not report whether the alarm still sounds.\n"},
  };
  for (const auto& b : buttons) {
    // TaskRight holds neither of the accepted rights, so both buttons are refused, and the refusal
    // still comes as the titled CLI page.
    Doc refused = Manage({{"func", b.func}}, TaskRight);
    EXPECT_EQ(Messages(refused.get()), "error: Insufficient privilege!\n") << b.func;
    EXPECT_STREQ(refused->root->Attribute("title"), "CLI Management");
    // The array right alone is enough for both buttons.
    Doc done = Manage({{"func", b.func}}, ArrayRights);
    EXPECT_EQ(Messages(done.get()), b.answer) << b.func;
  }
  // Device rights are enough to rescan, not to mute the alarm.
  EXPECT_EQ(Messages(Manage({{"func", "Rescan"}}, DeviceRights).get()), "info: The disks have been scanned again.\n");
  EXPECT_EQ(Messages(Manage({{"func", "BeeperMute"}}, DeviceRights).get()), "error: Insufficient privilege!\n");

  // A browser posting the form gets the reply as the CLI page.
  Doc html = Manage({{"func", "Sendcmd"}, {"cmd", "help clear"}}, 0xFFFFFFFFu, "text/html,*/*;q=0.8");
  EXPECT_EQ(Stylesheet(html.get()), "xml-stylesheet type=\"text/xsl\" href=\"cli.xsl\"");
  EXPECT_EQ(Res(html.get()), "Clear Command\n\tClear the screen\nSyntax:\n\tclear\n");
  EXPECT_NE(html->root->FirstChildElement("adapters"), nullptr);
}

TEST_F(CliPageTest, EventsNameTheSessionUser) {
  LoadDisks(2);
  // Built by hand because Manage always signs in as "tester", and this test needs another user
  // name to look for.
  HttpRequest request;
  request.params["func"] = "Sendcmd";
  request.params["cmd"] = "create RAID1 disks=1/1,1/2 name=Pair";
  SessionInfo session = Session(ArrayRights, "carol");
  Doc doc(ManageCli(Handler(), &request, &session));
  // A successful creation prints nothing, so the proof that it ran is the event below.
  EXPECT_EQ(Res(doc.get()), "");
  // The newest event is compared whole, including its two trailing spaces.
  EXPECT_EQ(Posted().back(), "User carol Creating RAID 1 (Mirroring) Array 'Pair' Succeed.  ");
}

}  // namespace

}  // namespace zb
