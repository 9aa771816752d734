// Compiled page stylesheets, kept for reuse and compiled again when one of their files changes.
#pragma once

#include <libxslt/xsltInternals.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "server/core/render/xslt_sandbox.h"

namespace zb::render {

// One compiled stylesheet with the files it was read from (itself and every import or include).
// Immutable once made; it frees the libxslt stylesheet when the last holder lets go, so a
// transformation in flight keeps the version it started with.
class CompiledStylesheet {
 public:
  CompiledStylesheet(xsltStylesheetPtr style, std::vector<FileStamp> files);
  ~CompiledStylesheet();
  CompiledStylesheet(const CompiledStylesheet&) = delete;
  CompiledStylesheet& operator=(const CompiledStylesheet&) = delete;

  xsltStylesheetPtr Style() const { return style_; }
  const std::vector<FileStamp>& Files() const { return files_; }
  // True when every file still has the stamp it had when it was read.
  bool Current() const;

 private:
  xsltStylesheetPtr style_;
  std::vector<FileStamp> files_;
};

// The stylesheets of one folder by file name. Thread-safe: Get may be called from any thread;
// compiles run one at a time under the cache's lock.
class StylesheetCache {
 public:
  // `xslFolder`: resolved path of the folder the stylesheets lie in; `root`: resolved path of the
  // folder that imports and document() may read from (it holds `xslFolder`).
  StylesheetCache(std::string xslFolder, std::string root);

  // The compiled stylesheet `name` (a plain file name in the folder), compiled on first use and
  // again when it or a file it imports changed since. Null on failure, with a one-line reason in
  // *error (a missing file, a parse or compile error, a refused import).
  std::shared_ptr<const CompiledStylesheet> Get(const std::string& name, std::string* error);

  // How many compiles have run (for tests and the benchmark).
  int Compiles() const;

 private:
  std::string xslFolder_;
  std::string root_;
  mutable zb::Mutex mutex_;
  std::map<std::string, std::shared_ptr<const CompiledStylesheet>> entries_ GUARDED_BY(mutex_);
  int compiles_ GUARDED_BY(mutex_) = 0;
};

}  // namespace zb::render
