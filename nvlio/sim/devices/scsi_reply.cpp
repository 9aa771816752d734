/*
 * Settles the data length, checks the room, then writes head and data into the caller's reply
 * buffer.
 */
#include "nvlio/sim/devices/scsi_reply.h"

#include <algorithm>
#include <cstring>

namespace nvlsim {

void PutBe(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

Answer ReplyScsi(ScsiCall& call, uint8_t status, const uint8_t* data, uint32_t length) {
  const NvlScsiPassthroughRequest& r = *call.request;
  length = std::min(length, r.direction == 1 ? r.data_length : 0u);
  // Checked before any write, so a short buffer stays untouched; Done still stops later devices
  // being asked.
  if (call.reply_length < sizeof(NvlScsiPassthroughReply) + length) {
    call.status = -1;
    return Answer::Done;
  }
  std::memset(call.reply, 0, sizeof(NvlScsiPassthroughReply));
  call.reply[0] = status;
  // Host byte order, unlike PutBe.
  std::memcpy(call.reply + 4, &length, 4);
  if (length != 0) std::memcpy(call.reply + sizeof(NvlScsiPassthroughReply), data, length);
  call.status = 0;
  return Answer::Done;
}

}  // namespace nvlsim
