// A deterministic I2C bus and sleeper for the library's tests and fuzz targets: every request is
// recorded; the reply is a programmed byte string (default: the request's bytes plus one), and a
// programmed result fails the call. Its clock moves only by the sleeps and by `i2c_ms` per
// transaction; `stopped` calls the waits off. Not thread-safe; one per test.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "bayctl/script/script_host.h"

namespace bayctl::test {

struct FakeBus {
  std::vector<std::vector<uint8_t>> requests;
  std::vector<int> sleeps;
  int result = 0;                           // returned by every transaction
  bool echo = true;                         // reply = request bytes + 1 when no reply is set
  std::vector<uint8_t> reply;               // the reply when set
  uint32_t claimed_count = 0;               // when non-zero, the count reported instead
  int64_t clock_ms = 0;                     // the host clock
  int64_t i2c_ms = 0;                       // how far each transaction moves the clock
  bool stopped = false;                     // the host's waits are called off

  ScriptHost Host() {
    ScriptHost host;
    host.i2c = [this](const uint8_t* req, uint32_t len, uint8_t* out, uint32_t cap, uint32_t* count) {
      requests.emplace_back(req, req + len);
      clock_ms += i2c_ms;
      if (result != 0) return result;
      std::vector<uint8_t> answer = reply;
      if (answer.empty() && echo)
        for (uint32_t i = 0; i < len; ++i) answer.push_back(static_cast<uint8_t>(req[i] + 1));
      const uint32_t n = static_cast<uint32_t>(answer.size()) < cap ? static_cast<uint32_t>(answer.size()) : cap;
      if (n > 0) std::memcpy(out, answer.data(), n);
      *count = claimed_count != 0 ? claimed_count : n;
      return 0;
    };
    host.sleep = [this](int ms) {
      sleeps.push_back(ms);
      clock_ms += ms;
    };
    host.now = [this] { return clock_ms; };
    host.stopped = [this] { return stopped; };
    return host;
  }
};

}  // namespace bayctl::test
