// Seconds passed since a point of the steady clock, for the tests that bound how long a page, a
// command or a shutdown took. Header only; any thread.
#pragma once

#include <chrono>

namespace zb::test {

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace zb::test
