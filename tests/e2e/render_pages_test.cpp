// zbnode end to end: pages answered as HTML to browsers (transformed on the server with the page's
// own stylesheet) and as the unchanged XML document to every other client.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/program_launcher.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zbnode_machine.h"

namespace {

using zb::test::XmlElementText;
using zb::test::RepoPath;

using zb::test::HttpResponse;

// What Chromium sends when it navigates to a page.
constexpr const char* kBrowserAccept =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8,"
    "application/signed-exchange;v=b3;q=0.7";

// The text of the first h1 of an HTML page.
std::string Heading(const std::string& html) {
  size_t at = html.find("<h1>");
  if (at == std::string::npos) return "";
  at += 4;
  return html.substr(at, html.find("</h1>", at) - at);
}

class RenderPagesTest : public zb::test::ZbnodeMachineTest {
 protected:
  // Starts zbnode; `ownWebRoot` gives it a web root of its own (copies of the repository's files)
  // that the test may change.
  void StartServer(bool ownWebRoot = false) {
    if (ownWebRoot) {
      webRoot_ = folder.ProgramDir() + "/webguiroot";
      ASSERT_EQ(unlink(webRoot_.c_str()), 0);
      std::filesystem::copy(RepoPath("webguiroot"), webRoot_, std::filesystem::copy_options::recursive);
    }
    ASSERT_TRUE(ZbnodeMachineTest::StartServer());
  }

  // A request for `target` with the given Accept header (none when empty); `body` makes it a form POST.
  HttpResponse Request(const std::string& target, const std::string& accept, const std::string& body = "") {
    std::string headers = accept.empty() ? "" : "Accept: " + accept + "\r\n";
    std::string request;
    if (body.empty()) {
      request = zb::test::BuildGet(target, false, headers);
    } else {
      request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body;
    }
    return zb::test::HttpExchange(port_, request);
  }

  std::string Login() {
    HttpResponse r = Request("/login.cgi", "", "func=Auth&user=RAID&pwd=nvl");
    return XmlElementText(r.body, "session_id");
  }

  // xsltproc's transformation of `xml` with the repository's stylesheets (the page's own
  // instruction names the stylesheet).
  std::string Xsltproc(const std::string& xml) {
    std::string in = folder.Sub("page.xml");
    EXPECT_TRUE(folder.WriteFile(in, xml));
    // The instruction's href is relative: the page must lie next to the stylesheets.
    std::string xslDir = folder.Sub("xsl");
    std::filesystem::create_directories(xslDir);
    for (const auto& entry : std::filesystem::directory_iterator(RepoPath("webguiroot/xsl"))) {
      std::filesystem::copy_file(entry.path(), xslDir + "/" + entry.path().filename().string(),
                                 std::filesystem::copy_options::overwrite_existing);
    }
    std::filesystem::copy_file(in, xslDir + "/page.xml", std::filesystem::copy_options::overwrite_existing);
    zb::test::Program xsltproc;
    EXPECT_TRUE(xsltproc.Start("/usr/bin/xsltproc", {"--nonet", xslDir + "/page.xml"}, {}, folder.Sub("xsltproc.out")));
    EXPECT_TRUE(xsltproc.Wait(20000));
    EXPECT_EQ(xsltproc.ExitCode(), 0) << xsltproc.ErrorOutput();
    return xsltproc.Output();
  }

  std::string webRoot_;
};

// Every page of the server: with a browser's Accept header it is HTML without the stylesheet
// instruction; without it (or with any Accept that does not name text/html) it is the XML document.
TEST_F(RenderPagesTest, EachPageIsHtmlForABrowserAndXmlForEveryoneElse) {
  StartServer();
  const std::string sid = Login();
  ASSERT_EQ(sid.size(), 32u);

  struct PageCase {
    const char* name;
    std::string target;
    std::string body;       // a POST when not empty
    std::string heading;    // the h1 of the HTML page
    std::string xmlMarker;  // a text of the XML page
  };
  std::vector<PageCase> pages = {
      {"login", "/", "", "Log in", "<nvl_keepwell_page title=\"Login\""},
      {"global view", "/0/global.cgi?userid=" + sid, "", "Global View", "<nvl_keepwell_page title=\"Global View\""},
      {"redirect after login", "/login.cgi", "func=Auth&user=RAID&pwd=nvl", "", "<autoskip>"},
  };
  for (const PageCase& page : pages) {
    SCOPED_TRACE(page.name);
    HttpResponse html = Request(page.target, kBrowserAccept, page.body);
    ASSERT_TRUE(html.ok) << html.head;
    EXPECT_EQ(html.status, 200);
    EXPECT_EQ(html.Header("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_EQ(html.Header("Content-Length"), std::to_string(html.body.size()));
    EXPECT_EQ(html.body.rfind("<!DOCTYPE html", 0), 0u) << html.body.substr(0, 200);
    EXPECT_EQ(html.body.find("xml-stylesheet"), std::string::npos);
    EXPECT_EQ(html.body.find("<?xml"), std::string::npos);
    EXPECT_EQ(html.body.find("<nvl_keepwell_page"), std::string::npos);
    if (!page.heading.empty()) {
      EXPECT_EQ(Heading(html.body), page.heading) << html.body;
    }

    for (const char* accept : {"", "*/*", "application/xml", "text/xml,*/*;q=0.5", "text/html;q=0"}) {
      HttpResponse xml = Request(page.target, accept, page.body);
      ASSERT_TRUE(xml.ok) << accept;
      EXPECT_EQ(xml.status, 200);
      EXPECT_EQ(xml.Header("Content-Type"), "application/xml") << accept;
      EXPECT_EQ(xml.body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>", 0), 0u) << accept;
      EXPECT_NE(xml.body.find("<?xml-stylesheet type=\"text/xsl\" href=\""), std::string::npos) << accept;
      EXPECT_NE(xml.body.find(page.xmlMarker), std::string::npos) << accept << xml.body;
    }
  }

  // Every management page the navigation links to: HTML for the browser (a failing stylesheet would
  // answer 500), the XML document with its stylesheet instruction for everyone else.
  for (const char* cgi : {"global.cgi", "arrman.cgi", "spareman.cgi", "recman.cgi", "event.cgi", "task.cgi",
                          "dqm.cgi", "bayctl.cgi", "cli.cgi", "setting.cgi"}) {
    SCOPED_TRACE(cgi);
    const std::string target = std::string("/0/") + cgi + "?userid=" + sid;
    HttpResponse html = Request(target, kBrowserAccept);
    EXPECT_EQ(html.status, 200) << html.body.substr(0, 400);
    EXPECT_EQ(html.Header("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_EQ(html.body.rfind("<!DOCTYPE html", 0), 0u);
    EXPECT_EQ(html.body.find("xml-stylesheet"), std::string::npos);
    EXPECT_FALSE(Heading(html.body).empty()) << html.body.substr(0, 400);
    HttpResponse xml = Request(target, "");
    EXPECT_EQ(xml.status, 200);
    EXPECT_EQ(xml.Header("Content-Type"), "application/xml");
    EXPECT_NE(xml.body.find("<?xml-stylesheet type=\"text/xsl\" href=\""), std::string::npos);
  }

  // The global view: the XML bytes are the same whatever a non-browser client accepts, and the HTML
  // is exactly what the same stylesheets make of those bytes.
  // A fresh session: the logins above may have ended the first one (an account holds four).
  const std::string target = "/0/global.cgi?userid=" + Login();
  const std::string xml = Request(target, "").body;
  EXPECT_EQ(Request(target, "*/*").body, xml);
  EXPECT_EQ(Request(target, "application/xml").body, xml);
  EXPECT_EQ(Request(target, kBrowserAccept).body, Xsltproc(xml));

  // The offline page while the driver is gone.
  ASSERT_EQ(Sim({"lose-driver"}), 0);
  HttpResponse offline = Request(target, kBrowserAccept);
  EXPECT_EQ(Heading(offline.body), "Driver offline") << offline.body;
  EXPECT_EQ(offline.Header("Content-Type"), "text/html; charset=UTF-8");
  HttpResponse offlineXml = Request(target, "");
  EXPECT_NE(offlineXml.body.find("href=\"offline.xsl\""), std::string::npos) << offlineXml.body;
  ASSERT_EQ(Sim({"restore-driver"}), 0);
}

// A stylesheet that fails gives an error page naming it and a console line; the XML clients do not
// notice; the mended stylesheet serves the next request.
TEST_F(RenderPagesTest, AFailingStylesheetGivesAnErrorPageAndAConsoleLine) {
  StartServer(true);
  ASSERT_TRUE(folder.WriteFile(webRoot_ + "/xsl/frame.xsl", "<xsl:stylesheet version=\"1.0\" broken"));

  HttpResponse failed = Request("/", kBrowserAccept);
  ASSERT_TRUE(failed.ok) << failed.head;
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.Header("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_NE(failed.body.find("This page cannot be shown"), std::string::npos) << failed.body;
  EXPECT_NE(failed.body.find("<code>login.xsl</code>"), std::string::npos) << failed.body;
  EXPECT_TRUE(failed.body.find("</html>") != std::string::npos);
  EXPECT_NE(server_.Output().find("Error      : Stylesheet login.xsl failed for /: "), std::string::npos)
      << server_.Output();

  HttpResponse xml = Request("/", "");
  EXPECT_EQ(xml.status, 200);
  EXPECT_NE(xml.body.find("href=\"login.xsl\""), std::string::npos);

  std::filesystem::copy_file(RepoPath("webguiroot/xsl/frame.xsl"), webRoot_ + "/xsl/frame.xsl",
                             std::filesystem::copy_options::overwrite_existing);
  HttpResponse mended = Request("/", kBrowserAccept);
  EXPECT_EQ(mended.status, 200);
  EXPECT_EQ(Heading(mended.body), "Log in") << mended.body;
}

}  // namespace
