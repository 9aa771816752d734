/*
 * Turns a level and a text into one line on standard output, with printing and flushing done under
 * one lock that the whole process shares.
 */
#include "server/core/runtime/console_logger.h"

#include <cstdio>

#include "platform/journal.h"
#include "server/core/runtime/section_lock.h"

namespace zb {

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
      std::printf("%sWarning\t   : %s\n", zb::platform::JournalPrefix(zb::platform::kJournalWarning).c_str(), text);
      break;
    case kLogError:
      std::printf("%sError      : %s\n", zb::platform::JournalPrefix(zb::platform::kJournalError).c_str(), text);
      break;
    default:
      std::printf("%sInformation: %s\n", zb::platform::JournalPrefix(zb::platform::kJournalInformation).c_str(),
                  text);
      break;
  }
  // Standard output to a pipe or file is block-buffered, so without this a line could linger in
  // memory.
  std::fflush(stdout);
  return true;
}

// Print is virtual, so a subclass that overrides only Print also redirects Log.
bool ConsoleLogger::Log(int level, const char* text) { return Print(level, text); }

}  // namespace zb
