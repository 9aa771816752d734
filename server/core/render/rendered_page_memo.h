// The pages transformed last, by the exact text of their page document: a page asked for again
// unchanged (a reload, several browsers on the same state) is answered with the HTML made for it
// before instead of a new transformation. A transformation that read no other document (the caller
// keeps no page whose transformation used document()) depends only on the page's text and the
// stylesheet files, so an entry is what a new transformation would give as long as the compiled
// stylesheet it was made with is still the current one; the caller checks that with the hit's
// `compiled`.
//
// Bounded: at most `maxBytes` of page text and HTML together; the least recently used entries go
// first, and a page larger than the whole bound is not kept. Thread-safe: every call takes the
// memo's lock; the HTML is copied out, so no reference into the memo escapes it.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "server/core/render/stylesheet_cache.h"

namespace zb::render {

class RenderedPageMemo {
 public:
  explicit RenderedPageMemo(size_t maxBytes) : maxBytes_(maxBytes) {}
  RenderedPageMemo(const RenderedPageMemo&) = delete;
  RenderedPageMemo& operator=(const RenderedPageMemo&) = delete;

  struct Hit {
    std::string stylesheet;  // the file name the page named
    std::shared_ptr<const CompiledStylesheet> compiled;  // what the HTML was made with
    std::string html;
  };

  // The entry made for exactly `pageXml`, moved to the front; false when there is none.
  bool Find(std::string_view pageXml, Hit* out);

  // Keeps the HTML made for `pageXml` with `compiled` (the stylesheet file `stylesheet`).
  void Keep(std::string_view pageXml, const std::string& stylesheet, std::shared_ptr<const CompiledStylesheet> compiled,
            const std::string& html);

  // Forgets the entry of `pageXml` (its stylesheet changed since).
  void Forget(std::string_view pageXml);

 private:
  struct Entry {
    std::string pageXml;
    Hit hit;
    size_t Bytes() const { return pageXml.size() + hit.html.size(); }
  };
  std::list<Entry>::iterator Locate(std::string_view pageXml);

  const size_t maxBytes_;
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // most recently used first
  size_t bytes_ = 0;
};

}  // namespace zb::render
