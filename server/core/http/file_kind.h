// Classification of request paths by their extension, and the id suffix of device identifiers.
#pragma once

#include <string>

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

// The hexadecimal number after the last '_' of `text`, read with HexToInt: 0 when there is no '_',
// nothing after it, or a character after it that is not a hexadecimal digit (disk_1f 31, arr_A 10,
// arr_1_ff 255, disk_1g 0). Accumulated in 32 bits (wraps). Any thread.
int ParseIdSuffix(const std::string& text);
