// The request and reply of the service's control socket, and the handling of one request.
//
// A message is at most 512 bytes, little-endian, laid out as PipeControlMessage. A reply is the
// request as received with the status and the result set, as long as the request. An error reply
// is 28 bytes: length 28, status 4 and the error code at offset 24 (1 length mismatch, 2 command
// not served).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zb::service {

static_assert(std::endian::native == std::endian::little, "control messages are little-endian");

inline constexpr size_t kControlMessageMax = 512;   // largest request and reply
inline constexpr size_t kControlHeaderSize = 64;    // fixed part: length .. result
inline constexpr size_t kControlErrorSize = 28;     // an error reply
inline constexpr size_t kControlNameSize = 36;

inline constexpr uint8_t kControlStatusDone = 2;
inline constexpr uint8_t kControlStatusError = 4;

inline constexpr uint32_t kControlStart = 256;
inline constexpr uint32_t kControlStop = 257;
inline constexpr uint32_t kControlQuery = 258;

inline constexpr uint32_t kControlErrorLength = 1;   // length field differs from the bytes received
inline constexpr uint32_t kControlErrorCommand = 2;  // a command other than start, stop, query

#pragma pack(push, 1)
struct PipeControlMessage {
  uint32_t length;                  // 0: bytes in the message; must equal the bytes received
  uint8_t opaque1[8];               // 4: returned unchanged
  uint8_t status;                   // 12: set in the reply (2 done, 4 error)
  uint8_t opaque2[3];               // 13: returned unchanged
  uint32_t command;                 // 16: 256 start, 257 stop, 258 query
  uint8_t opaque3[4];               // 20: returned unchanged
  char driverName[kControlNameSize];  // 24: zero-terminated; in an error reply the error code (u32)
  uint32_t result;                  // 60: set in the reply
  uint8_t rest[448];                // 64: returned unchanged
};
#pragma pack(pop)

static_assert(sizeof(PipeControlMessage) == kControlMessageMax, "PipeControlMessage is 512 bytes");
static_assert(offsetof(PipeControlMessage, length) == 0, "PipeControlMessage layout");
static_assert(offsetof(PipeControlMessage, opaque1) == 4, "PipeControlMessage layout");
static_assert(offsetof(PipeControlMessage, status) == 12, "PipeControlMessage layout");
static_assert(offsetof(PipeControlMessage, opaque2) == 13, "PipeControlMessage layout");
static_assert(offsetof(PipeControlMessage, command) == 16, "PipeControlMessage layout");
static_assert(offsetof(PipeControlMessage, opaque3) == 20, "PipeControlMessage layout");
static_assert(offsetof(PipeControlMessage, driverName) == 24, "PipeControlMessage layout");
static_assert(offsetof(PipeControlMessage, result) == 60, "PipeControlMessage layout");
static_assert(offsetof(PipeControlMessage, rest) == kControlHeaderSize, "PipeControlMessage layout");

// What a request asks of the service; each answers the request's result (1 or 0).
// Implementations are called from the client threads, one request at a time per client.
class ControlActions {
 public:
  virtual ~ControlActions() = default;
  virtual uint32_t StartServer(const std::string& driverName) = 0;
  virtual uint32_t StopServer(const std::string& driverName) = 0;
  virtual uint32_t QueryServer(const std::string& driverName) = 0;
};

// Handles one request of `received` bytes (the size that arrived, which may exceed 512 when a
// longer message was cut; only the first min(received, 512) bytes of `request` are read) and writes
// the reply into `reply`. Returns the reply's length (28 for an error reply, else `received`).
// A request shorter than the fixed 64-byte part, longer than 512 bytes, or whose length field
// differs from `received` gets error 1; an unknown command error 2. The driver name is read within
// its 36 bytes. Thread-safe as far as `actions` is.
size_t HandleControlRequest(const uint8_t* request, size_t received, ControlActions& actions,
                            uint8_t (&reply)[kControlMessageMax]);

// Builds a request (for clients and tests): length = `size` (64..512), the command and the name
// (cut to 35 characters). Returns the bytes.
std::string BuildControlRequest(uint32_t command, const std::string& driverName,
                                size_t size = kControlHeaderSize);

}  // namespace zb::service
