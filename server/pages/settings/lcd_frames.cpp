/*
 * Builds the frames by zeroing a packed struct and setting the fields that differ, and reads the
 * big-endian numbers of an answer. The other command makers start from MakeLcdCommand, so
 * controller, bus, address and command are set in one place. A packet's checksum is taken over the
 * finished frame.
 */
#include "server/pages/settings/lcd_frames.h"

#include <algorithm>
#include <cstring>

namespace zb {

namespace {

// Shifts give the same bytes on any host: 0x1234 becomes 0x12, 0x34.
void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

LcdCommandFrame MakeLcdCommand(int controller, uint8_t command) {
  LcdCommandFrame frame;
  std::memset(&frame, 0, sizeof frame);
  frame.controller = static_cast<uint8_t>(controller);
  frame.bus = kLcdBus;
  frame.address = kLcdWriteAddress;
  frame.command = command;
  return frame;
}

LcdCommandFrame MakeLcdStart(int controller, uint32_t length, uint16_t checksum) {
  LcdCommandFrame frame = MakeLcdCommand(controller, kLcdStartProgram);
  LcdStartArguments args;
  std::memset(&args, 0, sizeof args);
  PutBe32(args.length, length);
  PutBe16(args.checksum, checksum);
  std::memcpy(frame.body, &args, sizeof args);
  return frame;
}

LcdCommandFrame MakeLcdData(int controller, uint16_t id, const uint8_t* data) {
  LcdCommandFrame frame = MakeLcdCommand(controller, kLcdDataPacket);
  PutBe16(frame.packetId, id);
  // Copies a full 60 bytes, so a shorter last piece must be padded by the caller.
  std::memcpy(frame.body, data, kLcdPacketBytes);
  return frame;
}

LcdCommandFrame MakeLcdWelcome(int controller, const uint8_t* text, size_t length) {
  LcdCommandFrame frame = MakeLcdCommand(controller, kLcdSetWelcome);
  // A null text leaves the body zero; more than 60 bytes are cut to keep the copy out of `tail`.
  if (text != nullptr) std::memcpy(frame.body, text, std::min(length, sizeof frame.body));
  return frame;
}

LcdReadRequest MakeLcdRead(int controller) {
  LcdReadRequest request;
  std::memset(&request, 0, sizeof request);
  request.controller = static_cast<uint8_t>(controller);
  request.bus = kLcdBus;
  request.address = kLcdReadAddress;
  return request;
}

LcdDriverAccessFrame MakeLcdDriverAccessOff() {
  LcdDriverAccessFrame frame;
  std::memset(&frame, 0, sizeof frame);
  frame.bytes[1] = 0x02;
  frame.bytes[2] = 0x02;
  frame.bytes[3] = 0xFF;
  return frame;
}

uint16_t LcdPacketChecksum(const LcdCommandFrame& frame) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&frame);
  uint32_t sum = 0;
  // Command and packet id count along with the data. 64 bytes of at most 255 add up to 16320 at
  // most, so the cast loses nothing.
  for (size_t i = offsetof(LcdCommandFrame, reserved); i < offsetof(LcdCommandFrame, tail); ++i) sum += bytes[i];
  return static_cast<uint16_t>(sum);
}

uint16_t LcdReplyChecksum(const LcdReply& reply) {
  return static_cast<uint16_t>((reply.checksum[0] << 8) | reply.checksum[1]);
}

uint16_t LcdReplyPacketId(const LcdReply& reply) {
  return static_cast<uint16_t>((reply.packetId[0] << 8) | reply.packetId[1]);
}

uint32_t LcdReplyStatus(const LcdReply& reply) {
  // Widened before shifting: as a promoted int, a first byte from 0x80 up shifted by 24 would
  // reach the sign bit.
  return (uint32_t{reply.status[0]} << 24) | (uint32_t{reply.status[1]} << 16) | (uint32_t{reply.status[2]} << 8) |
         reply.status[3];
}

}  // namespace zb
