// Handling of one control request.
#include "service/control_message.h"

#include <algorithm>
#include <cstring>

namespace zb::service {
namespace {

// Turns the reply into the 28-byte error reply with `code`.
size_t SetError(uint8_t (&reply)[kControlMessageMax], uint32_t code) {
  // The error code takes the first four bytes of the name field, so offset 24 plus 4 gives the 28
  // bytes stored as the length and returned. Bytes 4 to 11 and 13 to 23 keep what the caller
  // copied from the request.
  const uint32_t length = kControlErrorSize;
  std::memcpy(reply + offsetof(PipeControlMessage, length), &length, sizeof length);
  reply[offsetof(PipeControlMessage, status)] = kControlStatusError;
  std::memcpy(reply + offsetof(PipeControlMessage, driverName), &code, sizeof code);
  return kControlErrorSize;
}

}  // namespace

size_t HandleControlRequest(const uint8_t* request, size_t received, ControlActions& actions,
                            uint8_t (&reply)[kControlMessageMax]) {
  // A request may fill only part of the buffer. Clearing it first means a 10-byte request gets an
  // error reply with zeros after its own bytes, not leftovers from an earlier reply.
  std::memset(reply, 0, sizeof reply);
  const size_t have = std::min(received, kControlMessageMax);
  if (have > 0) std::memcpy(reply, request, have);

  uint32_t length = 0;
  if (have >= sizeof length) std::memcpy(&length, request, sizeof length);
  // Tests the arrived size, not `have`: a 600-byte message cut to 512 is refused even when its
  // length field says 600.
  if (received < kControlHeaderSize || received > kControlMessageMax || length != received)
    return SetError(reply, kControlErrorLength);

  PipeControlMessage msg;
  std::memcpy(&msg, reply, sizeof msg);
  const std::string name(msg.driverName, strnlen(msg.driverName, kControlNameSize));
  uint32_t result = 0;
  switch (msg.command) {
    case kControlStart:
      result = actions.StartServer(name);
      break;
    case kControlStop:
      result = actions.StopServer(name);
      break;
    case kControlQuery:
      result = actions.QueryServer(name);
      break;
    default:
      return SetError(reply, kControlErrorCommand);
  }
  reply[offsetof(PipeControlMessage, status)] = kControlStatusDone;
  std::memcpy(reply + offsetof(PipeControlMessage, result), &result, sizeof result);
  return received;
}

std::string BuildControlRequest(uint32_t command, const std::string& driverName, size_t size) {
  size = std::clamp(size, kControlHeaderSize, kControlMessageMax);
  PipeControlMessage msg;
  std::memset(&msg, 0, sizeof msg);
  msg.length = static_cast<uint32_t>(size);
  msg.command = command;
  // At most 35 bytes are copied into the zeroed field, so a terminating zero remains.
  std::memcpy(msg.driverName, driverName.data(), std::min(driverName.size(), kControlNameSize - 1));
  return std::string(reinterpret_cast<const char*>(&msg), size);
}

}  // namespace zb::service
