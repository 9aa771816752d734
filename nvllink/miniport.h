// Driver control requests through the SCSI miniport interface.
//
// A request is one buffer of 36 + in + out bytes: the 28-byte control header, the u32 input and
// output lengths, the input data and room for the output, which the driver fills in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nvllink/port_transport.h"
#include "platform/named_mutex.h"

namespace nvllink {

// Control codes of the driver family.
constexpr uint32_t kCodeProbe = 0x3702400;             // no input; u32 answer
constexpr uint32_t kCodeDriverInfo = 0x3702408;        // u32 controller index; 76 bytes
constexpr uint32_t kCodeControllerInfo = 0x37024BC;    // u32 controller index; 88 bytes
constexpr uint32_t kCodePciIds = 0x370259C;            // u32 controller index; u32 device<<16|vendor
constexpr uint32_t kCodeDeviceEntryCount = 0x37024F4;  // u32 controller index; u32
constexpr uint32_t kCodeDeviceEntry = 0x37024F8;       // u32 controller index, u32 entry; 256 bytes

constexpr uint32_t kControlTimeoutSeconds = 10;
constexpr int kControlSends = 4;            // a failing request is sent at most this often
constexpr unsigned kRetryPauseMs = 500;     // pause before each repeat

#pragma pack(push, 1)
// The head of every control request buffer; the input data follows at offset 36.
struct ControlRequestHeader {
  uint32_t headerLength;   // 0: 28
  char signature[8];       // 4: "NVL-CTRL", no terminator
  uint32_t timeout;        // 12: seconds
  uint32_t controlCode;    // 16
  uint32_t returnCode;     // 20: 0
  uint32_t length;         // 24: in + out + 8
  uint32_t inLength;       // 28
  uint32_t outLength;      // 32
};
#pragma pack(pop)
static_assert(sizeof(ControlRequestHeader) == 36, "control request header is 36 bytes");
static_assert(offsetof(ControlRequestHeader, signature) == 4, "control request layout");
static_assert(offsetof(ControlRequestHeader, timeout) == 12, "control request layout");
static_assert(offsetof(ControlRequestHeader, controlCode) == 16, "control request layout");
static_assert(offsetof(ControlRequestHeader, returnCode) == 20, "control request layout");
static_assert(offsetof(ControlRequestHeader, length) == 24, "control request layout");
static_assert(offsetof(ControlRequestHeader, inLength) == 28, "control request layout");
static_assert(offsetof(ControlRequestHeader, outLength) == 32, "control request layout");

// Sends one control request on `handle` under `mutex` (waited for without a time limit and always
// released before returning). On success copies the `outLength` output bytes into `output`, stores
// in *bytesOut (may be null) the number of bytes the driver returned beyond the input (0 when none)
// and answers 0. A request failing with kErrorGenFailure is repeated after ctx.pause(500), up to
// kControlSends sends in all; any other error, the last failure, a failed wait for the mutex or
// sizes that do not fit answer -1, with the system error in *error (may be null).
// Thread-safe as far as the transport is.
int MiniportIoctl(const LinkContext& ctx, zb::platform::NamedMutex& mutex, uint32_t code,
                  const void* input, uint32_t inLength, void* output, uint32_t outLength,
                  uint32_t* bytesOut, int handle, uint32_t* error = nullptr);

}  // namespace nvllink
