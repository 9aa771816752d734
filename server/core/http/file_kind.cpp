/*
 * Maps a path's extension to a kind through a fixed table, and turns an identifier's hexadecimal
 * suffix into an int; neither function keeps state between calls.
 */
#include "server/core/http/file_kind.h"

#include <cstring>

#include "server/core/runtime/field_number.h"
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
  // The whole rest must equal a row: "index.html" yields "html", not "htm", so it ends as
  // kFileOther.
  std::string ext = name.substr(dot + 1);
  for (const auto& row : kTable) {
    if (ext == row.ext) return row.kind;
  }
  return kFileOther;
}

int ParseIdSuffix(const std::string& text) {
  uint32_t value = 0;
  if (!ReadIdSuffix(text, 0xFFFFFFFFu, &value)) return -1;
  // Values from 80000000 up come out negative, and ffffffff equals the failure answer.
  return static_cast<int>(value);
}

}  // namespace zb
