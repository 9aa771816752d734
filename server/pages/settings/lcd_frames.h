// The frames that go to the front-panel LCD module over the controller's I2C bus, and its answer.
//
// The module sits at address 0x36 on the front-panel bus 0x40: write frames carry the address byte
// 0x6C, read requests 0x6D. Every command is a 73-byte frame written without a reply; the module's
// answer to the last command is then fetched with the 5-byte read request into a 64-byte buffer.
// Numbers inside the frames are big-endian. The helpers below fill a frame completely (unused
// bytes zero) and are pure: any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zb {

inline constexpr uint8_t kLcdBus = 0x40;
inline constexpr uint8_t kLcdModuleAddress = 0x36;
inline constexpr uint8_t kLcdWriteAddress = kLcdModuleAddress << 1;        // 0x6C
inline constexpr uint8_t kLcdReadAddress = (kLcdModuleAddress << 1) | 1;   // 0x6D

// Commands (byte 4 of a command frame).
inline constexpr uint8_t kLcdQueryMode = 0xCA;
inline constexpr uint8_t kLcdToLoader = 0xAC;
inline constexpr uint8_t kLcdToApplication = 0xAB;
inline constexpr uint8_t kLcdErase = 0xA3;
inline constexpr uint8_t kLcdStartProgram = 0xA0;
inline constexpr uint8_t kLcdDataPacket = 0x00;
inline constexpr uint8_t kLcdReadVersion = 0xA6;
inline constexpr uint8_t kLcdSetWelcome = 0xE0;

// The mode byte of an answer while the loader runs.
inline constexpr uint8_t kLcdLoaderMode = 2;
// Data bytes in one packet.
inline constexpr size_t kLcdPacketBytes = 60;
// The welcome screen: two lines of 16 characters.
inline constexpr size_t kLcdScreenBytes = 32;
inline constexpr size_t kLcdLineBytes = 16;

#pragma pack(push, 1)

// A command frame (73 bytes). Bytes 3 to 66 (`reserved` to the end of `body`) are what the module
// sums into a packet's checksum.
struct LcdCommandFrame {
  uint8_t controller;   // 0: controller index
  uint8_t bus;          // 1: 0x40
  uint8_t address;      // 2: 0x6C
  uint8_t reserved;     // 3: 0
  uint8_t command;      // 4
  uint8_t packetId[2];  // 5-6: data packets: the packet id
  uint8_t body[60];     // 7-66: data, or the arguments of a command
  uint8_t tail[6];      // 67-72: 0
};
static_assert(sizeof(LcdCommandFrame) == 73, "LcdCommandFrame is 73 bytes");
static_assert(offsetof(LcdCommandFrame, reserved) == 3, "sum starts at byte 3");
static_assert(offsetof(LcdCommandFrame, command) == 4, "command at byte 4");
static_assert(offsetof(LcdCommandFrame, packetId) == 5, "packet id at byte 5");
static_assert(offsetof(LcdCommandFrame, body) == 7, "body at byte 7");
static_assert(offsetof(LcdCommandFrame, tail) == 67, "tail at byte 67");

// The arguments of the start command inside `body`.
struct LcdStartArguments {
  uint8_t length[4];    // frame bytes 7-10: payload length
  uint8_t zero[2];      // 11-12
  uint8_t checksum[2];  // 13-14: low 16 bits of the payload's byte sum
};
static_assert(sizeof(LcdStartArguments) == 8, "LcdStartArguments is 8 bytes");
static_assert(offsetof(LcdCommandFrame, body) + offsetof(LcdStartArguments, length) == 7, "length at byte 7");
static_assert(offsetof(LcdCommandFrame, body) + offsetof(LcdStartArguments, checksum) == 13, "checksum at byte 13");

// The read request (5 bytes).
struct LcdReadRequest {
  uint8_t controller;  // controller index
  uint8_t bus;         // 0x40
  uint8_t address;     // 0x6D
  uint8_t zero[2];
};
static_assert(sizeof(LcdReadRequest) == 5, "LcdReadRequest is 5 bytes");

// The module's answer (64 bytes).
struct LcdReply {
  uint8_t checksum[2];  // 0-1
  uint8_t packetId[2];  // 2-3
  uint8_t status[4];    // 4-7; answers to data packets echo the data from byte 4 on
  uint8_t mode;         // 8: 2 in the loader; the major version in the answer to 0xA6
  uint8_t rest[55];     // 9, 10: minor version and build in the answer to 0xA6
};
static_assert(sizeof(LcdReply) == 64, "LcdReply is 64 bytes");
static_assert(offsetof(LcdReply, status) == 4, "status/echo at byte 4");
static_assert(offsetof(LcdReply, mode) == 8, "mode at byte 8");

// The frame that stops the driver's own use of the module (16 bytes; byte 0 is always 0).
struct LcdDriverAccessFrame {
  uint8_t bytes[16];
};
static_assert(sizeof(LcdDriverAccessFrame) == 16, "LcdDriverAccessFrame is 16 bytes");

#pragma pack(pop)

// A command frame for `controller` with `command` and no arguments.
LcdCommandFrame MakeLcdCommand(int controller, uint8_t command);
// The start command for a payload of `length` bytes whose byte sum has these low 16 bits.
LcdCommandFrame MakeLcdStart(int controller, uint32_t length, uint16_t checksum);
// A data packet: `id` and the 60 bytes at `data`.
LcdCommandFrame MakeLcdData(int controller, uint16_t id, const uint8_t* data);
// The welcome-screen command with `length` bytes (at most 60) of screen text from byte 7 on.
LcdCommandFrame MakeLcdWelcome(int controller, const uint8_t* text, size_t length);
// The read request for `controller`.
LcdReadRequest MakeLcdRead(int controller);
// The driver-access frame: 0x00, 0x02, 0x02, 0xFF and twelve zero bytes.
LcdDriverAccessFrame MakeLcdDriverAccessOff();

// Low 16 bits of the sum of the frame's bytes 3 to 66.
uint16_t LcdPacketChecksum(const LcdCommandFrame& frame);
// Big-endian fields of an answer.
uint16_t LcdReplyChecksum(const LcdReply& reply);
uint16_t LcdReplyPacketId(const LcdReply& reply);
uint32_t LcdReplyStatus(const LcdReply& reply);

}  // namespace zb
