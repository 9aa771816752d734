// Console lines for the systemd journal. Under systemd (JOURNAL_STREAM or NOTIFY_SOCKET set when the
// process started) a line that begins with "<N>" is stored with priority N (3 error, 4 warning,
// 6 information), so "journalctl -p err" finds the errors; elsewhere lines stay as they are.
// Thread-safe; the environment is read once, on the first call (nvlzbsvc calls UnderJournal before
// it removes NOTIFY_SOCKET from its environment).
#pragma once

#include <string>

namespace zb::platform {

inline constexpr int kJournalError = 3;
inline constexpr int kJournalWarning = 4;
inline constexpr int kJournalInformation = 6;

// True when the process runs under systemd.
bool UnderJournal();

// "<priority>" under systemd, else "".
std::string JournalPrefix(int priority);

}  // namespace zb::platform
