#include "server/core/render/page_renderer.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxslt/transform.h>
#include <libxslt/xsltutils.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

#include "server/core/render/html_result_writer.h"
#include "server/core/render/memory_release.h"

namespace zb::render {
namespace {

constexpr const char* kProduct = "Zephon Storage Manager";
// A page whose text and result are at least this large has its freed memory given back soon after
// (memory_release.h).
constexpr size_t kLargePageBytes = size_t{128} << 10;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string DecodePredefined(const std::string& text) {
  static const struct {
    const char* entity;
    char c;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool done = false;
    if (text[i] == '&') {
      for (const auto& e : kEntities) {
        if (text.compare(i, std::char_traits<char>::length(e.entity), e.entity) == 0) {
          out += e.c;
          i += std::char_traits<char>::length(e.entity);
          done = true;
          break;
        }
      }
    }
    if (!done) out += text[i++];
  }
  return out;
}

// The pseudo-attributes of a processing instruction ("name='v' other=\"w\""); a malformed rest
// ends the list.
std::map<std::string, std::string> PseudoAttributes(const std::string& content) {
  std::map<std::string, std::string> attrs;
  size_t i = 0;
  for (;;) {
    while (i < content.size() && IsBlank(content[i])) ++i;
    size_t nameStart = i;
    while (i < content.size() && content[i] != '=' && !IsBlank(content[i])) ++i;
    std::string name = content.substr(nameStart, i - nameStart);
    while (i < content.size() && IsBlank(content[i])) ++i;
    if (name.empty() || i >= content.size() || content[i] != '=') break;
    ++i;
    while (i < content.size() && IsBlank(content[i])) ++i;
    if (i >= content.size() || (content[i] != '"' && content[i] != '\'')) break;
    char quote = content[i++];
    size_t end = content.find(quote, i);
    if (end == std::string::npos) break;
    attrs.emplace(name, DecodePredefined(content.substr(i, end - i)));
    i = end + 1;
  }
  return attrs;
}

bool IsStylesheetType(const std::string& type) {
  return type == "text/xsl" || type == "text/xml" || type == "application/xml" || type == "application/xslt+xml";
}

// A plain file name of the xsl folder: letters, digits, '_', '-' and '.', not starting with '.',
// ending in ".xsl".
bool IsPlainStylesheetName(const std::string& name) {
  if (name.size() < 5 || name.size() > 128 || name[0] == '.') return false;
  if (name.compare(name.size() - 4, 4, ".xsl") != 0) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

// The href of the first usable stylesheet instruction before the root element. False when the
// page has none.
bool FindStylesheetHref(xmlDocPtr doc, std::string* href) {
  for (xmlNodePtr node = doc->children; node != nullptr; node = node->next) {
    if (node->type == XML_ELEMENT_NODE) break;
    if (node->type != XML_PI_NODE || node->name == nullptr ||
        std::string(reinterpret_cast<const char*>(node->name)) != "xml-stylesheet" || node->content == nullptr) {
      continue;
    }
    auto attrs = PseudoAttributes(reinterpret_cast<const char*>(node->content));
    auto type = attrs.find("type");
    auto ref = attrs.find("href");
    if (type == attrs.end() || ref == attrs.end() || !IsStylesheetType(type->second)) continue;
    *href = ref->second;
    return true;
  }
  return false;
}

std::string EscapeHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

struct DocFree {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
struct ContextFree {
  void operator()(xsltTransformContextPtr ctxt) const { xsltFreeTransformContext(ctxt); }
};
using DocHandle = std::unique_ptr<xmlDoc, DocFree>;
using ContextHandle = std::unique_ptr<xsltTransformContext, ContextFree>;

RenderResult Failed(std::string stylesheet, std::string reason) {
  RenderResult result;
  result.outcome = RenderResult::Outcome::kFailed;
  result.stylesheet = std::move(stylesheet);
  result.reason = std::move(reason);
  return result;
}

}  // namespace

PageRenderer::PageRenderer(std::string webRoot, size_t memoBytes)
    : webRoot_(std::move(webRoot)),
      memo_(memoBytes > 0 ? std::make_unique<RenderedPageMemo>(memoBytes) : nullptr) {}

bool PageRenderer::ResolveRoot() {
  zb::MutexLock lock(rootMutex_);
  if (!root_.empty()) return true;
  char buffer[PATH_MAX];
  if (::realpath(webRoot_.c_str(), buffer) == nullptr) return false;
  root_ = buffer;
  cache_ = std::make_unique<StylesheetCache>(root_ + "/xsl", root_);
  return true;
}

int PageRenderer::Compiles() const {
  zb::MutexLock lock(rootMutex_);
  return cache_ ? cache_->Compiles() : 0;
}

RenderResult PageRenderer::Render(std::string_view pageXml) {
  if (!ResolveRoot()) return Failed("", "the web root " + webRoot_ + " is missing");
  if (pageXml.size() > static_cast<size_t>(INT_MAX)) return Failed("", "the page is too large");

  RenderedPageMemo::Hit hit;
  if (memo_ && memo_->Find(pageXml, &hit)) {
    std::string error;
    if (cache_->Get(hit.stylesheet, &error) == hit.compiled) {
      ++reused_;
      // The caller's large page document (its text and the tree it was printed from) is freed
      // after this answer: its memory is given back as after a transformation.
      if (pageXml.size() >= kLargePageBytes) ReleaseFreedMemorySoon();
      RenderResult result;
      result.outcome = RenderResult::Outcome::kRendered;
      result.stylesheet = std::move(hit.stylesheet);
      result.html = std::move(hit.html);  // shared with the memo, not copied
      return result;
    }
    memo_->Forget(pageXml);  // a stylesheet file changed since: transform anew
  }

  SandboxScope scope(root_);
  // The page's own address lies in the xsl folder, so that relative references resolve there.
  const std::string pageUrl = root_ + "/xsl/page.xml";
  // Short texts and attribute values (under 16 bytes, most of a page's) are kept inside their
  // nodes instead of in blocks of their own: fewer blocks to allocate and to free. The tree's
  // texts are the same; the transformation only reads it, and the library's functions that free
  // or change nodes (removing blank texts for xsl:strip-space) know such nodes.
  DocHandle page(xmlReadMemory(pageXml.data(), static_cast<int>(pageXml.size()), pageUrl.c_str(), nullptr,
                               SafeParseOptions() | XML_PARSE_COMPACT));
  if (!page) return Failed("", "the page is not well-formed XML: " + scope.FirstProblem());
  if (scope.Refused()) return Failed("", scope.FirstProblem());

  std::string href;
  if (!FindStylesheetHref(page.get(), &href)) {
    RenderResult result;
    result.outcome = RenderResult::Outcome::kNoStylesheet;
    return result;
  }
  if (!IsPlainStylesheetName(href)) return Failed(href, "the stylesheet is not a file name of the xsl folder");

  std::string error;
  std::shared_ptr<const CompiledStylesheet> compiled = cache_->Get(href, &error);
  if (!compiled) return Failed(href, error);

  ContextHandle ctxt(xsltNewTransformContext(compiled->Style(), page.get()));
  if (!ctxt) return Failed(href, "out of memory");
  if (SandboxSecurityPrefs() == nullptr || xsltSetCtxtSecurityPrefs(SandboxSecurityPrefs(), ctxt.get()) != 0) {
    return Failed(href, "the transformation cannot be confined");
  }
  CollectTransformErrors(ctxt.get());
  ctxt->xinclude = 0;
  ctxt->parserOptions = SafeParseOptions();

  DocHandle output(xsltApplyStylesheetUser(compiled->Style(), page.get(), nullptr, nullptr, nullptr, ctxt.get()));
  const bool stopped = ctxt->state == XSLT_STATE_ERROR || ctxt->state == XSLT_STATE_STOPPED;
  if (!output || stopped || scope.Refused()) {
    std::string reason = scope.FirstProblem();
    return Failed(href, reason.empty() ? "the transformation failed" : reason);
  }

  auto html = std::make_shared<std::string>();
  // One allocation for the result instead of a doubling series: HTML pages are one to six times
  // their page text as the server prints it for them (without the blanks between elements; the
  // array page at 256 disks about three times).
  html->reserve(pageXml.size() * 4);
  if (!WriteHtmlResult(compiled->Style(), output.get(), html.get())) {
    html->clear();
    xmlChar* text = nullptr;
    int length = 0;
    if (xsltSaveResultToString(&text, &length, output.get(), compiled->Style()) != 0 || length < 0) {
      if (text != nullptr) xmlFree(text);
      return Failed(href, "the result cannot be written out");
    }
    if (text != nullptr) {
      html->assign(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
      xmlFree(text);
    }
  }
  RenderResult result;
  result.outcome = RenderResult::Outcome::kRendered;
  result.stylesheet = href;
  result.html = std::move(html);
  // A page that read other files with document() depends on more than its text: not kept.
  if (memo_ && !scope.ReadDocuments()) memo_->Keep(pageXml, href, compiled, result.html);
  // The page's and the result's trees are freed on return; a large one leaves resident pages behind.
  if (pageXml.size() + result.html->size() >= kLargePageBytes) ReleaseFreedMemorySoon();
  return result;
}

const std::string& RenderResult::Html() const {
  static const std::string kNone;
  return html ? *html : kNone;
}

std::string ErrorPageHtml(const std::string& stylesheet) {
  const std::string name = stylesheet.empty() ? std::string("(none)") : EscapeHtml(stylesheet);
  std::string html;
  html += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"UTF-8\">";
  html += "<meta name=\"referrer\" content=\"same-origin\">";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  html += std::string("<title>Page cannot be shown - ") + kProduct + "</title>";
  html += "<style>body{font-family:sans-serif;margin:20px;max-width:40em}code{overflow-wrap:anywhere}</style>";
  html += "</head><body><main><h1>This page cannot be shown</h1>";
  html += "<p class=\"zb-render-error\">The server could not apply the stylesheet <code>" + name +
          "</code> to this page. The server console names the reason.</p>";
  html += "<p><a href=\"/\">Back to the start page</a></p></main></body></html>\n";
  return html;
}

}  // namespace zb::render
