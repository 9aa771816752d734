#include "server/core/render/rendered_page_memo.h"

#include <utility>

namespace zb::render {

std::list<RenderedPageMemo::Entry>::iterator RenderedPageMemo::Locate(std::string_view pageXml) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->pageXml.size() == pageXml.size() && std::string_view(it->pageXml) == pageXml) return it;
  }
  return entries_.end();
}

bool RenderedPageMemo::Find(std::string_view pageXml, Hit* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = Locate(pageXml);
  if (it == entries_.end()) return false;
  entries_.splice(entries_.begin(), entries_, it);
  *out = it->hit;
  return true;
}

void RenderedPageMemo::Keep(std::string_view pageXml, const std::string& stylesheet,
                            std::shared_ptr<const CompiledStylesheet> compiled, const std::string& html) {
  if (pageXml.size() + html.size() > maxBytes_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = Locate(pageXml);
  if (it != entries_.end()) {  // made twice at once, or its stylesheet changed: the newer one stays
    bytes_ -= it->Bytes();
    entries_.erase(it);
  }
  entries_.push_front(Entry{std::string(pageXml), Hit{stylesheet, std::move(compiled), html}});
  bytes_ += entries_.front().Bytes();
  while (bytes_ > maxBytes_) {
    bytes_ -= entries_.back().Bytes();
    entries_.pop_back();
  }
}

void RenderedPageMemo::Forget(std::string_view pageXml) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = Locate(pageXml);
  if (it == entries_.end()) return;
  bytes_ -= it->Bytes();
  entries_.erase(it);
}

}  // namespace zb::render
