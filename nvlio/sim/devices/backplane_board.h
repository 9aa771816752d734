// The back-plane board of the simulated machine: what it answers on the controller's I2C bus.
//
// Requests (byte 0 the controller's index in its driver, byte 1 0x40, byte 2 the address byte):
//   write, address byte 0x8C (device 0x46), at least 8 bytes: byte 4 the command (0xF4 temperature,
//     0xF3 fans), byte 7 the selector of the fan command (2 the fan count, 0 the fan speeds). The
//     board latches the command; nothing is returned.
//   read, address byte 0x8D, at least 5 bytes: the 64-byte answer to the latched command. Byte 7 is
//     the status (0 data valid; 1 the board has no such sensor or does not know the command; 0xFF no
//     command latched); the data start at byte 8, big-endian when wider than a byte: the temperature
//     as a signed 32-bit number, the fan count as one byte, the fan speeds as 32-bit numbers.
// Pure functions; the caller keeps the latch and serialises the calls of one board.
#pragma once

#include <cstdint>

#include "nvlio/sim_machine.h"

namespace nvlsim {

inline constexpr uint8_t kBackplaneBusSelect = 0x40;
inline constexpr uint8_t kBackplaneWriteAddress = 0x8C;
inline constexpr uint8_t kBackplaneReadAddress = 0x8D;
inline constexpr uint8_t kBackplaneTemperature = 0xF4;
inline constexpr uint8_t kBackplaneFans = 0xF3;
inline constexpr uint32_t kBackplaneReplyLength = 64;

// What the last write asked for.
struct BackplaneLatch {
  bool set = false;
  uint8_t command = 0;
  uint8_t selector = 0;
};

// True when the request is addressed to a back-plane board (bus 0x40, address byte 0x8C or 0x8D).
bool IsBackplaneRequest(const uint8_t* request, uint32_t length);

// Answers one request to `board`: 0, with *reply_length the bytes written into reply (0 for a
// write, up to 64 for a read); -1 for a malformed request (too short, a read without room for an
// answer). *reply_length is 0 on failure.
int BackplaneTransaction(const Backplane& board, BackplaneLatch& latch, const uint8_t* request, uint32_t length,
                         uint8_t* reply, uint32_t reply_capacity, uint32_t* reply_length);

}  // namespace nvlsim
