// What a script reaches outside the interpreter: the I2C bus and the clock it sleeps on.
//
// The library fills a ScriptHost with the device library's transaction and a real sleep; tests
// fill it with a deterministic fake bus and a recording sleeper. Both members may be empty: an
// empty transport fails every transaction with -1, an empty sleeper does not wait.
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

struct ScriptHost {
  I2cTransport i2c;
  Sleeper sleep;
};

}  // namespace bayctl
