/*
 * Models the LCD module as a state machine driven by I2C frames. LcdTransaction sorts a frame into
 * driver access, command or read: a command goes to Command, which updates LcdModuleState and
 * latches an answer, and a later read returns that latched answer. Flashing has a fixed order:
 * enter the loader, erase, start with length and checksum, then data packets numbered from 1 until
 * the length is reached. LcdToJson and LcdFromJson carry the state, latched answer included,
 * between calls, so a field added to it must be handled in both.
 */
#include "nvlio/sim/devices/lcd_module_protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace nvlsim {

namespace {

constexpr uint8_t kQueryMode = 0xCA;
constexpr uint8_t kToLoader = 0xAC;
constexpr uint8_t kToApplication = 0xAB;
constexpr uint8_t kErase = 0xA3;
constexpr uint8_t kStart = 0xA0;
constexpr uint8_t kData = 0x00;
constexpr uint8_t kVersion = 0xA6;
constexpr uint8_t kWelcome = 0xE0;

constexpr int kCommandOffset = 4;
constexpr int kPacketIdOffset = 5;
// The 60 data bytes of a packet fill frame bytes 7..66, so the last of them is also the last byte
// summed.
constexpr int kArgumentOffset = 7;
constexpr int kSumFirst = 3;
constexpr int kSumLast = 66;
constexpr uint32_t kPacketData = 60;
constexpr uint32_t kStatusDone = 0;
constexpr uint32_t kStatusRefused = 1;
constexpr uint32_t kStatusNothing = 0xFFFFFFFFu;
constexpr uint16_t kRefusedPacket = 0xFFFF;

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// The answer of a command that is not a data packet.
std::string CommandReply(uint16_t sum, uint16_t packet, uint32_t status, uint8_t mode) {
  uint8_t out[kLcdReplyLength] = {};
  PutBe16(out, sum);
  PutBe16(out + 2, packet);
  PutBe32(out + 4, status);
  out[8] = mode;
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

// Leaves the byte counts alone, since the end of an image calls this after setting programmed; a
// case that needs them zeroed does so itself.
void DropProgramming(LcdModuleState& s) {
  s.programming = false;
  s.next_packet = 1;
}

// Runs one command frame (length checked) and latches its answer.
void Command(LcdModuleState& s, const uint8_t* frame) {
  const uint8_t command = frame[kCommandOffset];
  const uint16_t packet = Be16(frame + kPacketIdOffset);
  uint32_t total = 0;
  // 64 bytes of at most 255 add up to 16320 at the most, so the cast to 16 bits below loses
  // nothing.
  for (int i = kSumFirst; i <= kSumLast; ++i) total += frame[i];
  const uint16_t sum = static_cast<uint16_t>(total);
  const uint8_t* args = frame + kArgumentOffset;
  uint32_t status = kStatusDone;

  // A refused command still falls through to the answer at the end, so the next read reports the
  // refusal rather than an older result.
  switch (command) {
    case kQueryMode:
      break;
    case kToLoader:
      // With this fault the mode stays as it was, yet the status is still done; only the mode byte
      // of the answer shows it.
      if (s.fault != LcdFault::NoLoader) {
        // Asking for the loader while already in it must not break off a running image.
        if (s.mode != kLcdModeLoader) DropProgramming(s);
        s.mode = kLcdModeLoader;
      }
      break;
    case kToApplication:
      DropProgramming(s);
      s.mode = kLcdModeApplication;
      break;
    case kErase:
      if (s.mode != kLcdModeLoader) {
        status = kStatusRefused;
        break;
      }
      DropProgramming(s);
      s.erased = true;
      s.received = 0;
      s.received_sum = 0;
      s.programmed = 0;
      s.image_good = false;
      break;
    case kStart: {
      const uint32_t length = Be32(args);
      if (s.mode != kLcdModeLoader || !s.erased || length == 0 || length > kLcdFlashBytes) {
        status = kStatusRefused;
        break;
      }
      s.programming = true;
      s.image_length = length;
      s.image_checksum = Be16(args + 6);
      s.next_packet = 1;
      s.received = 0;
      s.received_sum = 0;
      s.programmed = 0;
      s.image_good = false;
      // One erase serves one start, so a second start is refused until the flash is erased again.
      s.erased = false;
      break;
    }
    case kData: {
      uint8_t out[kLcdReplyLength] = {};
      std::memcpy(out + 4, args, kPacketData);
      // Only the expected number is taken. After packet 3 is accepted next_packet is 4, so sending
      // 3 again is refused and changes no counter.
      const bool accepted = s.mode == kLcdModeLoader && s.programming && packet == s.next_packet;
      if (accepted) {
        // The first byte is inverted, for example 0x12 to 0xED, before the summing, so both the
        // echo and the image sum carry the damage.
        if (s.fault == LcdFault::Data) out[4] = static_cast<uint8_t>(~out[4]);
        // An image of 100 bytes takes 60 from packet 1 and 40 from packet 2; the 20 filler bytes
        // of the last packet stay out of the sum.
        const uint32_t take = std::min(kPacketData, s.image_length - s.received);
        for (uint32_t i = 0; i < take; ++i) s.received_sum += out[4 + i];
        s.received += take;
        s.next_packet = static_cast<uint16_t>(s.next_packet + 1);
        if (s.received >= s.image_length) {
          s.programmed = s.received;
          // Only the low 16 bits count: a sum of 0x12345 matches a checksum of 0x2345.
          s.image_good = static_cast<uint16_t>(s.received_sum) == s.image_checksum;
          DropProgramming(s);
        }
      }
      // This fault touches only the reported frame sum; the packet is still taken and the image
      // can come out good.
      PutBe16(out, static_cast<uint16_t>(s.fault == LcdFault::Checksum ? sum + 1 : sum));
      PutBe16(out + 2, accepted ? packet : kRefusedPacket);
      s.reply.assign(reinterpret_cast<const char*>(out), sizeof out);
      return;
    }
    case kVersion:
      if (s.mode != kLcdModeApplication) {
        status = kStatusRefused;
        break;
      }
      s.reply = CommandReply(sum, packet, kStatusDone, s.version[0]);
      // A version answer uses bytes 8..10 for the three parts, so its byte 8 is not the mode as in
      // other command answers.
      s.reply[9] = static_cast<char>(s.version[1]);
      s.reply[10] = static_cast<char>(s.version[2]);
      return;
    case kWelcome:
      if (s.mode != kLcdModeApplication) {
        status = kStatusRefused;
        break;
      }
      s.screen.assign(reinterpret_cast<const char*>(args), kLcdScreenBytes);
      break;
    default:
      status = kStatusRefused;
      break;
  }
  // Uses the mode after the command, so a switch is confirmed in its own answer.
  s.reply = CommandReply(sum, packet, status, s.mode);
}

// Reads one part and moves *at past the dot after it, or to the end of the text: in "10.2.0" the
// first call gives 10 and leaves 3 in *at.
uint8_t VersionPart(const std::string& text, size_t* at) {
  size_t end = text.find('.', *at);
  const std::string part = text.substr(*at, end == std::string::npos ? std::string::npos : end - *at);
  // The length and digit tests come first, so std::stoi sees one to three digits and cannot throw.
  if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(part) > 255) {
    throw std::runtime_error("lcd_module version must be \"a.b.c\" with parts 0..255");
  }
  *at = end == std::string::npos ? text.size() : end + 1;
  return static_cast<uint8_t>(std::stoi(part));
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  if (hex.size() != 2 * kLcdReplyLength || hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
    throw std::runtime_error("lcd_module reply must be 64 bytes in hexadecimal");
  }
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Compares as int64_t before narrowing to T, so 65536 for a uint16_t is refused instead of
// becoming 0.
template <typename T>
T Number(const nlohmann::json& j, const char* key, T low, T high, T fallback) {
  if (!j.contains(key)) return fallback;
  const nlohmann::json& v = j.at(key);
  if (!v.is_number_integer() || v.get<int64_t>() < static_cast<int64_t>(low) ||
      v.get<int64_t>() > static_cast<int64_t>(high)) {
    throw std::runtime_error(std::string("lcd_module ") + key + " is out of range");
  }
  return static_cast<T>(v.get<int64_t>());
}

bool Flag(const nlohmann::json& j, const char* key, bool fallback) {
  if (!j.contains(key)) return fallback;
  if (!j.at(key).is_boolean()) throw std::runtime_error(std::string("lcd_module ") + key + " is not true or false");
  return j.at(key).get<bool>();
}

}  // namespace

bool IsLcdDriverAccessFrame(const uint8_t* request, uint32_t length) {
  return request != nullptr && length >= 4 && request[1] == kLcdControlBus && request[2] == kLcdControlAddress &&
         request[3] == kLcdDriverAccess;
}

bool IsLcdRequest(const uint8_t* request, uint32_t length) {
  if (request == nullptr || length < 3) return false;
  if (request[1] == kLcdBusSelect && (request[2] == kLcdWriteAddress || request[2] == kLcdReadAddress)) return true;
  return IsLcdDriverAccessFrame(request, length);
}

int LcdTransaction(LcdModuleState& s, const uint8_t* request, uint32_t length, uint8_t* reply,
                   uint32_t reply_capacity, uint32_t* reply_length, bool* changed) {
  if (reply_length != nullptr) *reply_length = 0;
  if (changed != nullptr) *changed = false;
  if (!IsLcdRequest(request, length)) return -1;
  if (IsLcdDriverAccessFrame(request, length)) {
    if (length < kLcdDriverAccessLength) return -1;
    s.driver_access = request[4] != 0;
    if (changed != nullptr) *changed = true;
    return 0;
  }
  if (request[2] == kLcdWriteAddress) {
    if (length < kLcdFrameLength) return -1;
    Command(s, request);
    // Set even for a refused command, because its new answer has to be stored for the read that
    // follows.
    if (changed != nullptr) *changed = true;
    return 0;
  }
  if (length < kLcdReadLength || reply == nullptr || reply_capacity == 0) return -1;
  // Nothing latched yet gives status 0xFFFFFFFF with the present mode. A read does not consume the
  // answer, so reading twice gives the same bytes.
  std::string answer = s.reply.size() == kLcdReplyLength ? s.reply : CommandReply(0, 0, kStatusNothing, s.mode);
  const uint32_t n = std::min(reply_capacity, kLcdReplyLength);
  std::memcpy(reply, answer.data(), n);
  if (reply_length != nullptr) *reply_length = n;
  return 0;
}

nlohmann::json LcdToJson(const LcdModuleState& s) {
  char version[16];
  std::snprintf(version, sizeof version, "%u.%u.%u", s.version[0], s.version[1], s.version[2]);
  nlohmann::json j = {{"mode", s.mode == kLcdModeLoader ? "loader" : "application"},
                      {"version", version},
                      {"welcome", s.screen},
                      {"driver_access", s.driver_access},
                      {"fault", LcdFaultName(s.fault)},
                      {"erased", s.erased},
                      {"programming", s.programming},
                      {"image_length", s.image_length},
                      {"image_checksum", s.image_checksum},
                      {"next_packet", s.next_packet},
                      {"received", s.received},
                      {"received_sum", s.received_sum},
                      {"programmed", s.programmed},
                      {"image_good", s.image_good}};
  // Raw answer bytes need not be valid UTF-8, so they go out as hex. An empty answer is left out
  // because Unhex would refuse an empty text.
  if (!s.reply.empty()) j["reply"] = Hex(s.reply);
  return j;
}

LcdModuleState LcdFromJson(const nlohmann::json& j) {
  LcdModuleState s;
  // A bare true asks for a module with default state; false is not an object and ends in the throw
  // below.
  if (j.is_boolean() && j.get<bool>()) return s;
  if (!j.is_object()) throw std::runtime_error("lcd_module is not an object");
  if (j.contains("mode")) {
    const std::string mode = j.at("mode").is_string() ? j.at("mode").get<std::string>() : std::string();
    if (mode == "application") s.mode = kLcdModeApplication;
    else if (mode == "loader") s.mode = kLcdModeLoader;
    else throw std::runtime_error("lcd_module mode is \"application\" or \"loader\"");
  }
  if (j.contains("version")) {
    if (!j.at("version").is_string()) throw std::runtime_error("lcd_module version is not a text");
    const std::string text = j.at("version").get<std::string>();
    size_t at = 0;
    for (uint8_t& part : s.version) part = VersionPart(text, &at);
    // Refuses a fourth part, where at stops short of the end, and a trailing dot as in "1.2.3.",
    // where at equals the size.
    if (at != text.size() || text.back() == '.') throw std::runtime_error("lcd_module version must be \"a.b.c\"");
  }
  if (j.contains("welcome")) {
    if (!j.at("welcome").is_string()) throw std::runtime_error("lcd_module welcome is not a text");
    std::string text = j.at("welcome").get<std::string>();
    if (text.size() > kLcdScreenBytes) throw std::runtime_error("lcd_module welcome is longer than 32 characters");
    for (unsigned char c : text) {
      if (c < 0x20 || c > 0x7E) throw std::runtime_error("lcd_module welcome holds a character outside 0x20..0x7E");
    }
    // A short text is filled with spaces to the full width, which code that cuts the screen into
    // lines relies on.
    text.resize(kLcdScreenBytes, ' ');
    s.screen = text;
  }
  s.driver_access = Flag(j, "driver_access", true);
  if (j.contains("fault")) {
    if (!j.at("fault").is_string() || !ParseLcdFault(j.at("fault").get<std::string>(), &s.fault)) {
      throw std::runtime_error("lcd_module fault is \"none\", \"no-loader\", \"checksum\" or \"data\"");
    }
  }
  s.erased = Flag(j, "erased", false);
  s.programming = Flag(j, "programming", false);
  s.image_length = Number<uint32_t>(j, "image_length", 0, kLcdFlashBytes, 0);
  s.image_checksum = Number<uint16_t>(j, "image_checksum", 0, 0xFFFF, 0);
  s.next_packet = Number<uint16_t>(j, "next_packet", 0, 0xFFFF, 1);
  // image_length must be read before this limit is formed: with received no larger than it, the
  // subtraction in kData cannot wrap below zero.
  s.received = Number<uint32_t>(j, "received", 0, s.image_length > 0 ? s.image_length : kLcdFlashBytes, 0);
  s.received_sum = Number<uint32_t>(j, "received_sum", 0, 0xFFFFFFFFu, 0);
  s.programmed = Number<uint32_t>(j, "programmed", 0, kLcdFlashBytes, 0);
  s.image_good = Flag(j, "image_good", false);
  if (s.programming && s.image_length == 0) throw std::runtime_error("lcd_module programs an image of no length");
  if (j.contains("reply")) {
    if (!j.at("reply").is_string()) throw std::runtime_error("lcd_module reply is not a text");
    s.reply = Unhex(j.at("reply").get<std::string>());
  }
  return s;
}

// Leaves *out unchanged for an unknown name. The names have to match LcdFaultName, or a saved
// fault could not be read back.
bool ParseLcdFault(const std::string& name, LcdFault* out) {
  static const struct {
    const char* name;
    LcdFault fault;
  } kFaults[] = {{"none", LcdFault::None},
                 {"no-loader", LcdFault::NoLoader},
                 {"checksum", LcdFault::Checksum},
                 {"data", LcdFault::Data}};
  for (const auto& f : kFaults) {
    if (name == f.name) {
      *out = f.fault;
      return true;
    }
  }
  return false;
}

const char* LcdFaultName(LcdFault fault) {
  switch (fault) {
    case LcdFault::NoLoader:
      return "no-loader";
    case LcdFault::Checksum:
      return "checksum";
    case LcdFault::Data:
      return "data";
    case LcdFault::None:
      break;
  }
  return "none";
}

}  // namespace nvlsim
