// The firmware image file of the front-panel LCD module: where its payload lies.
//
// Layout (numbers little-endian): u32 at 0 the magic 0x464C437F (the bytes 0x7F 'C' 'L' 'F'), u32 at
// 28 the offset of the program headers, u16 at 42 their size (must be 32), u16 at 44 their count. In
// each 32-byte program header the u32 at +4 is the payload's offset in the file and the u32 at +16
// its size; the payload is that of the first header whose size is not 0. Every field is checked
// against the file's length before it is used. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zb {

// Where the payload lies in the file.
struct LcdPayload {
  size_t offset = 0;
  size_t size = 0;  // 0: every program header is empty
};

// The largest file FlashLcdFirmware reads (a bigger one is refused before it is read).
inline constexpr size_t kMaxLcdImageFileBytes = 8u * 1024 * 1024;
// The largest payload: packet ids are 16-bit and count from 1, so at most 65,535 packets of 60 bytes.
inline constexpr size_t kMaxLcdPayloadBytes = 65535u * 60u;

// Finds the payload of `file`: 0 with *out set (out->size may be 0), or -2 when the file is no
// firmware image (too short for its header, wrong magic or program-header size, a program-header
// table or a payload that does not lie inside the file).
int FindLcdPayload(const std::vector<uint8_t>& file, LcdPayload* out);

}  // namespace zb
