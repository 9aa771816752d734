// Helpers of the event-log tests: one temporary folder tree for the whole test program (the
// platform folders are looked up once per process), a fresh folder per test inside it, and a scoped
// time zone.
#pragma once

#include <string>

#include "tests/support/temp_folder.h"

namespace events_test {

// The tree of the test program (program, system, run and tmp folders applied to the process).
zb::test::TempFolder& ProcessFolder();

// A new empty folder inside the tree, distinct for every call.
std::string FreshFolder();

// Reads a whole file ("" when it cannot be read).
std::string ReadText(const std::string& path);
// Replaces a whole file; true on success.
bool WriteText(const std::string& path, const std::string& text);

// Sets TZ (and tzset) for its lifetime; restores the previous value afterwards.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool hadValue_ = false;
  std::string oldValue_;
};

}  // namespace events_test
