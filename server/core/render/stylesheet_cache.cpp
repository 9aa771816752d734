/*
 * Get hands out a kept stylesheet while the stamps of all its files still match, and otherwise
 * compiles it again inside a SandboxScope. The scope supplies the resolved path, any refusal and
 * the stamps for the next check. A failed attempt also drops the outdated entry.
 */
#include "server/core/render/stylesheet_cache.h"

#include <libxslt/xslt.h>

#include <utility>

namespace zb::render {

CompiledStylesheet::CompiledStylesheet(xsltStylesheetPtr style, std::vector<FileStamp> files)
    : style_(style), files_(std::move(files)) {}

CompiledStylesheet::~CompiledStylesheet() {
  if (style_ != nullptr) xsltFreeStylesheet(style_);
}

bool CompiledStylesheet::Current() const {
  for (const FileStamp& file : files_) {
    FileStamp now;
    // A file that can no longer be stamped counts as changed, so a deleted import also leads to a
    // new compile.
    if (!StampFile(file.path, &now) || !(now == file)) return false;
  }
  return true;
}

StylesheetCache::StylesheetCache(std::string xslFolder, std::string root)
    : xslFolder_(std::move(xslFolder)), root_(std::move(root)) {}

int StylesheetCache::Compiles() const {
  zb::MutexLock lock(mutex_);
  return compiles_;
}

std::shared_ptr<const CompiledStylesheet> StylesheetCache::Get(const std::string& name, std::string* error) {
  zb::MutexLock lock(mutex_);
  auto it = entries_.find(name);
  if (it != entries_.end() && it->second->Current()) return it->second;

  // Counted before the file is looked for, so failed attempts count too.
  ++compiles_;
  const std::string path = xslFolder_ + "/" + name;
  SandboxScope scope(root_);
  std::string resolved;
  if (!scope.Allows(path, &resolved)) {
    if (error != nullptr) *error = "the stylesheet file is missing";
    if (it != entries_.end()) entries_.erase(it);
    return nullptr;
  }
  xsltStylesheetPtr style = xsltParseStylesheetFile(reinterpret_cast<const xmlChar*>(resolved.c_str()));
  // A parse can return a stylesheet although the scope refused a read; that one is freed here, as
  // no CompiledStylesheet owns it yet.
  if (style == nullptr || scope.Refused()) {
    if (style != nullptr) xsltFreeStylesheet(style);
    if (error != nullptr) {
      *error = scope.FirstProblem().empty() ? "the stylesheet does not compile" : scope.FirstProblem();
    }
    // A broken version is not kept: the next request tries again (the file may be mid-write).
    if (it != entries_.end()) entries_.erase(it);
    return nullptr;
  }
  auto compiled = std::make_shared<const CompiledStylesheet>(style, scope.StylesheetFiles());
  entries_[name] = compiled;
  return compiled;
}

}  // namespace zb::render
