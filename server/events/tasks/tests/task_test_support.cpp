/*
 * Implements the controls that the task tests share: time, records and raw file contents. The fake
 * clock is one static value that the store reads through a function pointer, so a change of the
 * value shows at the next reading. The byte helpers go past the store, which lets a test plant
 * damaged files and compare results exactly.
 */
#include "server/events/tasks/tests/task_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "server/core/runtime/data_paths.h"
#include "server/events/tasks/task_store.h"
#include "tests/support/calendar_time.h"

namespace zb {

namespace tasks_test {
namespace {
PackedTime g_now = 0;
PackedTime ReadTestClock() { return g_now; }
}  // namespace

void SetTestClock(PackedTime now) {
  // The value is set before the function is installed, so the store cannot read a stale time.
  g_now = now;
  SetTaskClock(ReadTestClock);
}

void ClearTestClock() { SetTaskClock(nullptr); }

std::time_t LocalInstant(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm = zb::test::CalendarTime(year, month, day, hour, minute, second);
  // A negative value lets mktime decide whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

PackedTime Packed(std::time_t t) { return PackLocalTime(t); }

TaskRecord MakeTask(const char* name, uint32_t flags, uint32_t id, PackedTime start, uint32_t day, uint32_t interval,
                    PackedTime end) {
  TaskRecord t;
  std::memset(&t, 0, sizeof t);
  t.deviceId = id;
  // A longer name is cut and still terminated.
  std::snprintf(t.name, sizeof t.name, "%s", name);
  t.flags = flags | TaskFlags::Enabled;
  t.start = start;
  t.end = end;
  t.day = day;
  t.interval = interval;
  return t;
}

std::string TaskFileBytes() {
  std::ifstream in(TaskFilePath(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteTaskFileBytes(const std::string& bytes) {
  std::ofstream out(TaskFilePath(), std::ios::binary | std::ios::trunc);
  out << bytes;
}

ScopedZone::ScopedZone(const char* zone) {
  if (const char* old = std::getenv("TZ")) {
    had_ = true;
    // Copied, because setenv may invalidate the pointer from getenv.
    old_ = old;
  }
  ::setenv("TZ", zone, 1);
  ::tzset();
}

ScopedZone::~ScopedZone() {
  if (had_) ::setenv("TZ", old_.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace tasks_test

}  // namespace zb
