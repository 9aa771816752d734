// Images and results of device updates for end-to-end tests: the files the settings page's upload
// forms post, and how a test learns an update's outcome whether or not the page waited for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace zb::test {

inline void PutLeBytes(std::string& b, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// An LCD module firmware file holding `payload` (one program header at 52, the payload after it);
// `executable` makes it an ordinary program, which the module refuses.
inline std::string LcdImageFile(const std::string& payload, bool executable = false) {
  std::string file(84, '\0');
  file[0] = 0x7F, file[1] = executable ? 'E' : 'C', file[2] = 'L', file[3] = 'F';
  PutLeBytes(file, 28, 52, 4);
  PutLeBytes(file, 42, 32, 2);
  PutLeBytes(file, 44, 1, 2);
  PutLeBytes(file, 52 + 4, 84, 4);
  PutLeBytes(file, 52 + 16, static_cast<uint32_t>(payload.size()), 4);
  return file + payload;
}

// An image of the device library's format: "ZBIMAGE1", kind (1 firmware, 2 BIOS), header length
// 64, payload length, byte sum of the payload, version text; then the payload.
inline std::string ControllerImage(uint32_t kind, size_t payload, bool goodMagic = true) {
  std::string file(64, '\0');
  std::memcpy(file.data(), goodMagic ? "ZBIMAGE1" : "ZBIMAGEX", 8);
  PutLeBytes(file, 8, kind, 4);
  PutLeBytes(file, 12, 64, 4);
  PutLeBytes(file, 16, static_cast<uint32_t>(payload), 4);
  uint32_t sum = 0;
  std::string body;
  for (size_t i = 0; i < payload; ++i) {
    body += static_cast<char>((i * 13 + 5) & 0xFF);
    sum += static_cast<uint8_t>(body.back());
  }
  PutLeBytes(file, 20, sum, 4);
  std::memcpy(file.data() + 24, "3.1.0.9", 7);
  return file + body;
}

// Fetches `page` every 100 ms until its text holds `text`, for up to `ms`; true when it did.
inline bool WaitForPageText(const std::function<std::string()>& page, const std::string& text, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (page().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Whether an update ended with `outcome` (a message text): the page's `answer` shows it with
// `type` ("info" or "error") when the update ended within the page's wait; an answer that the update
// `started` is followed by `outcome` in the event page (fetched by `events`) when it ends. The
// update's own time does not matter; 120 s is only an upper bound.
inline bool UpdateEndedWith(const std::string& answer, const std::string& type, const std::string& outcome,
                            const std::string& started, const std::function<std::string()>& events) {
  if (answer.find("<message type=\"" + type + "\">" + outcome + "</message>") != std::string::npos) return true;
  if (answer.find("<message type=\"info\">" + started + "</message>") == std::string::npos) return false;
  return WaitForPageText(events, outcome, 120000);
}

}  // namespace zb::test
