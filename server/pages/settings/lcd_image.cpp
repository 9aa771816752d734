/*
 * Finds the first non-empty payload through the table that the header points to, checking each
 * range against the file size before use. A return of 0 with size 0 means the table held none, so
 * callers must look at the size too.
 */
#include "server/pages/settings/lcd_image.h"

namespace zb {

namespace {

constexpr uint32_t kMagic = 0x464C437Fu;
constexpr size_t kMagicAt = 0;
constexpr size_t kTableAt = 28;
constexpr size_t kEntrySizeAt = 42;
constexpr size_t kEntryCountAt = 44;
constexpr size_t kHeaderBytes = 46;
constexpr size_t kEntryBytes = 32;
constexpr size_t kPayloadOffsetAt = 4;
constexpr size_t kPayloadSizeAt = 16;

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

}  // namespace

int FindLcdPayload(const std::vector<uint8_t>& file, LcdPayload* out) {
  *out = LcdPayload{};
  // The length test stands first because Le32 and Le16 do no bounds check.
  if (file.size() < kHeaderBytes || Le32(file, kMagicAt) != kMagic || Le16(file, kEntrySizeAt) != kEntryBytes) {
    return -2;
  }
  const uint64_t table = Le32(file, kTableAt);
  const uint64_t count = Le16(file, kEntryCountAt);
  // The table must fit in what follows its start: with 1000 bytes and the table at 900, 3 entries
  // (96 bytes) fit, 4 (128) do not.
  if (table > file.size() || count * kEntryBytes > file.size() - table) return -2;
  for (uint64_t i = 0; i < count; ++i) {
    const size_t entry = static_cast<size_t>(table + i * kEntryBytes);
    const uint64_t offset = Le32(file, entry + kPayloadOffsetAt);
    const uint64_t size = Le32(file, entry + kPayloadSizeAt);
    // An empty entry is skipped before its offset is checked, so that offset may be anything.
    if (size == 0) continue;
    if (offset > file.size() || size > file.size() - offset) return -2;
    out->offset = static_cast<size_t>(offset);
    out->size = static_cast<size_t>(size);
    return 0;
  }
  return 0;
}

}  // namespace zb
