// The page documents of the stylesheet checks (tests/xsl/pages) that name a stylesheet, and the
// web root they are transformed with: the whole pages the render tests compare with the library.
#pragma once

#include <dirent.h>
#include <stdlib.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zb::render::stored {

struct CheckedPage {
  std::string name;        // file name in tests/xsl/pages
  std::string text;        // the page document as stored
  std::string stylesheet;  // the file name its instruction names
};

// The resolved web root of the source tree; empty when it cannot be resolved.
inline std::string SourceWebRoot() {
  char buffer[PATH_MAX];
  return ::realpath(ZB_SOURCE_DIR "/webguiroot", buffer) != nullptr ? std::string(buffer) : std::string();
}

// Every stored page that names a stylesheet; empty when the folder cannot be read.
inline std::vector<CheckedPage> CheckedPages() {
  const std::string folder = std::string(ZB_SOURCE_DIR) + "/tests/xsl/pages";
  std::vector<CheckedPage> pages;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return pages;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".xml") != 0) continue;
    std::ifstream in(folder + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    CheckedPage page{name, text.str(), ""};
    const size_t at = page.text.find("href=\"");
    if (page.text.find("xml-stylesheet") == std::string::npos || at == std::string::npos) continue;
    page.stylesheet = page.text.substr(at + 6, page.text.find('"', at + 6) - at - 6);
    pages.push_back(std::move(page));
  }
  ::closedir(dir);
  return pages;
}

}  // namespace zb::render::stored
