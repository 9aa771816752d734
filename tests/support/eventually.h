// Waiting for a condition in a test without a fixed sleep.
//
// Eventually(check, timeout, step) calls check() every `step` until it returns true or `timeout`
// has passed, and then once more; the last result is returned. The bounds are generous on purpose
// (a loaded CI machine): they only cost time when the test fails. Header only; check runs on the
// caller's thread.
#pragma once

#include <chrono>
#include <thread>

namespace zb::test {

template <typename F>
bool Eventually(F check, std::chrono::milliseconds timeout = std::chrono::seconds(60),
                std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (check()) return true;
    std::this_thread::sleep_for(step);
  }
  return check();
}

}  // namespace zb::test
