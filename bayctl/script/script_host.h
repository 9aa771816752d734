// What a script reaches outside the interpreter: the I2C bus, the clock it sleeps on and reads
// its time budget from, and whether its waits were called off.
//
// The library fills a ScriptHost with the device library's transaction, a real sleep that ends
// early once waits are stopped, and the monotonic clock; tests fill it with a deterministic fake
// bus, a recording sleeper and a clock the sleeper advances. Every member may be empty: an empty
// transport fails every transaction with -1, an empty sleeper does not wait, an empty clock is the
// process's monotonic clock and an empty `stopped` never stops.
#pragma once

#include <cstdint>
#include <functional>

namespace bayctl {

// One I2C transaction, in the form of the device library's call: request and its length, reply
// buffer with its capacity, and the count of reply bytes stored. 0 for success; any other value
// is the failure that the script reports as its error code.
using I2cTransport = std::function<int(const uint8_t* request, uint32_t request_length, uint8_t* reply,
                                       uint32_t reply_capacity, uint32_t* reply_length)>;

// Waits the given number of milliseconds (already clamped by the caller to 0..10,000).
using Sleeper = std::function<void(int milliseconds)>;

// Milliseconds of a monotonic clock (only differences matter).
using MonotonicMs = std::function<int64_t()>;

// True once the script's waits are called off (the server is stopping): a sleep then fails.
using StopTest = std::function<bool()>;

struct ScriptHost {
  I2cTransport i2c;
  Sleeper sleep;
  MonotonicMs now;
  StopTest stopped;
};

}  // namespace bayctl
