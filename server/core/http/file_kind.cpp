#include "server/core/http/file_kind.h"

#include <cstring>

#include "server/core/runtime/text_utils.h"

namespace zb {

int GetFileKind(const std::string& name) {
  static const struct {
    const char* ext;
    int kind;
  } kTable[] = {{"gif", kFileGif}, {"png", kFilePng}, {"xml", kFileXml}, {"xsl", kFileXsl},
                {"ico", kFileIco}, {"log", kFileLog}, {"js", kFileJs}, {"bmp", kFileBmp},
                {"jpg", kFileJpg}, {"htm", kFileHtm}, {"jar", kFileJar}, {"class", kFileClass},
                {"rec", kFileRec}, {"dump", kFileDump}};
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return kFileOther;
  std::string ext = name.substr(dot + 1);
  for (const auto& row : kTable) {
    if (ext == row.ext) return row.kind;
  }
  return kFileOther;
}

int ParseIdSuffix(const std::string& text) {
  const size_t bar = text.rfind('_');
  if (bar == std::string::npos) return 0;
  const std::string digits = text.substr(bar + 1);
  if (digits.empty()) return 0;
  // Eight digits fill the 32 bits of an id: a longer number would wrap onto another device.
  if (digits.size() > 8 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return -1;
  return static_cast<int>(std::stoul(digits, nullptr, 16));
}

}  // namespace zb
