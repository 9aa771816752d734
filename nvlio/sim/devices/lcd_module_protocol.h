// The front-panel LCD module of the simulated machine: what it answers on the controller's I2C bus.
//
// The module sits at device address 0x36 on bus 0x40 (write address byte 0x6C, read 0x6D). It runs
// its application firmware (mode 1) or its loader (mode 2).
//
// Write (73-byte command frame): byte 0 the controller, 1 the bus, 2 0x6C, 3 zero, 4 the command,
// 5-6 the packet id (big-endian), 7 on the arguments. Nothing is returned; the module keeps its
// answer for the next read.
//   0xCA query mode       any mode
//   0xAC to the loader    any mode (fault "no-loader": the module stays where it is)
//   0xAB to application   any mode; an unfinished programming is dropped
//   0xA3 erase            loader only: the application flash is empty, programming may start
//   0xA0 start programming  loader, after an erase: bytes 7-10 image length, 13-14 image checksum
//                         (both big-endian); the length must be 1 to kLcdFlashBytes
//   0x00 data packet      loader, while programming: packet ids count from 1; the 60 data bytes
//                         at 7-66 are stored up to the announced length (the rest is padding)
//   0xA6 version          application only: answer bytes 8, 9, 10 major, minor, build
//   0xE0 welcome screen   application only: the 32 bytes at 7-38 become the two 16-character lines
// Read (5-byte request, 0x6D): the 64-byte answer to the last command, cut to the reply capacity:
// bytes 0-1 a checksum (the low 16 bits of the sum of the command frame's bytes 3 to 66), 2-3 the
// packet id, 4-7 the status (0 done, 1 refused in this mode or state, 0xFFFFFFFF no command yet),
// 8 the mode; the answer to a data packet carries the 60 data bytes as stored from byte 4 on and
// the packet id 0xFFFF when the packet was refused (not programming, or not the next id).
// When the last packet is in, the module compares the sum of the stored bytes with the announced
// checksum: the image is "good" or "bad".
//
// The driver-access frame (bus 0x02, address byte 0x02, byte 3 0xFF, 16 bytes) switches the
// driver's own use of the module off (byte 4 zero) or on (byte 4 not zero).
//
// Injectable faults: "no-loader" (the switch to the loader is ignored), "checksum" (answers to data
// packets carry a wrong checksum; the data are stored right), "data" (the first byte of every data
// packet is stored and echoed inverted).
//
// Pure functions over a state record; the caller serialises the calls of one module.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace nvlsim {

inline constexpr uint8_t kLcdBusSelect = 0x40;
inline constexpr uint8_t kLcdWriteAddress = 0x6C;
inline constexpr uint8_t kLcdReadAddress = 0x6D;
inline constexpr uint8_t kLcdControlBus = 0x02;      // adapter controls
inline constexpr uint8_t kLcdControlAddress = 0x02;  // address byte of the adapter controls
inline constexpr uint8_t kLcdDriverAccess = 0xFF;    // byte 3 of the driver-access frame
inline constexpr uint32_t kLcdFrameLength = 73;
inline constexpr uint32_t kLcdReadLength = 5;
inline constexpr uint32_t kLcdDriverAccessLength = 16;
inline constexpr uint32_t kLcdReplyLength = 64;
inline constexpr uint32_t kLcdScreenBytes = 32;
inline constexpr uint32_t kLcdFlashBytes = 256 * 1024;  // the largest image the module takes
inline constexpr uint8_t kLcdModeApplication = 1;
inline constexpr uint8_t kLcdModeLoader = 2;

enum class LcdFault { None, NoLoader, Checksum, Data };

// Everything the module keeps (saved with the machine as JSON).
struct LcdModuleState {
  uint8_t mode = kLcdModeApplication;
  uint8_t version[3] = {1, 0, 0};
  std::string screen = std::string(kLcdScreenBytes, ' ');  // line 1 then line 2
  bool driver_access = true;
  LcdFault fault = LcdFault::None;
  bool erased = false;
  bool programming = false;
  uint32_t image_length = 0;    // announced by the start command
  uint16_t image_checksum = 0;  // announced by the start command
  uint16_t next_packet = 1;
  uint32_t received = 0;        // image bytes stored so far
  uint32_t received_sum = 0;    // their sum
  uint32_t programmed = 0;      // length of the last complete image (0: none since the last erase)
  bool image_good = false;      // its sum matched the announced checksum
  std::string reply;            // the 64-byte answer to the last command
};

// True for the frames the module answers: bus 0x40 with address byte 0x6C or 0x6D, and the
// driver-access frame.
bool IsLcdRequest(const uint8_t* request, uint32_t length);
// True for the driver-access frame.
bool IsLcdDriverAccessFrame(const uint8_t* request, uint32_t length);

// Answers one request: 0 with *reply_length the bytes written into reply (0 for a write); -1 for a
// malformed request (a write shorter than its frame, a read without room), which changes nothing.
// *changed is set when the state changed.
int LcdTransaction(LcdModuleState& s, const uint8_t* request, uint32_t length, uint8_t* reply,
                   uint32_t reply_capacity, uint32_t* reply_length, bool* changed);

// The state as JSON and back. LcdFromJson also reads the scenario's "lcd_module" object (every key
// optional: "version" "a.b.c", "welcome" up to 32 printable characters, "mode" "application" or
// "loader", "fault", "driver_access"); it throws std::runtime_error with a reason for a bad value.
nlohmann::json LcdToJson(const LcdModuleState& s);
LcdModuleState LcdFromJson(const nlohmann::json& j);

// Fault names: "none", "no-loader", "checksum", "data". False for an unknown name.
bool ParseLcdFault(const std::string& name, LcdFault* out);
const char* LcdFaultName(LcdFault fault);

}  // namespace nvlsim
