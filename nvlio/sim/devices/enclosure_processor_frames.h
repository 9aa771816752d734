// The enclosure processor of the simulated machine: its state and the frames it answers on the
// controller's I2C bus (bus select 0x00, address byte 0x04, or 0x05 with the read bit).
//
// Frame (at least 12 bytes): 0 controller, 1 bus 0x00, 2 address byte, 3 enclosure address,
// 4 command (0x3B write, 0x3C read), 5 buffer, 6..8 length n (24-bit, most significant byte
// first), 9..11 offset (the same form), from 12 on the n data bytes of a write. A read answers
// the n bytes at the offset (cut to the reply's capacity); a write answers nothing. A buffer that
// does not exist, a range outside it, a write to a read-only buffer, a read of the command buffer
// or a value the buffer refuses fails the call (-1) and changes nothing.
//
// Buffers (multi-byte numbers most significant byte first):
//   0x10 status, 32 bytes, read-only: 0 fan count (0..8), 1 fan mode, 2..17 eight fan speeds (rpm,
//        16-bit), 18 enclosure temperature and 19 power-supply temperature (degrees C, signed
//        8-bit), 20..21 the 12 V rail, 22..23 the 5 V rail, 24..25 the 3.3 V rail (mV, 16-bit),
//        26..29 the latched fault word (32-bit), 30 buzzer (1 sounding), 31 alarm setting (0x25).
//   0x11 thresholds, 8 bytes: 0 enclosure temperature limit, 1 power-supply temperature limit
//        (degrees C), 2..3 lowest good fan speed (rpm), 4 fan mode (0 auto, 1 quiet, 2 full; other
//        values are refused), 5..7 zero.
//   0x12 slot status, 64 bytes: sixteen 32-bit slot-status words, slot 0 first.
//   0x13 commands, write-only: each byte one command, 0x01 clear the latched faults, 0x02 silence
//        the buzzer; other values are refused.
//   0x14 buzzer, 1 byte: 0 quiet, 1 sounding (other values refused).
//   0x25 alarm setting, 1 byte: 0 the alarm sounds on new faults, 1 it does not (and stops).
//   0x22 firmware version, 4 bytes, read-only: the version a.b.c.d as bytes d, c, b, a.
//   0x82, 0x83 firmware (kinds 0 and 1 of the image), 512 KiB: a write stores the bytes and the
//        kind, a read answers what is stored (0xFF where nothing was written). An armed store fault
//        flips (xor 0xFF) the byte at its offset whenever a write covers it, so a read-back differs.
// Faults latch: bit i (0..7) fan i below the lowest good speed, bit 8 enclosure temperature above
// its limit, bit 9 power-supply temperature above its limit, bits 10, 11, 12 the 12 V, 5 V and
// 3.3 V rails more than 10 % off; any other bits only through nvlsim set-fault. A fault bit that
// latches anew sounds the buzzer unless the alarm setting is 1. Clearing the faults latches at once
// again what is still wrong.
//
// Pure functions over a state the caller keeps and serialises.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nvlsim {

inline constexpr uint8_t kProcessorBus = 0x00;
inline constexpr uint8_t kProcessorAddressByte = 0x04;
inline constexpr uint8_t kProcessorWrite = 0x3B;
inline constexpr uint8_t kProcessorRead = 0x3C;
inline constexpr uint8_t kBufferStatus = 0x10;
inline constexpr uint8_t kBufferThresholds = 0x11;
inline constexpr uint8_t kBufferSlots = 0x12;
inline constexpr uint8_t kBufferCommands = 0x13;
inline constexpr uint8_t kBufferBuzzer = 0x14;
inline constexpr uint8_t kBufferAlarm = 0x25;
inline constexpr uint8_t kBufferVersion = 0x22;
inline constexpr uint8_t kBufferFirmware = 0x82;  // and 0x83
inline constexpr uint32_t kProcessorFirmwareSize = 524288;
inline constexpr size_t kProcessorMaxFans = 8;
inline constexpr size_t kProcessorSlots = 16;

struct ProcessorState {
  uint8_t address = 0;                 // byte 3 of the frames it answers
  std::vector<uint16_t> fans;          // rpm, at most kProcessorMaxFans
  int32_t enclosure_temperature = 30;  // degrees C, -40..125
  int32_t power_supply_temperature = 35;
  uint16_t rail_12v = 12000, rail_5v = 5000, rail_3v3 = 3300;  // mV
  uint8_t temperature_limit = 50;
  uint8_t power_supply_limit = 60;
  uint16_t fan_low_limit = 1000;
  uint8_t fan_mode = 0;
  uint32_t faults = 0;  // latched
  uint8_t buzzer = 0;
  uint8_t alarm_off = 0;
  std::array<uint32_t, kProcessorSlots> slots{};
  uint32_t firmware_length = 0;  // bytes of the firmware buffer written so far (highest end)
  int32_t firmware_kind = -1;    // image kind of the last firmware write (0 or 1), -1 none yet
  int64_t corrupt_offset = -1;   // store fault: the firmware byte stored flipped, -1 none
  uint8_t info_type = 1;         // byte 0 of the enclosure information (1: takes the VZ2960 update)
  std::array<uint8_t, 4> version{0, 0, 0, 1};  // firmware version a.b.c.d as bytes d, c, b, a
};

// The fault bits of what is wrong now.
uint32_t CurrentFaults(const ProcessorState& s);
// Latches the current faults; a new bit sounds the buzzer unless the alarm is off.
void LatchFaults(ProcessorState& s);

// True when the frame is addressed to an enclosure processor (bus, address byte, length >= 12).
bool IsProcessorFrame(const uint8_t* request, uint32_t length);

// Answers one frame: 0 with *received the reply bytes, -1 on a refused frame (state unchanged).
// `firmware` is the stored firmware image (grown by writes, at most kProcessorFirmwareSize).
// *changed is set when the state or the image changed.
int ProcessorTransaction(ProcessorState& s, std::vector<uint8_t>& firmware, const uint8_t* request, uint32_t length,
                         uint8_t* reply, uint32_t capacity, uint32_t* received, bool* changed);

// The state as JSON and back (a missing key keeps its default; a bad value throws
// std::runtime_error with the reason). The scenario uses the same keys.
nlohmann::json ProcessorToJson(const ProcessorState& s);
ProcessorState ProcessorFromJson(const nlohmann::json& j);

// The 32-bit sum of the first firmware_length bytes of the stored image (0xFF where unwritten).
uint32_t FirmwareByteSum(const ProcessorState& s, const std::vector<uint8_t>& firmware);

// Sets a sensor by name: "enclosure" or "power-supply" (degrees C, -40..125), "12v", "5v" or
// "3.3v" (mV, 0..20000). False with a reason for an unknown name or a value outside the range.
bool SetProcessorSensor(ProcessorState& s, const std::string& name, int64_t value, std::string* why);

}  // namespace nvlsim
