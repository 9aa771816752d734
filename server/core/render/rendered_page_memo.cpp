/*
 * Finds a page in two steps. Confirm collects the entries of equal hash and length under the lock,
 * compares their texts without it and returns the kept text object; Locate then looks for that
 * object under a second lock. Find, Keep and Forget all go this way, so each allows for the entry
 * having gone in between. bytes_ changes under the same lock as entries_ and stays the sum of
 * their sizes.
 */
#include "server/core/render/rendered_page_memo.h"

#include <functional>
#include <iterator>
#include <utility>
#include <vector>

namespace zb::render {
namespace {

size_t HashOf(std::string_view text) { return std::hash<std::string_view>{}(text); }

}  // namespace

RenderedPageMemo::Text RenderedPageMemo::Confirm(std::string_view pageXml, size_t hash) const {
  std::vector<Text> candidates;  // nearly always none or one
  {
    zb::MutexLock lock(mutex_);
    for (const Entry& e : entries_) {
      if (e.hash == hash && e.pageXml->size() == pageXml.size()) candidates.push_back(e.pageXml);
    }
  }
  for (Text& candidate : candidates) {
    if (std::string_view(*candidate) == pageXml) return std::move(candidate);
  }
  return nullptr;
}

RenderedPageMemo::Entries::iterator RenderedPageMemo::Locate(const Text& pageXml) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    // Compares pointers, not texts. The caller's reference keeps the text alive, so its address
    // cannot meanwhile belong to another entry.
    if (it->pageXml == pageXml) return it;
  }
  return entries_.end();
}

bool RenderedPageMemo::Find(std::string_view pageXml, Hit* out) {
  Text kept = Confirm(pageXml, HashOf(pageXml));
  if (!kept) return false;
  zb::MutexLock lock(mutex_);
  auto it = Locate(kept);
  if (it == entries_.end()) return false;  // forgotten in the meantime
  // The splice relinks the node without copying it, so `it` stays valid for the next line.
  entries_.splice(entries_.begin(), entries_, it);
  *out = it->hit;
  return true;
}

void RenderedPageMemo::Keep(std::string_view pageXml, const std::string& stylesheet,
                            std::shared_ptr<const CompiledStylesheet> compiled, Text html) {
  if (!html || pageXml.size() + html->size() > maxBytes_) return;
  const size_t hash = HashOf(pageXml);
  Text older = Confirm(pageXml, hash);  // made twice at once, or its stylesheet changed: the newer one stays
  Entries fresh;
  fresh.push_back(Entry{hash, std::make_shared<const std::string>(pageXml),
                        Hit{stylesheet, std::move(compiled), std::move(html)}});
  // Taken now because the splice below leaves `fresh` empty.
  const size_t freshBytes = fresh.front().Bytes();

  Entries doomed;  // freed after the lock is left (declared before it)
  zb::MutexLock lock(mutex_);
  if (older) {
    auto it = Locate(older);
    if (it != entries_.end()) {
      bytes_ -= it->Bytes();
      doomed.splice(doomed.end(), entries_, it);
    }
  }
  entries_.splice(entries_.begin(), fresh);
  bytes_ += freshBytes;
  // With a bound of 100, a fresh 50 before entries of 60 and 30 makes 140; dropping 30, then 60,
  // leaves 50. The fresh entry fits alone, so the list never runs empty here.
  while (bytes_ > maxBytes_) {
    bytes_ -= entries_.back().Bytes();
    doomed.splice(doomed.end(), entries_, std::prev(entries_.end()));
  }
}

void RenderedPageMemo::Forget(std::string_view pageXml) {
  Text kept = Confirm(pageXml, HashOf(pageXml));
  if (!kept) return;
  Entries doomed;  // freed after the lock is left (declared before it)
  zb::MutexLock lock(mutex_);
  auto it = Locate(kept);
  if (it == entries_.end()) return;
  bytes_ -= it->Bytes();
  doomed.splice(doomed.end(), entries_, it);
}

size_t RenderedPageMemo::Bytes() const {
  zb::MutexLock lock(mutex_);
  return bytes_;
}

}  // namespace zb::render
