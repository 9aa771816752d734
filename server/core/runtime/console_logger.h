// Console logger with three levels, shared by the transport, handler and server classes.
#pragma once

namespace zb {

// Log levels.
enum LogLevel : int { kLogInformation = 0, kLogWarning = 1, kLogError = 2 };

// ConsoleLogger: prints one line per message on standard output. Line formats: level 1
// "Warning\t   : %s\n", level 2 "Error      : %s\n", any other level "Information: %s\n"; under
// systemd each line begins with its journal priority ("<4>", "<3>", "<6>", platform/journal.h). All
// instances share one process-wide print lock (never destroyed), so lines of different threads stay
// whole. Stateless: any thread may call any operation.
class ConsoleLogger {
 public:
  ConsoleLogger() = default;
  virtual ~ConsoleLogger() = default;

  // Returns only when no line is being printed (enters and leaves the print lock). Returns true.
  virtual bool WaitIdle();
  // Prints the line of `level` for `text` (null counts as empty) under the print lock. Returns true.
  virtual bool Print(int level, const char* text);
  // Logs one message: calls Print. Returns true.
  virtual bool Log(int level, const char* text);
};

class SectionLock;
// The process-wide print lock of the console (also taken by PrintHexDump).
SectionLock& ConsolePrintLock();

}  // namespace zb
