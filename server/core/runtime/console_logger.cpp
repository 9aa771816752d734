#include "server/core/runtime/console_logger.h"

#include <cstdio>

#include "server/core/runtime/section_lock.h"

SectionLock& ConsolePrintLock() {
  // Never destroyed: threads that outlive main may still print.
  static SectionLock* lock = new SectionLock();
  return *lock;
}

bool ConsoleLogger::WaitIdle() {
  SectionLockGuard guard(&ConsolePrintLock());
  return true;
}

bool ConsoleLogger::Print(int level, const char* text) {
  if (text == nullptr) text = "";
  SectionLockGuard guard(&ConsolePrintLock());
  switch (level) {
    case kLogWarning:
      std::printf("Warning\t   : %s\n", text);
      break;
    case kLogError:
      std::printf("Error      : %s\n", text);
      break;
    default:
      std::printf("Information: %s\n", text);
      break;
  }
  std::fflush(stdout);
  return true;
}

bool ConsoleLogger::Log(int level, const char* text) { return Print(level, text); }
