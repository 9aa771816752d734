#include "server/core/http/file_kind.h"

#include <cstring>

#include "server/core/runtime/text_utils.h"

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
  size_t bar = text.rfind('_');
  if (bar == std::string::npos) return 0;
  return HexToInt(text.substr(bar + 1).c_str());
}
