/*
 * Formats log messages on the caller's stack and passes them to the current logger, at first the
 * object's own.
 */
#include "server/core/runtime/logged_object.h"

#include <cstdarg>
#include <cstdio>

namespace zb {

LoggedObject::LoggedObject() : logger_(&defaultLogger_) {}

void LoggedObject::SetLogger(ConsoleLogger* logger) { logger_ = logger; }

void LoggedObject::WriteLog(int level, const char* format, ...) {
  char text[1024];
  // Keeps the text terminated when a null format skips the formatting.
  text[0] = '\0';
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
  }
  if (logger_ != nullptr) logger_->Log(level, text);
}

}  // namespace zb
