/*
 * Drives PageRenderer against a small web root that the fixture writes to a temporary folder. A
 * test puts stylesheets under webroot/xsl, builds page text whose xml-stylesheet instruction names
 * one of them, calls Render and checks the outcome, the reported stylesheet name, the reason and
 * the HTML. The Compiles() and Reused() counters show whether a render did the work again or took
 * a cached result, which the HTML alone cannot tell. Marker text in files outside the root and a
 * loopback listener reveal a stylesheet or page that reaches beyond the root. The last test leaves
 * the fixture aside and compares the renderer with libxslt called directly on a stored set of
 * pages.
 */
#include "server/core/render/page_renderer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/core/render/tests/checked_pages.h"
#include "server/core/render/xslt_sandbox.h"
#include "tests/support/temp_folder.h"

namespace zb::render {
namespace {

using Outcome = RenderResult::Outcome;

// The outer HTML shell, which page stylesheets import. Its "/" template starts the output and
// hands over to a template of mode "content" that the importing stylesheet supplies. The
// doctype-system attribute makes the HTML begin with a DOCTYPE, and the words "frame one" are a
// marker that tests look for and replace.
const char kFrame[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="no" doctype-system="about:legacy-compat"/>
  <xsl:template match="/">
    <html><head><title><xsl:value-of select="nvl_keepwell_page/@title"/></title></head>
    <body><p class="frame">frame one</p><xsl:apply-templates select="nvl_keepwell_page" mode="content"/></body></html>
  </xsl:template>
</xsl:stylesheet>
)";

// Has no "/" template of its own, so the output depends on both this file and the imported frame:
// a change to either must show in the HTML. value-of takes just the string value of the text
// element, so markup inside it does not survive.
const char kPageXsl[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:import href="frame.xsl"/>
  <xsl:template match="nvl_keepwell_page" mode="content"><main><xsl:value-of select="text"/></main></xsl:template>
</xsl:stylesheet>
)";

// Puts the prolog between the XML declaration and the root element, where a DOCTYPE has to stand.
// An empty stylesheet name leaves the xml-stylesheet instruction out altogether. All arguments are
// pasted in as raw markup, so a caller must escape special characters itself.
std::string Page(const std::string& stylesheet, const std::string& body, const std::string& prolog = "") {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n" + prolog;
  if (!stylesheet.empty()) xml += "<?xml-stylesheet type=\"text/xsl\" href=\"" + stylesheet + "\" ?>\n";
  xml += "<nvl_keepwell_page title=\"Test Page\" I2CInit=\"0\" SM2=\"1\">" + body + "</nvl_keepwell_page>\n";
  return xml;
}

// A stylesheet whose content template is `content` (namespaces for EXSLT declared).
std::string Stylesheet(const std::string& content, const std::string& top = "") {
  // `top` lands ahead of the frame import, so an extra xsl:import passed in it still sits among
  // the leading imports that XSLT requires. Both arguments are raw markup. The template runs
  // because the imported frame applies mode "content".
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"
    xmlns:exsl="http://exslt.org/common" extension-element-prefixes="exsl">
  )" + top + R"(
  <xsl:import href="frame.xsl"/>
  <xsl:template match="nvl_keepwell_page" mode="content">)" +
         content + R"(</xsl:template>
</xsl:stylesheet>
)";
}

// lstat does not follow links, so a dangling symlink counts as existing. A failure of any kind,
// not just a missing file, gives false.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A loopback listener that counts whether anyone connected.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so bind lets the kernel choose a free one and getsockname reads it
    // back. No fixed port can then clash with another process.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      // port_ is still 0 here, which tests assert against before they build a URL. A socket that
      // did open is closed by the destructor.
      return;
    }
    // Converted to host order because tests print it into URLs. The descriptor then becomes
    // non-blocking, without which SomeoneConnected would hang when nobody has connected.
    port_ = ntohs(addr.sin_port);
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Port() const { return port_; }
  bool SomeoneConnected() {
    // No thread needs to accept during a render: the kernel completes the connection and queues it
    // in the listen backlog, so it is still found here afterwards. A call takes one connection off
    // that queue.
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    ::close(c);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The temporary folder holds webroot with the permitted files, and beside it the secret files.
// Tests add their own stylesheets before or after they create a renderer.
class PageRendererTest : public test::TempFolderTest {
 protected:
  void SetUp() override {
    // The base class must be set up first, since the steps below use its folder.
    test::TempFolderTest::SetUp();
    root = folder.Sub("webroot");
    // mkdir creates one level at a time, so webroot has to come before its subfolders in this
    // list.
    for (const char* dir : {"webroot", "webroot/xsl", "webroot/images"}) {
      ASSERT_EQ(::mkdir(folder.Sub(dir).c_str(), 0700), 0) << dir;
    }
    ASSERT_TRUE(folder.WriteFile("webroot/xsl/frame.xsl", kFrame));
    ASSERT_TRUE(folder.WriteFile("webroot/xsl/page.xsl", kPageXsl));
    ASSERT_TRUE(folder.WriteFile("webroot/images/data.xml", "<data><item>inside the root</item></data>"));
    // These two lie next to webroot, not in it. The shared marker text in any HTML proves that an
    // outside file was read; the plain text file serves the entity test, the XML one document().
    ASSERT_TRUE(folder.WriteFile("secret.txt", "TOP-SECRET-CONTENT"));
    ASSERT_TRUE(folder.WriteFile("secret.xml", "<secret>TOP-SECRET-CONTENT</secret>"));
    // The link's path lies within the root while its target does not, so a check that compares
    // path text without resolving links would let it through.
    ASSERT_EQ(::symlink(folder.Sub("secret.xml").c_str(), (root + "/images/link.xml").c_str()), 0);
  }

  // Rewrites a file so that its stamp surely changes (another size or a later time).
  void Rewrite(const std::string& relative, const std::string& content) {
    // A failed assertion in this helper returns from the helper alone; the calling test carries
    // on.
    ASSERT_TRUE(folder.WriteFile(relative, content));
  }

  // The imported frame says "frame number two" instead of "frame one".
  void RewriteFrameAsNumberTwo() {
    std::string frame = kFrame;
    // Nine characters give way to sixteen, so the file grows by 7 bytes and its size differs even
    // when both writes fall within the same clock tick. If kFrame lost the words "frame one", find
    // would return npos and replace would throw.
    frame.replace(frame.find("frame one"), 9, "frame number two");
    Rewrite("webroot/xsl/frame.xsl", frame);
  }

  // Path given to PageRenderer; stylesheets live in its xsl subfolder and the secrets in its
  // parent.
  std::string root;
};

TEST_F(PageRendererTest, PageIsTransformedWithTheStylesheetItNames) {
  PageRenderer renderer(root);
  RenderResult r = renderer.Render(Page("page.xsl", "<text>Hello &lt;world&gt; &amp; co</text>"));
  ASSERT_EQ(r.outcome, Outcome::kRendered) << r.reason;
  EXPECT_EQ(r.stylesheet, "page.xsl");
  // rfind with position 0 can match at the very start only, so this is a "starts with" test.
  EXPECT_EQ(r.Html().rfind("<!DOCTYPE html", 0), 0u) << r.Html();
  EXPECT_NE(r.Html().find("<title>Test Page</title>"), std::string::npos) << r.Html();
  // Parsing turns the entities into plain characters and the serialiser must escape them again; a
  // missing or doubled escape would alter this string.
  EXPECT_NE(r.Html().find("<main>Hello &lt;world&gt; &amp; co</main>"), std::string::npos) << r.Html();
  EXPECT_NE(r.Html().find("frame one"), std::string::npos);
  // Neither the page's processing instruction nor an XML declaration may leak into the HTML.
  EXPECT_EQ(r.Html().find("xml-stylesheet"), std::string::npos);
  EXPECT_EQ(r.Html().find("<?xml"), std::string::npos);
}

TEST_F(PageRendererTest, PagesWithoutAUsableInstructionOrStylesheet) {
  PageRenderer renderer(root);
  // A page that names no XSLT stylesheet has an outcome of its own, distinct from kFailed, which
  // is for a page that names an unusable one or does not parse.
  EXPECT_EQ(renderer.Render(Page("", "<text>x</text>")).outcome, Outcome::kNoStylesheet);
  // An instruction of another type does not count.
  EXPECT_EQ(renderer.Render("<?xml-stylesheet type=\"text/css\" href=\"a.css\"?><nvl_keepwell_page/>").outcome,
            Outcome::kNoStylesheet);

  // The href is expected back unchanged even when it cannot be used, so a caller can name it in an
  // error. The last row is not well-formed XML, so no stylesheet name is known and the expected
  // one is empty.
  const struct {
    std::string page;
    const char* stylesheet;
  } kFailing[] = {
      {Page("missing.xsl", ""), "missing.xsl"},
      {Page("../secret.xsl", ""), "../secret.xsl"},
      {Page("/etc/passwd.xsl", ""), "/etc/passwd.xsl"},
      {Page("file:///etc/x.xsl", ""), "file:///etc/x.xsl"},
      {Page("http://127.0.0.1:1/x.xsl", ""), "http://127.0.0.1:1/x.xsl"},
      {Page("page.xml", ""), "page.xml"},
      {"<nvl_keepwell_page><unclosed></nvl_keepwell_page>", ""},
  };
  for (const auto& c : kFailing) {
    RenderResult r = renderer.Render(c.page);
    EXPECT_EQ(r.outcome, Outcome::kFailed) << c.page;
    EXPECT_EQ(r.stylesheet, c.stylesheet);
    EXPECT_FALSE(r.reason.empty());
    EXPECT_TRUE(r.Html().empty());
  }
}

TEST_F(PageRendererTest, BrokenStylesheetsFailWithAReasonAndNoHalfPage) {
  // The four files fail at different stages: parsing the XML, compiling an XPath expression,
  // running the transformation, and loading an import.
  ASSERT_TRUE(folder.WriteFile("webroot/xsl/unparsable.xsl", "<xsl:stylesheet version=\"1.0\""));
  ASSERT_TRUE(folder.WriteFile("webroot/xsl/uncompilable.xsl", Stylesheet("<xsl:value-of select=\"((\"/>")));
  // The paragraph is produced before the message ends the run, so a partial result exists at that
  // moment and must be dropped.
  ASSERT_TRUE(folder.WriteFile("webroot/xsl/terminates.xsl",
                               Stylesheet("<p>half</p><xsl:message terminate=\"yes\">stop here</xsl:message>")));
  ASSERT_TRUE(folder.WriteFile("webroot/xsl/lost_import.xsl",
                               "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                               "<xsl:import href=\"nowhere.xsl\"/></xsl:stylesheet>"));
  PageRenderer renderer(root);
  for (const char* name : {"unparsable.xsl", "uncompilable.xsl", "terminates.xsl", "lost_import.xsl"}) {
    RenderResult r = renderer.Render(Page(name, "<text>x</text>"));
    EXPECT_EQ(r.outcome, Outcome::kFailed) << name;
    EXPECT_EQ(r.stylesheet, name);
    EXPECT_FALSE(r.reason.empty()) << name;
    EXPECT_TRUE(r.Html().empty()) << name;
  }
  // The text of the terminating message has to reach the reason, so that the stylesheet's own
  // explanation is not lost.
  EXPECT_NE(renderer.Render(Page("terminates.xsl", "")).reason.find("stop here"), std::string::npos);

  // The error page names the stylesheet, escaped.
  std::string error = ErrorPageHtml("a<b>.xsl");
  EXPECT_NE(error.find("<code>a&lt;b&gt;.xsl</code>"), std::string::npos) << error;
  EXPECT_EQ(error.find("<b>"), std::string::npos);
}

TEST_F(PageRendererTest, HostileStylesheetsAreRefused) {
  Listener listener;
  // The port becomes part of the URLs below, so a listener that failed to start must end the test
  // here.
  ASSERT_NE(listener.Port(), 0);
  const std::string http = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/";
  const std::string written = folder.Sub("written.html");
  const std::string madeDir = folder.Sub("made");
  // `content` goes into the page template and `top` to the top level of the stylesheet. The rows
  // try reads through document(), writes through exsl:document, and imports or includes. Relative
  // paths start from webroot/xsl: "../../secret.xml" climbs to webroot, then to the temporary
  // folder, and arrives at the secret file.
  const struct {
    const char* name;
    std::string content;
    std::string top;
  } kCases[] = {
      {"passwd", "<pre><xsl:copy-of select=\"document('file:///etc/passwd')\"/></pre>", ""},
      {"secret_absolute", "<pre><xsl:value-of select=\"document('" + folder.Sub("secret.xml") + "')\"/></pre>", ""},
      {"secret_relative", "<pre><xsl:value-of select=\"document('../../secret.xml')\"/></pre>", ""},
      {"secret_link", "<pre><xsl:value-of select=\"document('../images/link.xml')\"/></pre>", ""},
      {"network", "<pre><xsl:value-of select=\"document('" + http + "data.xml')\"/></pre>", ""},
      {"exsl_write",
       "<exsl:document href=\"" + written + "\" method=\"html\"><p>TOP-SECRET-CONTENT</p></exsl:document>", ""},
      {"exsl_write_dir",
       "<exsl:document href=\"" + madeDir + "/x.Html()\" method=\"html\"><p>x</p></exsl:document>", ""},
      {"exsl_write_network", "<exsl:document href=\"" + http + "put\"><p>x</p></exsl:document>", ""},
      {"import_network", "<p>x</p>", "<xsl:import href=\"" + http + "evil.xsl\"/>"},
      {"import_outside", "<p>x</p>", "<xsl:include href=\"../../secret.xml\"/>"},
  };
  PageRenderer renderer(root);
  for (const auto& c : kCases) {
    const std::string name = std::string("hostile_") + c.name + ".xsl";
    ASSERT_TRUE(folder.WriteFile("webroot/xsl/" + name, Stylesheet(c.content, c.top)));
    RenderResult r = renderer.Render(Page(name, "<text>x</text>"));
    EXPECT_EQ(r.outcome, Outcome::kFailed) << c.name << ": " << r.Html();
    EXPECT_EQ(r.stylesheet, name);
    // Requiring the word "refused" tells a denied access from an accidental failure such as a
    // missing file or a syntax error, which would also give kFailed.
    EXPECT_NE(r.reason.find("refused"), std::string::npos) << c.name << ": " << r.reason;
    EXPECT_EQ(r.Html().find("TOP-SECRET-CONTENT"), std::string::npos) << c.name;
    // Lines of /etc/passwd usually include one that starts with this text, so finding it would
    // mean the file was copied into the page.
    EXPECT_EQ(r.Html().find("root:"), std::string::npos) << c.name;
  }
  // Side effects are checked once, after all cases have run. The folder is checked apart from the
  // file because libxslt can create missing parent folders before it writes.
  EXPECT_FALSE(Exists(written));
  EXPECT_FALSE(Exists(madeDir));
  EXPECT_FALSE(listener.SomeoneConnected());

  // A document of the web root itself may be read.
  ASSERT_TRUE(folder.WriteFile("webroot/xsl/reads_root.xsl",
                               Stylesheet("<p><xsl:value-of select=\"document('../images/data.xml')/data/item\"/></p>")));
  // The counterpart to the refusals: a ".." that stays within the root, from webroot/xsl to
  // webroot/images, must still work, so a blanket ban on document() or on ".." would fail here.
  RenderResult ok = renderer.Render(Page("reads_root.xsl", ""));
  ASSERT_EQ(ok.outcome, Outcome::kRendered) << ok.reason;
  EXPECT_NE(ok.Html().find("<p>inside the root</p>"), std::string::npos) << ok.Html();
}

TEST_F(PageRendererTest, ExternalEntitiesOfThePageAreNotExpanded) {
  Listener listener;
  ASSERT_NE(listener.Port(), 0);
  const std::string http = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/";
  // copy-of keeps the nodes as they are, so an entity reference left unexpanded by the parser
  // shows up in the HTML as a reference.
  ASSERT_TRUE(folder.WriteFile("webroot/xsl/copy.xsl", Stylesheet("<pre><xsl:copy-of select=\"text\"/></pre>")));
  // In turn: an entity from a local file, an entity from the network, an external DTD with an
  // internal entity, and an external parameter entity. The last three would connect to the
  // listener if the parser fetched them.
  const std::string prologs[] = {
      "<!DOCTYPE nvl_keepwell_page [<!ENTITY xxe SYSTEM \"file://" + folder.Sub("secret.txt") + "\">]>\n",
      "<!DOCTYPE nvl_keepwell_page [<!ENTITY xxe SYSTEM \"" + http + "x\">]>\n",
      "<!DOCTYPE nvl_keepwell_page SYSTEM \"" + http + "x.dtd\" [<!ENTITY xxe \"inner\">]>\n",
      "<!DOCTYPE nvl_keepwell_page [<!ENTITY % p SYSTEM \"" + http + "p.dtd\"> %p;]>\n",
  };
  PageRenderer renderer(root);
  for (const std::string& prolog : prologs) {
    RenderResult r = renderer.Render(Page("copy.xsl", "<text>before &xxe; after</text>", prolog));
    EXPECT_EQ(r.Html().find("TOP-SECRET-CONTENT"), std::string::npos) << prolog << r.Html();
    // Two results are accepted: the page may fail, or it may render with the reference still
    // written as &xxe;. Even the internal entity with the value "inner" must not be replaced by
    // its text.
    if (r.outcome == Outcome::kRendered) {
      EXPECT_NE(r.Html().find("before &xxe; after"), std::string::npos) << r.Html();
    }
  }
  EXPECT_FALSE(listener.SomeoneConnected());
}

TEST_F(PageRendererTest, CompiledStylesheetsAreReusedUntilTheyOrAnImportChange) {
  PageRenderer renderer(root);
  const std::string page = Page("page.xsl", "<text>t</text>");
  RenderResult first = renderer.Render(page);
  ASSERT_EQ(first.outcome, Outcome::kRendered) << first.reason;
  // Identical HTML does not show that the stylesheet was reused; the count of compilations on the
  // next line does.
  EXPECT_EQ(renderer.Render(page).Html(), first.Html());
  EXPECT_EQ(renderer.Compiles(), 1);

  // The imported frame changes: the page stylesheet is compiled again.
  RewriteFrameAsNumberTwo();
  // page.xsl itself is untouched here, so the renderer has to watch the imported files as well as
  // the named one.
  RenderResult second = renderer.Render(page);
  ASSERT_EQ(second.outcome, Outcome::kRendered) << second.reason;
  EXPECT_NE(second.Html().find("frame number two"), std::string::npos) << second.Html();
  EXPECT_EQ(renderer.Compiles(), 2);
  EXPECT_EQ(renderer.Render(page).Html(), second.Html());
  EXPECT_EQ(renderer.Compiles(), 2);

  // The page stylesheet itself changes.
  std::string pageXsl = kPageXsl;
  // The six characters of "<main>" match the opening tag and not "</main>", so the stylesheet
  // stays well-formed.
  pageXsl.replace(pageXsl.find("<main>"), 6, "<main class=\"changed\">");
  Rewrite("webroot/xsl/page.xsl", pageXsl);
  RenderResult third = renderer.Render(page);
  ASSERT_EQ(third.outcome, Outcome::kRendered) << third.reason;
  EXPECT_NE(third.Html().find("<main class=\"changed\">t</main>"), std::string::npos) << third.Html();
  EXPECT_EQ(renderer.Compiles(), 3);

  // A stylesheet that breaks is not kept; once mended it serves again.
  Rewrite("webroot/xsl/frame.xsl", "<broken");
  // page.xsl is intact at this point; the failure comes in through its import. The earlier good
  // compilation must not be used in its place.
  EXPECT_EQ(renderer.Render(page).outcome, Outcome::kFailed);
  Rewrite("webroot/xsl/frame.xsl", kFrame);
  // page.xsl keeps its changed class from above, so the check below looks for the frame's marker
  // and does not compare with the first HTML.
  RenderResult mended = renderer.Render(page);
  ASSERT_EQ(mended.outcome, Outcome::kRendered) << mended.reason;
  EXPECT_NE(mended.Html().find("frame one"), std::string::npos);
}

TEST_F(PageRendererTest, AnUnchangedPageIsAnsweredFromTheMemoUntilAStylesheetFileChanges) {
  PageRenderer renderer(root);
  const std::string page = Page("page.xsl", "<text>kept</text>");
  RenderResult first = renderer.Render(page);
  ASSERT_EQ(first.outcome, Outcome::kRendered) << first.reason;
  // The first render has nothing to reuse. From here on the counter rises by one for each answer
  // taken from the memo.
  EXPECT_EQ(renderer.Reused(), 0);
  RenderResult again = renderer.Render(page);
  ASSERT_EQ(again.outcome, Outcome::kRendered) << again.reason;
  EXPECT_EQ(again.Html(), first.Html());
  // The stylesheet name must come back with a remembered answer too, not just the HTML.
  EXPECT_EQ(again.stylesheet, "page.xsl");
  EXPECT_EQ(renderer.Reused(), 1);

  // Another text (one byte more) is transformed; the first page is still kept beside it.
  RenderResult other = renderer.Render(Page("page.xsl", "<text>kept!</text>"));
  ASSERT_EQ(other.outcome, Outcome::kRendered) << other.reason;
  EXPECT_NE(other.Html().find("<main>kept!</main>"), std::string::npos) << other.Html();
  EXPECT_EQ(renderer.Reused(), 1);
  // Still a hit after another page was stored, so the memo holds several pages at once, told apart
  // by their text.
  EXPECT_EQ(renderer.Render(page).Html(), first.Html());
  EXPECT_EQ(renderer.Reused(), 2);

  // The imported frame changes: the kept HTML is stale and the page is transformed anew.
  RewriteFrameAsNumberTwo();
  RenderResult changed = renderer.Render(page);
  ASSERT_EQ(changed.outcome, Outcome::kRendered) << changed.reason;
  EXPECT_NE(changed.Html().find("frame number two"), std::string::npos) << changed.Html();
  // Unchanged at 2: the stale entry was passed over and the page was transformed.
  EXPECT_EQ(renderer.Reused(), 2);
  // A stylesheet that breaks fails the page although its HTML was kept.
  Rewrite("webroot/xsl/page.xsl", "<broken");
  // The page text is the same as before, so a lookup by text alone would return old HTML and hide
  // the broken stylesheet.
  EXPECT_EQ(renderer.Render(page).outcome, Outcome::kFailed);
  EXPECT_EQ(renderer.Reused(), 2);
}

TEST_F(PageRendererTest, WithoutRoomInTheMemoEveryPageIsTransformed) {
  const std::string page = Page("page.xsl", "<text>big</text>");
  for (size_t memoBytes : {size_t{0}, page.size()}) {  // no memo; a memo too small for page and HTML
    PageRenderer renderer(root, memoBytes);
    RenderResult first = renderer.Render(page);
    ASSERT_EQ(first.outcome, Outcome::kRendered) << first.reason;
    EXPECT_EQ(renderer.Render(page).Html(), first.Html());
    EXPECT_EQ(renderer.Reused(), 0) << memoBytes;
  }
  // Room for one page (both pages and their HTML have the same sizes): the older one goes when the
  // next is kept.
  const size_t one = page.size() + PageRenderer(root, 0).Render(page).Html().size();
  // One and a half entries hold one page but not two. If an entry took 400 bytes, the bound would
  // be 600 and two pages would need 800.
  PageRenderer renderer(root, one + one / 2);
  // "bug" is as long as "big", which keeps both entries the same size.
  const std::string second = Page("page.xsl", "<text>bug</text>");
  ASSERT_EQ(renderer.Render(page).outcome, Outcome::kRendered);
  // This one displaces the first page. The repeat below is then a hit, making the count 1, and the
  // first page has to be transformed again, which leaves it at 1.
  ASSERT_EQ(renderer.Render(second).outcome, Outcome::kRendered);
  ASSERT_EQ(renderer.Render(second).outcome, Outcome::kRendered);
  EXPECT_EQ(renderer.Reused(), 1);
  ASSERT_EQ(renderer.Render(page).outcome, Outcome::kRendered);
  EXPECT_EQ(renderer.Reused(), 1);
}

// A stylesheet that reads another file with document() depends on that file: never answered from
// the memo, so a change of the file shows at once.
TEST_F(PageRendererTest, PagesThatReadDocumentsAreNotKept) {
  ASSERT_TRUE(folder.WriteFile("webroot/xsl/reads.xsl",
                               Stylesheet("<p><xsl:value-of select=\"document('../images/data.xml')/data/item\"/></p>")));
  PageRenderer renderer(root);
  const std::string page = Page("reads.xsl", "");
  RenderResult first = renderer.Render(page);
  ASSERT_EQ(first.outcome, Outcome::kRendered) << first.reason;
  EXPECT_NE(first.Html().find("<p>inside the root</p>"), std::string::npos) << first.Html();
  Rewrite("webroot/images/data.xml", "<data><item>changed since</item></data>");
  // Neither the page text nor a stylesheet has changed, so a memo that watched just those would
  // answer with the old item.
  RenderResult second = renderer.Render(page);
  ASSERT_EQ(second.outcome, Outcome::kRendered) << second.reason;
  EXPECT_NE(second.Html().find("<p>changed since</p>"), std::string::npos) << second.Html();
  EXPECT_EQ(renderer.Reused(), 0);
}

TEST_F(PageRendererTest, ThreadsShareOneCompiledStylesheet) {
  PageRenderer renderer(root);
  // Rendering once before the threads start gives the text to compare with, and leaves the
  // compiled stylesheet ready for them. The final count of 1 shows that none of the 160 later
  // renders compiled it again.
  const std::string expected = renderer.Render(Page("page.xsl", "<text>same</text>")).Html();
  ASSERT_FALSE(expected.empty());
  std::vector<std::thread> threads;
  // Each thread writes to its own element, so no lock is needed; the values are read after the
  // joins.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it. The other variables are
    // captured by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        if (renderer.Render(Page("page.xsl", "<text>same</text>")).Html() != expected) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
  EXPECT_EQ(renderer.Compiles(), 1);
}

// What the library alone makes of `page` with the web root's stylesheet `name`: the page parsed
// with the plain safe options, transformed, and written by the library's serialiser.
std::string LibraryHtml(const std::string& root, const std::string& name, const std::string& page) {
  // Declared first so that it stays in place through parsing, transformation and clean-up; it also
  // supplies the problem text when the stylesheet does not load.
  SandboxScope scope(root);
  xsltStylesheetPtr style =
      xsltParseStylesheetFile(reinterpret_cast<const xmlChar*>((root + "/xsl/" + name).c_str()));
  if (style == nullptr) return "no stylesheet: " + scope.FirstProblem();
  // The path serves as the base for relative references, as if the page lay beside the
  // stylesheets; xmlReadMemory does not open it.
  xmlDocPtr doc = xmlReadMemory(page.data(), static_cast<int>(page.size()), (root + "/xsl/page.xml").c_str(),
                                nullptr, SafeParseOptions());
  // Failures come back as text in place of HTML, so the caller's comparison fails and prints the
  // cause.
  std::string html = "the page does not parse";
  if (doc != nullptr) {
    xmlDocPtr result = xsltApplyStylesheet(style, doc, nullptr);
    xmlChar* text = nullptr;
    int length = 0;
    // The serialiser needs the stylesheet as well as the result, since the output method and
    // encoding are set there. An empty result can leave text null with length 0, which the next
    // line turns into an empty string.
    if (result != nullptr && xsltSaveResultToString(&text, &length, result, style) == 0) {
      html.assign(text != nullptr ? reinterpret_cast<const char*>(text) : "", static_cast<size_t>(length));
    } else {
      html = "no result";
    }
    // text and result may still be null here; both free functions accept that.
    xmlFree(text);
    xmlFreeDoc(result);
    xmlFreeDoc(doc);
  }
  // Reached whether or not the page parsed. The stylesheet goes last, after the documents made
  // with it.
  xsltFreeStylesheet(style);
  return html;
}

// Every page of the stylesheet checks (tests/xsl/pages), as stored and without the blanks between
// elements (as the server prints pages for browsers): the renderer (its own parse of the page and its
// own writer) answers what the library writes for the page parsed the plain way.
TEST(PageRendererPages, EveryCheckedPageIsWhatTheLibraryMakesOfIt) {
  const std::string root = stored::SourceWebRoot();
  ASSERT_FALSE(root.empty());
  const std::vector<stored::CheckedPage> pages = stored::CheckedPages();
  // Guards against a comparison loop that passes because few or no pages were found.
  ASSERT_GT(pages.size(), 20u);
  // With no memo, each page goes through the renderer's own transformation and writer.
  PageRenderer renderer(root, 0);
  for (const stored::CheckedPage& checked : pages) {
    const std::string& asStored = checked.text;
    std::string compact;
    // Drops blanks that lie between a '>' and the next '<' and keeps the rest. In "<a> \n<b/>" the
    // '>' is at index 2 and next stops at 5 on '<', so i becomes 4 and the loop moves on to 5. In
    // "<a> x" next stops at 'x', i stays put and the blank is copied.
    for (size_t i = 0; i < asStored.size(); ++i) {
      compact += asStored[i];
      if (asStored[i] != '>') continue;
      size_t next = i + 1;
      // strchr also matches the terminating zero of its string, so a zero byte in the page has to
      // be ruled out separately.
      while (next < asStored.size() && std::strchr(" \n\t", asStored[next]) != nullptr && asStored[next] != 0) {
        ++next;
      }
      if (next < asStored.size() && asStored[next] == '<') i = next - 1;
    }
    // Pointers rather than copies, so that the trace message can tell the two variants apart by
    // address.
    for (const std::string* page : std::vector<const std::string*>{&asStored, &compact}) {
      SCOPED_TRACE(checked.name + (page == &asStored ? " as stored" : " without blanks between elements"));
      const RenderResult result = renderer.Render(*page);
      ASSERT_EQ(result.outcome, Outcome::kRendered) << result.reason;
      // An exact comparison: a difference in escaping, whitespace or attribute output counts as a
      // failure.
      EXPECT_EQ(result.Html(), LibraryHtml(root, checked.stylesheet, *page));
    }
  }
}

}  // namespace
}  // namespace zb::render
