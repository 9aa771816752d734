// Common base of the objects that log: connections, listeners, handlers, the connection server and
// the session manager.
#pragma once

#include "server/core/runtime/console_logger.h"

namespace zb {

// LoggedObject: holds a logger pointer that designates the embedded console logger until SetLogger
// replaces it. A replaced logger is not owned and must outlive this object. SetLogger is meant for
// set-up, before other threads use the object; WriteLog may be called from any thread.
class LoggedObject {
 public:
  LoggedObject();
  virtual ~LoggedObject() = default;
  LoggedObject(const LoggedObject&) = delete;
  LoggedObject& operator=(const LoggedObject&) = delete;

  // Uses `logger` from now on; null turns logging off.
  virtual void SetLogger(ConsoleLogger* logger);
  // The logger in use (may be null).
  ConsoleLogger* GetLogger() const { return logger_; }

  // Formats a message (printf rules) into a buffer of 1,024 bytes (a longer text is cut at 1,023
  // characters; a null format gives an empty text) and passes it to the logger's Log.
  void WriteLog(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));

 private:
  ConsoleLogger* logger_;
  ConsoleLogger defaultLogger_;
};

}  // namespace zb
