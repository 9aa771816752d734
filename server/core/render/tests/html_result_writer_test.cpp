#include "server/core/render/html_result_writer.h"

#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "server/core/render/tests/checked_pages.h"
#include "server/core/render/xslt_sandbox.h"

namespace zb::render {
namespace {

struct StyleFree {
  void operator()(xsltStylesheetPtr style) const { xsltFreeStylesheet(style); }
};
struct DocFree {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
using Style = std::unique_ptr<xsltStylesheet, StyleFree>;
using Doc = std::unique_ptr<xmlDoc, DocFree>;

Style CompileText(const std::string& text) {
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "style.xsl", nullptr, 0);
  if (doc == nullptr) return nullptr;
  xsltStylesheetPtr style = xsltParseStylesheetDoc(doc);
  if (style == nullptr) xmlFreeDoc(doc);
  return Style(style);
}

// What the library writes for the result of `style` on `page`, and what WriteHtmlResult writes
// (each on a result of its own); *written false when WriteHtmlResult declined.
void BothWritings(xsltStylesheetPtr style, xmlDocPtr page, std::string* library, std::string* ours, bool* written) {
  Doc first(xsltApplyStylesheet(style, page, nullptr));
  Doc second(xsltApplyStylesheet(style, page, nullptr));
  ASSERT_TRUE(first && second);
  xmlChar* text = nullptr;
  int length = 0;
  ASSERT_EQ(xsltSaveResultToString(&text, &length, first.get(), style), 0);
  library->assign(text != nullptr ? reinterpret_cast<const char*>(text) : "", static_cast<size_t>(length));
  xmlFree(text);
  *written = WriteHtmlResult(style, second.get(), ours);
}

std::string Stylesheet(const std::string& output, const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
)" + output + R"(
<xsl:template match="/">)" + body + R"(</xsl:template>
</xsl:stylesheet>
)";
}

constexpr const char* kHtmlOutput =
    R"(<xsl:output method="html" encoding="UTF-8" indent="no" doctype-system="about:legacy-compat"/>)";

// Everything pages put into HTML, and what the library treats specially: escaping in texts and
// attributes, both kinds of quotes, URI attributes with blanks, non-ASCII and entities, boolean
// attributes, empty elements, elements without children, raw script and style texts, "&{",
// comments, disabled output escaping, non-ASCII text and line ends.
const char kEverything[] = R"(<html><head><title>t</title><style>a > b { content: "&lt;&amp;" }</style>
<script>if (a &lt; b &amp;&amp; c) {}</script></head>
<body>
<p class="q&quot;uote" title="it's">Text &lt;b&gt; &amp; "quotes" 'single' &#252;n&#239;c&#248;d&#233; &#8364;</p>
<p data-x="both &quot; and '">x</p>
<a href="  /path with space/&#252;?x=1&amp;y=&lt;2&gt;#frag" name="n m">link</a>
<a href="/plain?a=b&amp;c=d">plain</a>
<form action="/0/devman.cgi" method="post"><input type="checkbox" checked="checked" name="c"/>
<select><option selected="selected" value="1">o</option></select><button disabled="disabled">b</button></form>
<img src="../images/x y.png" alt=""/><br/><hr/>
<table><tr><td></td></tr></table><div></div><p></p><ul><li></li></ul><textarea></textarea>
<span data-t="&amp;{{not a script}}">a</span>
<xsl:comment> a comment </xsl:comment>
<xsl:value-of select="'raw &lt;b&gt;'" disable-output-escaping="yes"/>
<xsl:value-of select="/page/text"/>
<pre>line1
	tab&#13;cr</pre>
</body></html>)";

// One stylesheet of a table: its xsl:output element and the body of its only template.
struct OutputCase {
  const char* name;
  std::string output;
  std::string body;
};

// Applies each case's stylesheet to `page`; true in *written[i] when WriteHtmlResult wrote case i,
// which must then be the library's text to the byte.
void CheckCases(const std::string& page, const std::vector<OutputCase>& cases, std::vector<bool>* written) {
  Doc pageDoc(xmlReadMemory(page.data(), static_cast<int>(page.size()), "page.xml", nullptr, 0));
  ASSERT_TRUE(pageDoc);
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    Style style = CompileText(Stylesheet(c.output, c.body));
    ASSERT_TRUE(style);
    std::string library, ours;
    bool wrote = false;
    BothWritings(style.get(), pageDoc.get(), &library, &ours, &wrote);
    if (wrote) {
      EXPECT_EQ(ours, library);
    }
    written->push_back(wrote);
  }
}

TEST(HtmlResultWriter, WritesWhatTheLibraryWrites) {
  const std::vector<OutputCase> cases = {
      {"everything", kHtmlOutput, kEverything},
      {"public document type",
       R"(<xsl:output method="html" indent="no" doctype-public="-//W3C//DTD HTML 4.01//EN" doctype-system="http://www.w3.org/TR/html4/strict.dtd"/>)",
       "<html><body><p>x</p></body></html>"},
      {"no document type, no encoding", R"(<xsl:output method="html" indent="no"/>)", "<html><body><br/></body></html>"},
      {"a fragment, no html element", R"(<xsl:output method="html" indent="no"/>)", "<p>one</p><p>two</p>"},
  };
  std::vector<bool> written;
  CheckCases(R"(<page><text>from the page &lt;&gt;&amp; "q" 'a' &#228;</text></page>)", cases, &written);
  EXPECT_EQ(written, std::vector<bool>(cases.size(), true));
}

TEST(HtmlResultWriter, LeavesOtherFormsToTheLibrary) {
  const std::vector<OutputCase> cases = {
      {"xml method", R"(<xsl:output method="xml"/>)", "<html><body/></html>"},
      {"indented", R"(<xsl:output method="html" indent="yes"/>)", "<html><body><p>x</p></body></html>"},
      {"indentation by default", R"(<xsl:output method="html"/>)", "<html><body><p>x</p></body></html>"},
      {"another encoding", R"(<xsl:output method="html" indent="no" encoding="ISO-8859-1"/>)", "<html><body>x</body></html>"},
      {"a namespaced element", kHtmlOutput, R"(<html><body><svg xmlns="http://www.w3.org/2000/svg"/></body></html>)"},
      {"a processing instruction", kHtmlOutput, R"(<html><body><xsl:processing-instruction name="pi">x</xsl:processing-instruction></body></html>)"},
      {"nothing at all", kHtmlOutput, ""},
  };
  std::vector<bool> written;
  CheckCases("<page/>", cases, &written);
  EXPECT_EQ(written, std::vector<bool>(cases.size(), false));
}

// A page of <v> texts as the stylesheet of the generated cases reads them (XML-escaped).
std::string PageOfValues(const std::vector<std::string>& values) {
  std::string page = "<page>";
  for (const std::string& value : values) {
    page += "<v>";
    for (char c : value) {
      switch (c) {
        case '<': page += "&lt;"; break;
        case '>': page += "&gt;"; break;
        case '&': page += "&amp;"; break;
        case '\r': page += "&#13;"; break;  // a raw CR would become LF when the page is parsed
        default: page += c;
      }
    }
    page += "</v>";
  }
  return page + "</page>";
}

// Every value of the page in every place pages put values: texts (escaped and raw), plain and URI
// attributes (href, action, src, the name of an a element), a name that is no URI, boolean
// attributes, two values in one attribute, a comment.
const char kEveryPlace[] = R"~(<html><head><title>v</title></head><body>
<xsl:for-each select="/page/v">
<p title="{.}" data-x="[{.}]"><xsl:value-of select="."/></p>
<a href="{.}" name="{.}">a</a><div name="{.}"></div><form action="{.}"></form><img src="{.}"/>
<input type="checkbox" checked="{.}" value="{.}"/><option selected="{.}">o</option>
<span><xsl:attribute name="title"><xsl:value-of select="."/>|<xsl:value-of select="."/></xsl:attribute></span>
<script><xsl:value-of select="."/></script><style><xsl:value-of select="."/></style>
<xsl:comment><xsl:value-of select="translate(., '-', '_')"/></xsl:comment>
</xsl:for-each>
</body></html>)~";

TEST(HtmlResultWriter, GeneratedValuesInEveryPlaceComeOutAsTheLibraryWritesThem) {
  std::vector<std::string> values = {"", " ", "  lead", "\t\n lead", "trail  ", "&{x}", "&{x", "a&{b}c&d",
                                     "&{", "}&{}", "\"", "'", "\"'", "'\"", "a\"b'c", "x'y",
                                     "/0/devman.cgi?func=1&id=disk_0_1&userid=abc", "a b", "%41%zz",
                                     "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "<b>&amp;</b>"};
  // Every ASCII character the page can hold: alone, between letters, and leading.
  for (int c = 1; c < 0x80; ++c) {
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    const std::string one(1, static_cast<char>(c));
    values.push_back(one);
    values.push_back("a" + one + "b");
    values.push_back(one + "/x");
  }
  // Lengths across the writer's block (8192 bytes), plain and with a character to escape or a
  // quote at the start, in the middle and at the end.
  for (size_t size : {4095u, 4096u, 4097u, 8190u, 8191u, 8192u, 8193u, 8194u, 16385u, 40000u}) {
    values.push_back(std::string(size, 'x'));
    for (char mark : {'&', '"', ' ', '<'}) {
      for (size_t at : {size_t{0}, size / 2, size - 1}) {
        std::string value(size, 'y');
        value[at] = mark;
        values.push_back(value);
      }
    }
  }
  const std::vector<OutputCase> cases = {{"every value in every place", kHtmlOutput, kEveryPlace}};
  std::vector<bool> written;
  CheckCases(PageOfValues(values), cases, &written);
  EXPECT_EQ(written, std::vector<bool>(cases.size(), true));
  // Each value alone as well, so that a difference names its value.
  for (const std::string& value : values) {
    if (value.size() > 64) continue;
    SCOPED_TRACE("value \"" + value + "\"");
    std::vector<bool> one;
    CheckCases(PageOfValues({value}), cases, &one);
    EXPECT_EQ(one, std::vector<bool>(1, true));
  }
}

// Every page of the stylesheet checks (tests/xsl/pages) with the web root's own stylesheets.
TEST(HtmlResultWriter, EveryCheckedPageComesOutAsTheLibraryWritesIt) {
  const std::string root = stored::SourceWebRoot();
  ASSERT_FALSE(root.empty());
  const std::vector<stored::CheckedPage> pages = stored::CheckedPages();
  ASSERT_GT(pages.size(), 20u);
  for (const stored::CheckedPage& checked : pages) {
    SCOPED_TRACE(checked.name);
    SandboxScope scope(root);
    Style style(
        xsltParseStylesheetFile(reinterpret_cast<const xmlChar*>((root + "/xsl/" + checked.stylesheet).c_str())));
    ASSERT_TRUE(style) << checked.stylesheet << ": " << scope.FirstProblem();
    Doc page(xmlReadMemory(checked.text.data(), static_cast<int>(checked.text.size()), (root + "/xsl/page.xml").c_str(),
                           nullptr, 0));
    ASSERT_TRUE(page);
    std::string library, ours;
    bool written = false;
    BothWritings(style.get(), page.get(), &library, &ours, &written);
    EXPECT_TRUE(written);
    EXPECT_EQ(ours, library);
  }
}

// The writer copies one series of the library; on any other running version it writes nothing and
// the library's serialiser writes the page. The version is the running library's, not the headers'.
TEST(HtmlResultWriter, WritesOnlyForTheLibraryVersionsItWasWrittenFor) {
  EXPECT_EQ(RunningLibxmlVersion(), std::atoi(xmlParserVersion));
  struct Case {
    int version;
    bool written;
  } cases[] = {{20900, true}, {20914, true}, {20999, true}, {20813, false}, {21000, false},
               {21107, false}, {21300, false}, {0, false}, {30000, false}};
  Doc page(xmlReadMemory("<page/>", 7, "page.xml", nullptr, 0));
  Style style = CompileText(Stylesheet(kHtmlOutput, "<html><body><p>x</p></body></html>"));
  ASSERT_TRUE(page && style);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(HtmlWriterSupportsLibxml(c.version), c.written);
    Doc result(xsltApplyStylesheet(style.get(), page.get(), nullptr));
    ASSERT_TRUE(result);
    std::string out;
    EXPECT_EQ(WriteHtmlResultForLibxml(c.version, style.get(), result.get(), &out), c.written);
    if (!c.written) {
      EXPECT_EQ(out, "");
    }
  }
  // The running library decides for WriteHtmlResult itself.
  Doc result(xsltApplyStylesheet(style.get(), page.get(), nullptr));
  std::string out;
  EXPECT_EQ(WriteHtmlResult(style.get(), result.get(), &out), HtmlWriterSupportsLibxml(RunningLibxmlVersion()));
}

}  // namespace
}  // namespace zb::render
