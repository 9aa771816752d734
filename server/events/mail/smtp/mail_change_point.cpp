/*
 * Passes the newest log line at a settings change from the thread that stored the change to the
 * one that acts on it. There is one slot, not a queue: a later note overwrites an earlier one, and
 * taking it clears only the noted flag.
 */
#include "server/events/mail/smtp/mail_change_point.h"

#include <cstring>

#include "platform/mutex.h"
#include "server/core/runtime/file_mutexes.h"
#include "server/events/log/event_log.h"

namespace zb {

namespace {

struct Point {
  zb::Mutex mutex;
  bool noted GUARDED_BY(mutex) = false;
  bool empty GUARDED_BY(mutex) = true;
  EventRecord line GUARDED_BY(mutex){};
  int lines GUARDED_BY(mutex) = 0;
};

Point& Shared() {
  static Point* point = new Point;  // never destroyed: threads may note a change while the process ends
  return *point;
}

}  // namespace

void NoteMailChangePoint() {
  EventRecord line;
  std::memset(&line, 0, sizeof line);
  int lines = 0;
  bool empty = true;
  {
    FileMutexGuard guard(kEventFileMutex);  // no append between the count and the read
    lines = CountEventLines();
    empty = lines <= 0 || ReadEvent(0, &line, 0) != 0;
  }
  // The file mutex is already released here, so the two locks are never held together.
  Point& p = Shared();
  zb::MutexLock lock(p.mutex);
  p.noted = true;
  p.empty = empty;
  p.line = line;
  p.lines = lines < 0 ? 0 : lines;
}

bool TakeMailChangePoint(EventRecord* line, int* position, int* linesThen, bool* empty) {
  Point& p = Shared();
  zb::MutexLock lock(p.mutex);
  // The output arguments stay untouched on false.
  if (!p.noted) return false;
  p.noted = false;
  *line = p.line;
  *position = 0;
  *linesThen = p.lines;
  *empty = p.empty;
  return true;
}

}  // namespace zb
