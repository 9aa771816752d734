// Classification of request paths by their extension, and the id suffix of device identifiers.
#pragma once

#include <string>

namespace zb {

// Kinds of GetFileKind.
enum FileKind : int {
  kFileHtm = 0, kFileXml = 1, kFileGif = 2, kFilePng = 3, kFileXsl = 4, kFileIco = 5,
  kFileBmp = 6, kFileJpg = 7, kFileLog = 8, kFileJar = 9, kFileJs = 10, kFileClass = 11,
  kFileRec = 12, kFileDump = 13, kFileOther = 14
};

// The kind of `name` by the exact, case-sensitive extension after its last '.':
// "gif" 2, "png" 3, "xml" 1, "xsl" 4, "ico" 5, "log" 8, "js" 10, "bmp" 6, "jpg" 7, "htm" 0,
// "jar" 9, "class" 11, "rec" 12, "dump" 13; anything else, or no '.', 14. Any thread.
int GetFileKind(const std::string& name);

// The hexadecimal number of 1 to 8 digits after the last '_' of `text` (disk_1f 31, arr_A 10,
// arr_1_ff 255, arr_ffffffff -1 as 0xFFFFFFFF), read by ReadIdSuffix. -1 (no device's id, no
// controller) for anything else: no '_', nothing after it, a character that is not a hexadecimal
// digit, or more than eight digits, which would otherwise wrap onto another device. A missing or
// garbled id is never read as 0. Any thread.
int ParseIdSuffix(const std::string& text);

}  // namespace zb
