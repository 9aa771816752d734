/*
 * Carries out the frames of the simulated processor on a ProcessorState and a byte vector that the
 * caller owns. ProcessorTransaction decodes the header, then either builds a byte image of the
 * wanted buffer and copies a range out of it, or lays the written bytes over such an image and
 * decodes it back into the state. Changes to readings or limits end in LatchFaults, which gathers
 * fault bits and starts the buzzer. The JSON functions carry the state between calls, so a value
 * accepted by a setter must also lie within the ranges the parser enforces.
 */
#include "nvlio/sim/devices/enclosure_processor_frames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace nvlsim {

namespace {

// The data bytes of a write start right after this many header bytes.
constexpr uint32_t kHeader = 12;
constexpr uint32_t kStatusSize = 32;
constexpr uint32_t kThresholdSize = 8;
constexpr uint32_t kSlotSize = 4 * kProcessorSlots;

// The casts keep the low 8 bits of each part, so 12000 (0x2EE0) is stored as 0x2E, 0xE0.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v >> 16);
  Put16(p + 2, v & 0xFFFF);
}
uint32_t Get16(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }
// Reads the length and offset fields: bytes 00 01 00 give 256. The largest result is 0xFFFFFF, so
// an offset plus a length stays below 2^25 and cannot overflow 32 bits.
uint32_t Get24(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 16) | Get16(p + 1); }
uint32_t Get32(const uint8_t* p) { return (Get16(p) << 16) | Get16(p + 2); }

// Whole-number form of the 10 % band, with both ends still good. For 12000 mV the good range is
// 10800..13200: 10799 gives 107990, which is below 108000, and counts as off.
bool RailOff(uint32_t mv, uint32_t nominal) { return mv * 10 < nominal * 9 || mv * 10 > nominal * 11; }

std::vector<uint8_t> StatusImage(const ProcessorState& s) {
  std::vector<uint8_t> b(kStatusSize, 0);
  // The cap keeps the fan loop inside bytes 2..17; a ninth fan would land on the temperature
  // bytes. Places without a fan stay zero.
  b[0] = static_cast<uint8_t>(std::min(s.fans.size(), kProcessorMaxFans));
  b[1] = s.fan_mode;
  for (size_t i = 0; i < b[0]; ++i) Put16(&b[2 + 2 * i], s.fans[i]);
  // Goes through a signed byte to give two's complement: -5 becomes 0xFB. The permitted range of
  // -40..125 fits.
  b[18] = static_cast<uint8_t>(static_cast<int8_t>(s.enclosure_temperature));
  b[19] = static_cast<uint8_t>(static_cast<int8_t>(s.power_supply_temperature));
  Put16(&b[20], s.rail_12v);
  Put16(&b[22], s.rail_5v);
  Put16(&b[24], s.rail_3v3);
  Put32(&b[26], s.faults);
  b[30] = s.buzzer;
  b[31] = s.alarm_off;
  return b;
}

// Serves reads and also as the base that a partial write is laid over. Bytes 5..7 are zero on each
// build and are not decoded, so a write to them is accepted and has no effect.
std::vector<uint8_t> ThresholdImage(const ProcessorState& s) {
  std::vector<uint8_t> b(kThresholdSize, 0);
  b[0] = s.temperature_limit;
  b[1] = s.power_supply_limit;
  Put16(&b[2], s.fan_low_limit);
  b[4] = s.fan_mode;
  return b;
}

std::vector<uint8_t> SlotImage(const ProcessorState& s) {
  std::vector<uint8_t> b(kSlotSize, 0);
  for (size_t i = 0; i < kProcessorSlots; ++i) Put32(&b[4 * i], s.slots[i]);
  return b;
}

// The readable image of a buffer, or false when it cannot be read.
bool ReadImage(const ProcessorState& s, const std::vector<uint8_t>& firmware, uint8_t buffer,
               std::vector<uint8_t>* out) {
  switch (buffer) {
    case kBufferStatus: *out = StatusImage(s); return true;
    case kBufferThresholds: *out = ThresholdImage(s); return true;
    case kBufferSlots: *out = SlotImage(s); return true;
    case kBufferBuzzer: *out = {s.buzzer}; return true;
    case kBufferAlarm: *out = {s.alarm_off}; return true;
    case kBufferVersion: *out = std::vector<uint8_t>(s.version.begin(), s.version.end()); return true;
    case kBufferFirmware:
    case kBufferFirmware + 1:
      *out = firmware;
      out->resize(kProcessorFirmwareSize, 0xFF);
      return true;
    default: return false;
  }
}

// Applies a write of n bytes at offset to a copy of the state; false when refused.
bool ApplyWrite(ProcessorState& s, std::vector<uint8_t>& firmware, uint8_t buffer, uint32_t offset, const uint8_t* data,
                uint32_t n) {
  // Lays the written bytes over the current image, so a short write changes just its own range: 2
  // bytes at offset 2 of the thresholds replace the fan limit alone. An empty result means the
  // range did not fit, as with 2 bytes at offset 7 of 8; it is unambiguous because the images
  // passed in are not empty.
  const auto patch = [&](std::vector<uint8_t> image) -> std::vector<uint8_t> {
    if (static_cast<uint64_t>(offset) + n > image.size()) return {};
    std::memcpy(image.data() + offset, data, n);
    return image;
  };
  switch (buffer) {
    case kBufferThresholds: {
      const std::vector<uint8_t> b = patch(ThresholdImage(s));
      // The empty test must come first, as b[4] does not exist in a refused patch. The mode is
      // checked before the first assignment, so a bad mode leaves the limits alone too.
      if (b.empty() || b[4] > 2) return false;
      s.temperature_limit = b[0];
      s.power_supply_limit = b[1];
      s.fan_low_limit = static_cast<uint16_t>(Get16(&b[2]));
      s.fan_mode = b[4];
      return true;
    }
    case kBufferSlots: {
      const std::vector<uint8_t> b = patch(SlotImage(s));
      if (b.empty()) return false;
      // Decoding whole words makes byte-wise writes work: one byte at offset 5 replaces bits
      // 16..23 of slot 1 and keeps the rest of that word.
      for (size_t i = 0; i < kProcessorSlots; ++i) s.slots[i] = Get32(&b[4 * i]);
      return true;
    }
    case kBufferCommands: {
      if (offset != 0) return false;
      // The whole list is checked before the first command runs, so one bad byte refuses the frame
      // without a partial effect.
      for (uint32_t i = 0; i < n; ++i)
        if (data[i] != 0x01 && data[i] != 0x02) return false;
      for (uint32_t i = 0; i < n; ++i) {
        if (data[i] == 0x01) {
          // Zeroing first makes LatchFaults see a persisting fault as new, which sounds the buzzer
          // again. Order within the frame therefore counts: with such a fault and the alarm on, 01
          // 02 ends quiet and 02 01 ends sounding.
          s.faults = 0;
          LatchFaults(s);
        } else {
          s.buzzer = 0;
        }
      }
      return true;
    }
    case kBufferBuzzer:
    case kBufferAlarm: {
      if (offset != 0 || n != 1 || data[0] > 1) return false;
      if (buffer == kBufferBuzzer) {
        s.buzzer = data[0];
      } else {
        s.alarm_off = data[0];
        // Switching the alarm off also stops a sounding buzzer. Switching it back on does not
        // sound it for faults already latched, since only new bits do that.
        if (s.alarm_off) s.buzzer = 0;
      }
      return true;
    }
    case kBufferFirmware:
    case kBufferFirmware + 1: {
      if (static_cast<uint64_t>(offset) + n > kProcessorFirmwareSize) return false;
      // A gap before the write is filled with 0xFF: 16 bytes at 0x100 into an empty image make it
      // 0x110 long, with 0xFF in the first 0x100.
      if (firmware.size() < offset + n) firmware.resize(offset + n, 0xFF);
      std::memcpy(firmware.data() + offset, data, n);
      // Done after the copy, so the flip acts on the new byte: 0x5A is stored as 0xA5, and writing
      // it again gives 0xA5 again. The disarmed value -1 lies below any offset and fails the first
      // test.
      if (s.corrupt_offset >= offset && s.corrupt_offset < static_cast<int64_t>(offset) + n)
        firmware[static_cast<size_t>(s.corrupt_offset)] ^= 0xFF;
      // The maximum keeps the highest end reached, so rewriting an earlier block does not shorten
      // the recorded length.
      s.firmware_length = std::max(s.firmware_length, offset + n);
      s.firmware_kind = buffer - kBufferFirmware;
      return true;
    }
    default: return false;  // the status page is read-only; unknown buffers do not exist
  }
}

// A missing key returns the fallback without a range check. A present one must be a whole number
// within low..high, both included, and the exception names the key, as in "enclosure_processor
// address outside 0..255".
int64_t Int(const nlohmann::json& j, const char* key, int64_t fallback, int64_t low, int64_t high) {
  if (!j.contains(key)) return fallback;
  const nlohmann::json& v = j.at(key);
  if (!v.is_number_integer()) throw std::runtime_error(std::string("enclosure_processor ") + key + " is not a whole number");
  const int64_t n = v.get<int64_t>();
  if (n < low || n > high) {
    throw std::runtime_error(std::string("enclosure_processor ") + key + " outside " + std::to_string(low) + ".." +
                             std::to_string(high));
  }
  return n;
}

// "a.b.c.d" (each 0..255) as the bytes d, c, b, a, and back.
std::string VersionText(const std::array<uint8_t, 4>& v) {
  return std::to_string(v[3]) + "." + std::to_string(v[2]) + "." + std::to_string(v[1]) + "." + std::to_string(v[0]);
}
std::array<uint8_t, 4> VersionFromText(const nlohmann::json& j) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  char tail = 0;
  if (!j.is_string() || std::sscanf(j.get<std::string>().c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 ||
      a > 255 || b > 255 || c > 255 || d > 255)
    throw std::runtime_error("enclosure_processor firmware_version is \"a.b.c.d\" with parts 0..255");
  return {static_cast<uint8_t>(d), static_cast<uint8_t>(c), static_cast<uint8_t>(b), static_cast<uint8_t>(a)};
}

}  // namespace

// Looks at the present readings alone and ignores the latched word. The comparisons are strict, so
// a reading equal to its limit is good. The fan bound of 8 keeps fan bits clear of bit 8 and
// above.
uint32_t CurrentFaults(const ProcessorState& s) {
  uint32_t bits = 0;
  for (size_t i = 0; i < s.fans.size() && i < kProcessorMaxFans; ++i)
    if (s.fans[i] < s.fan_low_limit) bits |= 1u << i;
  if (s.enclosure_temperature > s.temperature_limit) bits |= 1u << 8;
  if (s.power_supply_temperature > s.power_supply_limit) bits |= 1u << 9;
  if (RailOff(s.rail_12v, 12000)) bits |= 1u << 10;
  if (RailOff(s.rail_5v, 5000)) bits |= 1u << 11;
  if (RailOff(s.rail_3v3, 3300)) bits |= 1u << 12;
  return bits;
}

void LatchFaults(ProcessorState& s) {
  const uint32_t now = CurrentFaults(s);
  // The new bits must be worked out before the word is merged, or there would be none left to
  // find. With 0x1 latched and 0x3 present, the new part is 0x2. A fault that persists is not new,
  // so a buzzer silenced earlier stays quiet.
  const uint32_t fresh = now & ~s.faults;
  s.faults |= now;
  if (fresh != 0 && s.alarm_off == 0) s.buzzer = 1;
}

bool IsProcessorFrame(const uint8_t* request, uint32_t length) {
  // Clearing the lowest bit accepts 0x04 and 0x05 alike. The enclosure address in byte 3 is not
  // looked at here; the caller compares it with the state.
  return request != nullptr && length >= kHeader && request[1] == kProcessorBus &&
         (request[2] & 0xFE) == kProcessorAddressByte;
}

int ProcessorTransaction(ProcessorState& s, std::vector<uint8_t>& firmware, const uint8_t* request, uint32_t length,
                         uint8_t* reply, uint32_t capacity, uint32_t* received, bool* changed) {
  *received = 0;
  if (!IsProcessorFrame(request, length)) return -1;
  const uint8_t command = request[4];
  const uint8_t buffer = request[5];
  const uint32_t n = Get24(request + 6);
  const uint32_t offset = Get24(request + 9);
  // A length of zero is refused for reads and writes alike, so the code below can count on at
  // least one byte.
  if (n == 0) return -1;
  if (command == kProcessorRead) {
    std::vector<uint8_t> image;
    if (!ReadImage(s, firmware, buffer, &image)) return -1;
    // The range is checked with the full requested length, before the cut to the reply's capacity.
    // Reading 32 status bytes into room for 16 succeeds with 16 received, while asking for 33
    // fails however small the room is.
    if (static_cast<uint64_t>(offset) + n > image.size()) return -1;
    const uint32_t count = std::min(n, capacity);
    if (count > 0 && reply == nullptr) return -1;
    if (count > 0) std::memcpy(reply, image.data() + offset, count);
    *received = count;
    return 0;
  }
  // The subtraction cannot wrap because the frame test has ensured 12 bytes. Bytes beyond the
  // announced data are ignored.
  if (command != kProcessorWrite || length - kHeader < n) return -1;
  if (buffer == kBufferFirmware || buffer == kBufferFirmware + 1) {
    // Written in place: the range is the only thing a firmware write can get wrong.
    if (!ApplyWrite(s, firmware, buffer, offset, request + kHeader, n)) return -1;
    *changed = true;
    return 0;
  }
  // Other writes go to a copy that replaces the state only on success, which is what keeps a
  // refused frame from changing anything. The empty vector merely fills the firmware parameter.
  ProcessorState next = s;
  std::vector<uint8_t> unused;
  if (!ApplyWrite(next, unused, buffer, offset, request + kHeader, n)) return -1;
  // New limits can turn an unchanged reading into a fault: raising the lowest good speed to 2000
  // latches the bit of a fan running at 1500.
  LatchFaults(next);
  s = next;
  *changed = true;
  return 0;
}

// The keys must stay the same as those in ProcessorFromJson, as a key it does not find silently
// falls back to a default. Note that info_type is stored under "type".
nlohmann::json ProcessorToJson(const ProcessorState& s) {
  return {{"address", s.address},
          {"fans", s.fans},
          {"enclosure_temperature", s.enclosure_temperature},
          {"power_supply_temperature", s.power_supply_temperature},
          {"rail_12v", s.rail_12v},
          {"rail_5v", s.rail_5v},
          {"rail_3v3", s.rail_3v3},
          {"temperature_limit", s.temperature_limit},
          {"power_supply_limit", s.power_supply_limit},
          {"fan_low_limit", s.fan_low_limit},
          {"fan_mode", s.fan_mode},
          {"faults", s.faults},
          {"buzzer", s.buzzer},
          {"alarm_off", s.alarm_off},
          {"slots", s.slots},
          {"firmware_length", s.firmware_length},
          {"firmware_kind", s.firmware_kind},
          {"corrupt_offset", s.corrupt_offset},
          {"type", s.info_type},
          {"firmware_version", VersionText(s.version)}};
}

ProcessorState ProcessorFromJson(const nlohmann::json& j) {
  if (!j.is_object()) throw std::runtime_error("enclosure_processor is not an object");
  // Starts from the struct's defaults, and most keys hand the current field value to Int as the
  // fallback. An exception leaves the caller without a partly filled state.
  ProcessorState s;
  s.address = static_cast<uint8_t>(Int(j, "address", s.address, 0, 255));
  if (j.contains("fans")) {
    const nlohmann::json& fans = j.at("fans");
    if (!fans.is_array() || fans.size() > kProcessorMaxFans)
      throw std::runtime_error("enclosure_processor fans must list at most 8 speeds");
    for (const nlohmann::json& f : fans) {
      if (!f.is_number_integer() || f.get<int64_t>() < 0 || f.get<int64_t>() > 65535)
        throw std::runtime_error("enclosure_processor fan speed outside 0..65535");
      s.fans.push_back(static_cast<uint16_t>(f.get<int64_t>()));
    }
  }
  s.enclosure_temperature = static_cast<int32_t>(Int(j, "enclosure_temperature", s.enclosure_temperature, -40, 125));
  s.power_supply_temperature =
      static_cast<int32_t>(Int(j, "power_supply_temperature", s.power_supply_temperature, -40, 125));
  s.rail_12v = static_cast<uint16_t>(Int(j, "rail_12v", s.rail_12v, 0, 20000));
  s.rail_5v = static_cast<uint16_t>(Int(j, "rail_5v", s.rail_5v, 0, 20000));
  s.rail_3v3 = static_cast<uint16_t>(Int(j, "rail_3v3", s.rail_3v3, 0, 20000));
  s.temperature_limit = static_cast<uint8_t>(Int(j, "temperature_limit", s.temperature_limit, 0, 255));
  s.power_supply_limit = static_cast<uint8_t>(Int(j, "power_supply_limit", s.power_supply_limit, 0, 255));
  s.fan_low_limit = static_cast<uint16_t>(Int(j, "fan_low_limit", s.fan_low_limit, 0, 65535));
  s.fan_mode = static_cast<uint8_t>(Int(j, "fan_mode", s.fan_mode, 0, 2));
  s.faults = static_cast<uint32_t>(Int(j, "faults", s.faults, 0, 0xFFFFFFFFLL));
  s.buzzer = static_cast<uint8_t>(Int(j, "buzzer", s.buzzer, 0, 1));
  s.alarm_off = static_cast<uint8_t>(Int(j, "alarm_off", s.alarm_off, 0, 1));
  if (j.contains("slots")) {
    const nlohmann::json& slots = j.at("slots");
    // The list must be complete: fewer or more than 16 words is an error, not padded or cut,
    // unlike fans, where a shorter list means fewer fans.
    if (!slots.is_array() || slots.size() != kProcessorSlots)
      throw std::runtime_error("enclosure_processor slots must list 16 words");
    for (size_t i = 0; i < kProcessorSlots; ++i) {
      if (!slots[i].is_number_unsigned() && !slots[i].is_number_integer())
        throw std::runtime_error("enclosure_processor slot word is not a number");
      s.slots[i] = slots[i].get<uint32_t>();
    }
  }
  s.firmware_length = static_cast<uint32_t>(Int(j, "firmware_length", 0, 0, kProcessorFirmwareSize));
  s.firmware_kind = static_cast<int32_t>(Int(j, "firmware_kind", -1, -1, 1));
  s.corrupt_offset = Int(j, "corrupt_offset", -1, -1, kProcessorFirmwareSize - 1);
  s.info_type = static_cast<uint8_t>(Int(j, "type", 1, 0, 255));
  if (j.contains("firmware_version")) s.version = VersionFromText(j.at("firmware_version"));
  return s;
}

uint32_t FirmwareByteSum(const ProcessorState& s, const std::vector<uint8_t>& firmware) {
  uint32_t sum = 0;
  // Bytes past the end of the vector count as 0xFF: length 4 over a stored 01 02 gives 1 + 2 + 255
  // + 255 = 513. At the full 524288 bytes the sum is at most 133693440, so it does not wrap.
  for (uint32_t i = 0; i < s.firmware_length; ++i) sum += i < firmware.size() ? firmware[i] : 0xFFu;
  return sum;
}

bool SetProcessorSensor(ProcessorState& s, const std::string& name, int64_t value, std::string* why) {
  const bool temperature = name == "enclosure" || name == "power-supply";
  const bool rail = name == "12v" || name == "5v" || name == "3.3v";
  if (!temperature && !rail) {
    *why = "unknown sensor \"" + name + "\" (enclosure, power-supply, 12v, 5v, 3.3v)";
    return false;
  }
  // These ranges equal those of ProcessorFromJson. A wider one here would store a state that the
  // next parse throws on.
  if (temperature && (value < -40 || value > 125)) {
    *why = "a temperature lies in -40..125";
    return false;
  }
  if (rail && (value < 0 || value > 20000)) {
    *why = "a rail lies in 0..20000 mV";
    return false;
  }
  if (name == "enclosure") s.enclosure_temperature = static_cast<int32_t>(value);
  if (name == "power-supply") s.power_supply_temperature = static_cast<int32_t>(value);
  if (name == "12v") s.rail_12v = static_cast<uint16_t>(value);
  if (name == "5v") s.rail_5v = static_cast<uint16_t>(value);
  if (name == "3.3v") s.rail_3v3 = static_cast<uint16_t>(value);
  // Runs after the new reading is in place, so a value out of bounds latches its fault within the
  // same command.
  LatchFaults(s);
  return true;
}

}  // namespace nvlsim
