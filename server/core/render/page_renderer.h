// Pages for browsers: a page document transformed on the server with the stylesheet its
// "xml-stylesheet" instruction names.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/mutex.h"
#include "server/core/render/rendered_page_memo.h"
#include "server/core/render/stylesheet_cache.h"

namespace zb::render {

struct RenderResult {
  enum class Outcome {
    kRendered,      // html holds the whole page
    kNoStylesheet,  // the page names no stylesheet: answer it as it is
    kFailed,        // nothing usable: answer ErrorPageHtml(stylesheet) instead
  };
  Outcome outcome = Outcome::kFailed;
  // kRendered: the serialised result (the stylesheet's own output settings), shared with the memo
  // of transformed pages and never changed; null otherwise.
  std::shared_ptr<const std::string> html;
  std::string stylesheet;  // the file name the instruction names (empty when there is none)
  std::string reason;      // kFailed: one line for the console

  // The HTML, empty when there is none.
  const std::string& Html() const;
};

// PageRenderer: owns a cache of compiled stylesheets for one web root and a memo of the pages it
// transformed last (see rendered_page_memo.h). Render may be called from any thread; one compiled
// stylesheet serves concurrent transformations. Every read it makes is confined to the web root
// (see xslt_sandbox.h); a page is never answered half-done.
class PageRenderer {
 public:
  // What the memo of transformed pages may hold by default (page texts and HTML together).
  static constexpr size_t kDefaultMemoBytes = size_t{4} << 20;

  // `webRoot`: the folder holding "xsl/" (links are resolved once, on first use). `memoBytes`:
  // the bound of the memo of transformed pages; 0 transforms every page anew.
  explicit PageRenderer(std::string webRoot, size_t memoBytes = kDefaultMemoBytes);
  PageRenderer(const PageRenderer&) = delete;
  PageRenderer& operator=(const PageRenderer&) = delete;

  // Transforms the page document `pageXml` with the stylesheet named by its first "xml-stylesheet"
  // instruction of type "text/xsl" (or an XML type), taken from the web root's xsl folder. The
  // instruction's href must be a plain file name ending in ".xsl". The page is parsed without
  // network, DTD or entity expansion. Failures (malformed page, bad or missing stylesheet, a
  // compile or runtime error, a refused read or write) give kFailed with the reason. A page whose
  // exact text was transformed lately, with the stylesheet files unchanged since and without
  // document() reads, is answered from the memo: the same HTML.
  RenderResult Render(std::string_view pageXml);

  // How many stylesheet compiles ran (a reused stylesheet does not count).
  int Compiles() const;
  // How many pages were answered from the memo.
  int Reused() const { return reused_.load(); }

 private:
  bool ResolveRoot();

  std::string webRoot_;
  // root_ and cache_ are set once, under rootMutex_, by the first ResolveRoot that finds the root,
  // and never change after: a thread whose own ResolveRoot returned true reads them without it.
  mutable zb::Mutex rootMutex_;
  std::string root_;  // resolved web root, empty until found
  std::unique_ptr<StylesheetCache> cache_;
  std::unique_ptr<RenderedPageMemo> memo_;  // null without a memo
  std::atomic<int> reused_{0};
};

// The complete HTML page answered when a page cannot be transformed: it names the stylesheet
// (escaped) and points to the server console for the reason. Pure function.
std::string ErrorPageHtml(const std::string& stylesheet);

}  // namespace zb::render
