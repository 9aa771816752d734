// The pages transformed last, by the exact text of their page document: a page asked for again
// unchanged (a reload, several browsers on the same state) is answered with the HTML made for it
// before instead of a new transformation. A transformation that read no other document (the caller
// keeps no page whose transformation used document()) depends only on the page's text and the
// stylesheet files, so an entry is what a new transformation would give as long as the compiled
// stylesheet it was made with is still the current one; the caller checks that with the hit's
// `compiled`.
//
// Entries are found by a hash of the page text, and a hash that matches is confirmed by comparing
// the whole text, after the memo's lock is left. The HTML is shared, never copied: a hit hands out
// the memo's own immutable text, which stays valid for its holder after the memo forgot it.
// Copying a kept page and freeing forgotten entries happen outside the lock, which only guards the
// list; so threads that transform pages for the first time do not queue on it.
//
// Bounded: at most `maxBytes` of page text and HTML together; the least recently used entries go
// first, and a page larger than the whole bound is not kept. Thread-safe: every call may come from
// any thread.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "platform/mutex.h"
#include "server/core/render/stylesheet_cache.h"

namespace zb::render {

class RenderedPageMemo {
 public:
  using Text = std::shared_ptr<const std::string>;

  explicit RenderedPageMemo(size_t maxBytes) : maxBytes_(maxBytes) {}
  RenderedPageMemo(const RenderedPageMemo&) = delete;
  RenderedPageMemo& operator=(const RenderedPageMemo&) = delete;

  struct Hit {
    std::string stylesheet;  // the file name the page named
    std::shared_ptr<const CompiledStylesheet> compiled;  // what the HTML was made with
    Text html;  // never null in a hit
  };

  // The entry made for exactly `pageXml`, moved to the front; false when there is none.
  bool Find(std::string_view pageXml, Hit* out);

  // Keeps `html`, made for `pageXml` with `compiled` (the stylesheet file `stylesheet`). The memo
  // shares `html` (a null one is not kept) and keeps its own copy of the page text.
  void Keep(std::string_view pageXml, const std::string& stylesheet, std::shared_ptr<const CompiledStylesheet> compiled,
            Text html);

  // Forgets the entry of `pageXml` (its stylesheet changed since).
  void Forget(std::string_view pageXml);

  // Page texts and HTML held now, in bytes.
  size_t Bytes() const;

 private:
  struct Entry {
    size_t hash = 0;
    Text pageXml;
    Hit hit;
    size_t Bytes() const { return pageXml->size() + hit.html->size(); }
  };
  using Entries = std::list<Entry>;

  // The kept page text equal to `pageXml` (whose hash is `hash`), null when there is none: the
  // texts of the same hash are picked under the lock and compared after it is left.
  Text Confirm(std::string_view pageXml, size_t hash) const;
  // The entry whose page text is the very object `pageXml`; end() when it is gone. The caller
  // holds the lock.
  Entries::iterator Locate(const Text& pageXml) REQUIRES(mutex_);

  const size_t maxBytes_;
  mutable zb::Mutex mutex_;
  Entries entries_ GUARDED_BY(mutex_);  // most recently used first
  size_t bytes_ GUARDED_BY(mutex_) = 0;
};

}  // namespace zb::render
