/*
 * Wraps a caller's input and output in one contiguous control request, hands it to the transport
 * and unpacks the answer. The sizes are checked before the mutex is taken, and the buffer is
 * allocated once and refilled for each send. The caller's output is written only after a send
 * succeeds.
 */
#include "nvllink/miniport.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace nvllink {

int MiniportIoctl(const LinkContext& ctx, zb::platform::NamedMutex& mutex, uint32_t code,
                  const void* input, uint32_t inLength, void* output, uint32_t outLength,
                  uint32_t* bytesOut, int handle, uint32_t* error) {
  uint32_t lastError = 0;
  auto fail = [&](uint32_t e) {
    if (error) *error = e;
    return -1;
  };
  if (ctx.transport == nullptr || (inLength > 0 && input == nullptr) ||
      (outLength > 0 && output == nullptr)) {
    return fail(kErrorInvalidParameter);
  }
  // 36 + in + out must fit the 32-bit length the driver is told.
  const uint64_t total = uint64_t{sizeof(ControlRequestHeader)} + inLength + outLength;
  // The sum is 64-bit because a 32-bit one could wrap: 36 + 0xFFFFFFFF would come out as 35 and
  // pass.
  if (total > UINT32_MAX) return fail(kErrorInvalidParameter);

  if (!mutex.Lock(-1)) return fail(kErrorInvalidHandle);
  // Declared only after Lock succeeded, so a failed wait releases nothing. The mutex stays held
  // through the retry pauses too.
  struct Unlock {
    zb::platform::NamedMutex& m;
    ~Unlock() { m.Unlock(); }
  } unlock{mutex};

  std::vector<uint8_t> buffer;
  try {
    buffer.assign(static_cast<size_t>(total), 0);
  } catch (const std::bad_alloc&) {
    return fail(kErrorNotEnoughMemory);
  }
  const uint32_t outOffset = static_cast<uint32_t>(sizeof(ControlRequestHeader)) + inLength;

  for (int send = 1; send <= kControlSends; ++send) {
    // The driver may have written into the buffer on a failed send: build it anew each time.
    std::fill(buffer.begin(), buffer.end(), 0);
    ControlRequestHeader head{};
    head.headerLength = 28;
    std::memcpy(head.signature, "NVL-CTRL", 8);
    head.timeout = kControlTimeoutSeconds;
    head.controlCode = code;
    head.returnCode = 0;
    // For driver information (4 bytes in, 76 out) this is 88, the buffer 116 bytes and outOffset
    // 40.
    head.length = inLength + outLength + 8;
    head.inLength = inLength;
    head.outLength = outLength;
    std::memcpy(buffer.data(), &head, sizeof head);
    if (inLength > 0) std::memcpy(buffer.data() + sizeof head, input, inLength);

    uint32_t returned = 0;
    lastError = ctx.transport->Control(handle, buffer.data(), static_cast<uint32_t>(total), &returned);
    if (lastError == 0) {
      if (outLength > 0) std::memcpy(output, buffer.data() + outOffset, outLength);
      // The returned count includes header and input: 116 with outOffset 40 gives 76. The
      // comparison keeps a shorter count from wrapping below zero.
      if (bytesOut) *bytesOut = returned > outOffset ? std::min(returned - outOffset, outLength) : 0;
      if (error) *error = 0;
      return 0;
    }
    // Leaving before the pause on the last send makes four sends cost three pauses.
    if (lastError != kErrorGenFailure || send == kControlSends) break;
    if (ctx.pause) ctx.pause(kRetryPauseMs);
  }
  return fail(lastError);
}

}  // namespace nvllink
