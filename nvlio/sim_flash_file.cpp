// The flash file of the simulated machine.
#include "nvlio/sim_flash_file.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "nvlio/sim/byte_fields.h"

namespace nvlsim {

namespace {

// Saves and restores the flash pages and write-enable of all controllers. The reader walks the
// bytes in the order in which FlashToBytes wrote them, collects everything in a temporary list and
// moves it into the machine only once the last byte is accounted for, so a refused file changes
// nothing. A change to the layout has to be made in both functions.
constexpr char kMagic[8] = {'N', 'V', 'L', 'F', 'L', 'S', 'H', '1'};
constexpr size_t kPage = 4096;

}  // namespace

std::string FlashToBytes(const Machine& m) {
  std::string out(kMagic, sizeof kMagic);
  AppendBytes<uint32_t>(out, static_cast<uint32_t>(m.controllers.size()));
  for (const Controller& c : m.controllers) {
    AppendBytes<uint8_t>(out, c.flash_write_enabled ? 1 : 0);
    AppendBytes<uint32_t>(out, static_cast<uint32_t>(c.flash_pages.size()));
    for (const auto& [page, bytes] : c.flash_pages) {
      AppendBytes<uint32_t>(out, page);
      std::string piece(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      // The reader takes exactly kPage bytes per page, so a shorter page is filled up with 0xFF.
      piece.resize(kPage, static_cast<char>(0xFF));
      out += piece;
    }
  }
  return out;
}

bool FlashFromBytes(const std::string& data, Machine& m, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (data.size() < sizeof kMagic || std::memcmp(data.data(), kMagic, sizeof kMagic) != 0)
    return fail("not a flash file");
  size_t at = sizeof kMagic;
  uint32_t controllers = 0;
  if (!TakeBytes(data, &at, &controllers)) return fail("the file ends early");
  if (controllers != m.controllers.size()) return fail("it holds another number of controllers");
  std::vector<std::pair<bool, std::map<uint32_t, SharedBytes>>> read(controllers);
  for (uint32_t c = 0; c < controllers; ++c) {
    uint8_t enabled = 0;
    uint32_t pages = 0;
    if (!TakeBytes(data, &at, &enabled) || !TakeBytes(data, &at, &pages)) return fail("the file ends early");
    if (enabled > 1) return fail("bad write-enable");
    // Page numbers run from 0 to limit - 1: a flash of 8,192 bytes has a limit of 2 and accepts
    // pages 0 and 1. Since no page may appear twice, a larger count is bound to be wrong.
    const uint32_t limit = m.controllers[c].flash_size / kPage;
    if (pages > limit) return fail("more pages than the flash holds");
    read[c].first = enabled == 1;
    for (uint32_t p = 0; p < pages; ++p) {
      uint32_t number = 0;
      if (!TakeBytes(data, &at, &number)) return fail("the file ends early");
      if (number >= limit) return fail("a page beyond the flash size");
      if (data.size() - at < kPage) return fail("the file ends early");
      const auto* bytes = reinterpret_cast<const uint8_t*>(data.data() + at);
      // This test comes before the assign, which would otherwise replace the bytes of the first
      // copy unnoticed.
      if (read[c].second.count(number)) return fail("a page listed twice");
      read[c].second[number].assign(bytes, bytes + kPage);
      at += kPage;
    }
  }
  if (at != data.size()) return fail("trailing bytes");
  for (uint32_t c = 0; c < controllers; ++c) {
    m.controllers[c].flash_write_enabled = read[c].first;
    // The whole map is replaced, so pages that the controller had before and the file lacks are
    // gone.
    m.controllers[c].flash_pages = std::move(read[c].second);
  }
  return true;
}

void EraseFlash(Machine& m) {
  for (Controller& c : m.controllers) {
    c.flash_write_enabled = false;
    c.flash_pages.clear();
  }
}

}  // namespace nvlsim
