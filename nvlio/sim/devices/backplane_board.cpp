/*
 * Plays a sensor board's side of an I2C exchange in which a write names what is wanted and a later
 * read fetches it. BackplaneTransaction keeps the command and selector of a write in the caller's
 * latch; on a read, Answer builds the reply from that latch and the board's values. The latch is
 * the only state between calls, and reads do not clear it, so one write can serve several reads.
 */
#include "nvlio/sim/devices/backplane_board.h"

#include <algorithm>
#include <cstring>

namespace nvlsim {

namespace {

constexpr uint32_t kWriteMinimum = 8;
constexpr uint32_t kReadMinimum = 5;
constexpr int kStatusOffset = 7;
constexpr int kDataOffset = 8;
constexpr uint8_t kStatusValid = 0;
constexpr uint8_t kStatusUnsupported = 1;
constexpr uint8_t kStatusNothingLatched = 0xFF;
constexpr uint8_t kSelectFanSpeeds = 0;
constexpr uint8_t kSelectFanCount = 2;

void PutBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// The 64-byte answer to the latched command.
void Answer(const Backplane& board, const BackplaneLatch& latch, uint8_t out[kBackplaneReplyLength]) {
  std::memset(out, 0, kBackplaneReplyLength);
  uint8_t* data = out + kDataOffset;
  // Unsupported unless a branch below finds data, which covers unknown commands, unknown selectors
  // and values the board lacks.
  uint8_t status = kStatusUnsupported;
  if (!latch.set) {
    status = kStatusNothingLatched;
  } else if (latch.command == kBackplaneTemperature) {
    if (board.has_temperature) {
      PutBigEndian32(data, static_cast<uint32_t>(board.temperature));
      status = kStatusValid;
    }
  } else if (latch.command == kBackplaneFans && board.has_fans) {
    const size_t fans = std::min(board.fans.size(), static_cast<size_t>(kBackplaneMaxFans));
    if (latch.selector == kSelectFanCount) {
      data[0] = static_cast<uint8_t>(fans);
      status = kStatusValid;
    } else if (latch.selector == kSelectFanSpeeds) {
      // Four bytes per fan, high byte first: the second fan at 3000 fills reply bytes 12 to 15
      // with 00 00 0B B8.
      for (size_t i = 0; i < fans; ++i) PutBigEndian32(data + 4 * i, board.fans[i]);
      status = kStatusValid;
    }
  }
  out[kStatusOffset] = status;
}

}  // namespace

bool IsBackplaneRequest(const uint8_t* request, uint32_t length) {
  return request != nullptr && length >= 3 && request[1] == kBackplaneBusSelect &&
         (request[2] == kBackplaneWriteAddress || request[2] == kBackplaneReadAddress);
}

int BackplaneTransaction(const Backplane& board, BackplaneLatch& latch, const uint8_t* request, uint32_t length,
                         uint8_t* reply, uint32_t reply_capacity, uint32_t* reply_length) {
  if (reply_length != nullptr) *reply_length = 0;
  if (!IsBackplaneRequest(request, length)) return -1;
  if (request[2] == kBackplaneWriteAddress) {
    // The selector is byte 7, so eight bytes are needed. A shorter write fails before it changes
    // the latch.
    if (length < kWriteMinimum) return -1;
    latch.set = true;
    latch.command = request[4];
    latch.selector = request[7];
    return 0;
  }
  if (length < kReadMinimum || reply == nullptr || reply_capacity == 0) return -1;
  uint8_t answer[kBackplaneReplyLength];
  Answer(board, latch, answer);
  // A small buffer gets only the start of the reply: eight bytes hold the status but no data.
  const uint32_t n = std::min(reply_capacity, kBackplaneReplyLength);
  std::memcpy(reply, answer, n);
  if (reply_length != nullptr) *reply_length = n;
  return 0;
}

}  // namespace nvlsim
