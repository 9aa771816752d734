// The metadata dump: the RAID metadata sectors of the disks a request names, as one file for the
// support team ("<anything>.dump?userid=...&dump_0=disk_101&dump_1=disk_102").
//
// File layout (little-endian): a 128-byte header (u16 block count = the number of "dump_"
// parameters, u16 128, u16 5120, zeros), then one 5,248-byte block per counted parameter: the
// label "<channel>-<device>-<serial>" (48 bytes, zero-padded), the disk's location text (80 bytes,
// zero-padded) and the 5,120 bytes the device library answered (5 front and 5 back sectors).
// Blocks of parameters that selected nothing stay zero at the end.
//
// Threads: a web connection thread under the web GUI's response and dispatch locks. Registered
// with the front by RegisterRecoveryPages.
#pragma once

#include <string>

namespace zb {

class HttpRequest;
class WebGuiHandler;

inline constexpr size_t kDumpHeaderBytes = 128;
inline constexpr size_t kDumpMetadataBytes = 5120;
inline constexpr size_t kDumpBlockBytes = 48 + 80 + kDumpMetadataBytes;  // 5,248

// The dump file's bytes for the request's "dump_" parameters (walked in ascending byte order of
// their names; each adds one to the block count, at most 65,535; its index is the decimal number
// after "dump_" (0 when any character is not a digit), its disk the hexadecimal id after the last
// '_' of its value; ids 0 and 0xFFFFFFFF and indexes outside 0 to 255 select nothing; a later
// parameter with the same index replaces the earlier one). False, *out untouched, when the device
// library cannot dump one of the selected disks.
bool BuildMetadataDump(const HttpRequest& request, std::string* out);

// Builds the dump and writes it to a new private file (mode 0600) in handler->tempDir, never in the
// working folder: true with its path in *path (the caller sends it and removes it); false when the
// dump failed or the file could not be written (nothing left behind).
bool SaveMetadataDump(WebGuiHandler* handler, HttpRequest* request, std::string* path);

}  // namespace zb
