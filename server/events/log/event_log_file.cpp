#include "server/events/log/event_log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "server/core/runtime/console_logger.h"
#include "server/core/runtime/file_mutexes.h"
#include "server/events/log/event_line.h"

namespace zb {

namespace {

constexpr std::size_t kScanChunk = 65536;  // the backward scan's block
constexpr std::size_t kTrimChunk = 8192;   // the trim's forward search
// The mode of the log: a data file of the server, its user's alone.
constexpr mode_t kDataFileMode = 0600;

// Prints one console line; control characters of the text (it may hold an event) become blanks.
void Report(int level, const std::string& text) {
  std::string clean = text;
  for (char& c : clean) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  ConsoleLogger().Print(level, clean.c_str());
}

std::string ErrorText(int err) { return std::strerror(err); }

// Reads exactly `len` bytes at `offset`. False on an error or an early end of file.
bool PreadFull(int fd, char* buf, std::size_t len, off_t offset) {
  while (len > 0) {
    const ssize_t got = ::pread(fd, buf, len, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buf += got;
    len -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

bool WriteFull(int fd, const char* buf, std::size_t len) {
  while (len > 0) {
    const ssize_t put = ::write(fd, buf, len);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = EIO;
      return false;
    }
    buf += put;
    len -= static_cast<std::size_t>(put);
  }
  return true;
}

// One event line met by the backward scan: its bytes without the line end and where it starts.
using LineVisitor = std::function<bool(int n, std::string_view line, off_t start)>;

// The backward scan that every reader of the log shares: reads the file of `size` bytes from its end
// in blocks and calls visit for each complete line that is not empty (CR of the line end removed),
// numbering them from 0 for the newest, until visit returns false. The number of lines visited, or -1
// when a read fails.
int ScanLinesBackward(int fd, off_t size, const LineVisitor& visit) {
  std::vector<char> block(kScanChunk);
  // The bytes of the line being put together that lie after the current block (its start is not
  // found yet); before the file's last LF is found, nothing is kept (a torn tail is no line).
  std::string carry;
  bool lastEndFound = false;
  int visited = 0;
  bool more = true;
  const auto emit = [&](std::string_view line, off_t start) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // An empty line, or one of blanks only (spaces, tabs, CRs, ...), is no event.
    if (line.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) return;
    more = visit(visited++, line, start);
  };
  off_t pos = size;
  while (pos > 0 && more) {
    const std::size_t take = static_cast<std::size_t>(std::min<off_t>(pos, static_cast<off_t>(kScanChunk)));
    pos -= static_cast<off_t>(take);
    if (!PreadFull(fd, block.data(), take, pos)) return -1;
    std::size_t end = take;  // block bytes [0, end) belong to lines not yet emitted
    while (more) {
      const void* found = end > 0 ? ::memrchr(block.data(), '\n', end) : nullptr;
      if (found == nullptr) break;
      const std::size_t lf = static_cast<std::size_t>(static_cast<const char*>(found) - block.data());
      if (lastEndFound) {
        const std::string_view piece(block.data() + lf + 1, end - lf - 1);
        if (carry.empty()) {
          emit(piece, pos + static_cast<off_t>(lf) + 1);
        } else {
          carry.insert(0, piece);
          emit(carry, pos + static_cast<off_t>(lf) + 1);
          carry.clear();
        }
      }
      lastEndFound = true;
      end = lf;
    }
    if (lastEndFound && more) carry.insert(0, block.data(), end);
  }
  if (lastEndFound && more) emit(carry, 0);  // the first line of the file
  return visited;
}

// Finds line n (0 = newest): the line starts at *start, and *head gets its first `headBytes` bytes
// (fewer when the line is shorter). False when the file has fewer than n + 1 lines or cannot be read.
bool FindLine(int fd, off_t size, int n, off_t* start, std::string* head, std::size_t headBytes) {
  if (n < 0) return false;
  bool found = false;
  ScanLinesBackward(fd, size, [&](int at, std::string_view line, off_t lineStart) {
    if (at < n) return true;
    *start = lineStart;
    head->assign(line.substr(0, headBytes));
    found = true;
    return false;
  });
  return found;
}

// The offset of the first byte that a trim keeps, or -1 when the file has no line end at all.
off_t FindTrimCut(int fd, off_t size) {
  char buf[kTrimChunk];
  // The first line end at or after the offset, in the window first and then further on.
  for (off_t pos = kEventLogTrimOffset; pos < size;) {
    const std::size_t len = static_cast<std::size_t>(std::min<off_t>(size - pos, static_cast<off_t>(kTrimChunk)));
    if (!PreadFull(fd, buf, len, pos)) return -1;
    if (const void* nl = std::memchr(buf, '\n', len)) return pos + (static_cast<const char*>(nl) - buf) + 1;
    pos += static_cast<off_t>(len);
  }
  // None after it (one very long last line): the last line end before it.
  for (off_t pos = std::min(kEventLogTrimOffset, size); pos > 0;) {
    const std::size_t len = static_cast<std::size_t>(std::min<off_t>(pos, static_cast<off_t>(kTrimChunk)));
    pos -= static_cast<off_t>(len);
    if (!PreadFull(fd, buf, len, pos)) return -1;
    for (std::size_t i = len; i-- > 0;) {
      if (buf[i] == '\n') return pos + static_cast<off_t>(i) + 1;
    }
  }
  return -1;
}

// The text of a line for a record: the columns parsed, the text cut to `capacity` characters.
bool ReadFields(const EventLogFile& log, int n, std::size_t capacity, std::string* line, EventLineFields* fields) {
  if (log.ReadLine(n, capacity + kEventLineHeadRoom, line) != 0) return false;
  ParseEventLine(*line, fields);  // a malformed line reads back with what it holds
  if (fields->text.size() > capacity) fields->text = fields->text.substr(0, capacity);
  return true;
}

}  // namespace

int EventLogFile::AppendLine(std::string_view line) {
  std::string data;
  data.reserve(line.size() + 4);
  FileMutexGuard guard(kEventFileMutex);
  if (!guard.Owned()) {
    Report(kLogWarning, "The event-file mutex cannot be taken; the event is written without it: " + path_);
  }
  // The log is one of the server's data files: readable by the server's user alone (0600), also
  // when an earlier version made it for everyone to read.
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, kDataFileMode);
  if (fd < 0) {
    Report(kLogError, "Event not logged, " + path_ + ": " + ErrorText(errno) + ": " + std::string(line));
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    Report(kLogError, "Event not logged, " + path_ + ": " + ErrorText(err) + ": " + std::string(line));
    return -1;
  }
  if ((st.st_mode & 0777) != kDataFileMode) (void)::fchmod(fd, kDataFileMode);
  const off_t before = st.st_size;
  // A torn last line (a writer died or the disk filled mid-line) is closed first, so the new event
  // starts a line of its own.
  if (before > 0) {
    char last = '\n';
    if (PreadFull(fd, &last, 1, before - 1) && last != '\n') data.append(last == '\r' ? "\n" : kEventLineEnd);
  }
  data.append(line);
  data.append(kEventLineEnd);
  if (!WriteFull(fd, data.data(), data.size())) {
    const int err = errno;
    if (::ftruncate(fd, before) != 0) {
      // The next append closes the torn line.
    }
    ::close(fd);
    Report(kLogError, "Event not logged, " + path_ + ": " + ErrorText(err) + ": " + std::string(line));
    return -1;
  }
  ::close(fd);
  if (before > kEventLogTrimLimit && guard.Owned()) Trim();
  return 0;
}

int EventLogFile::ReadLine(int n, std::size_t max_bytes, std::string* out) const {
  if (out == nullptr || n < 0) return -1;
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  off_t start = 0;
  std::string line;
  const bool found = ::fstat(fd, &st) == 0 && FindLine(fd, st.st_size, n, &start, &line, max_bytes);
  ::close(fd);
  if (!found) return -1;
  out->swap(line);
  return 0;
}

void StampEventTime(EventRecord* record) {
  const uint8_t driverType = DriverEventType(*record);
  if (driverType != 29 && driverType != 30) GetPackedLocalTime(&record->time);
}

int EventLogFile::AppendEvent(EventRecord* record) {
  if (record == nullptr) return -1;
  StampEventTime(record);
  const std::string_view text(record->text, strnlen(record->text, kEventTextSize - 1));
  return AppendLine(FormatEventLine(record->type, record->controller, record->time, text));
}

int EventLogFile::AppendNotification(NotificationRecord* record) {
  if (record == nullptr) return -1;
  GetPackedLocalTime(&record->time);
  const std::string_view text(record->text, strnlen(record->text, kNotificationTextSize));
  return AppendLine(FormatEventLine(record->type, record->controller, record->time, text));
}

void EventFromLine(std::string_view line, EventRecord* out) {
  EventLineFields fields;
  ParseEventLine(line, &fields);  // a malformed line reads back with what it holds
  out->type = fields.type;
  out->flags = static_cast<uint8_t>(fields.mailed);
  out->controller = fields.controller;
  out->time = fields.time;
  std::memset(out->text, 0, sizeof out->text);
  fields.text.substr(0, kEventTextSize - 1).copy(out->text, kEventTextSize - 1);
}

int EventLogFile::ReadEvent(EventRecord* out, int n) const {
  if (out == nullptr) return -1;
  std::string line;
  if (ReadLine(n, kEventTextSize - 1 + kEventLineHeadRoom, &line) != 0) return -1;
  EventFromLine(line, out);
  return 0;
}

int EventLogFile::ReadNotification(NotificationRecord* out, int n) const {
  if (out == nullptr) return -1;
  std::string line;
  EventLineFields fields;
  if (!ReadFields(*this, n, kNotificationTextSize, &line, &fields)) return -1;
  out->type = fields.type;
  out->flags = static_cast<uint8_t>(fields.mailed);
  out->controller = fields.controller;
  out->time = fields.time;
  out->length = static_cast<uint32_t>(fields.text.size());
  std::memset(out->text, 0, sizeof out->text);
  fields.text.copy(out->text, kNotificationTextSize);
  out->terminator = 0;
  return 0;
}

int EventLogFile::MarkMailed(int n, char mark) {
  const unsigned char m = static_cast<unsigned char>(mark);
  if (n < 0 || m < 0x20 || m >= 'A') return -1;  // a letter would make an older line look current
  FileMutexGuard guard(kEventFileMutex);
  if (!guard.Owned()) {
    Report(kLogWarning, "The event-file mutex cannot be taken; the event is marked without it: " + path_);
  }
  const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) Report(kLogError, "Cannot mark an event as mailed in " + path_ + ": " + ErrorText(errno));
    return -1;
  }
  int result = -1;
  struct stat st;
  off_t start = 0;
  std::string head;
  if (::fstat(fd, &st) == 0 && FindLine(fd, st.st_size, n, &start, &head, 4)) {
    const std::size_t column = MailedColumnOffset(head);
    // Only a one-character column followed by its TAB is the mailed column.
    if (column + 1 < head.size() && head[column + 1] == '\t') {
      if (::pwrite(fd, &mark, 1, start + static_cast<off_t>(column)) == 1) {
        result = 0;
      } else {
        Report(kLogError, "Cannot mark an event as mailed in " + path_ + ": " + ErrorText(errno));
      }
    }
  }
  ::close(fd);
  return result;
}

int EventLogFile::CountLines() const {
  return VisitEventLogLines(path_, [](int, std::string_view) { return true; });
}

int VisitEventLogLines(const std::string& path, const std::function<bool(int n, std::string_view line)>& visit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  int result = -1;
  if (::fstat(fd, &st) == 0) {
    result = ScanLinesBackward(fd, st.st_size, [&](int n, std::string_view line, off_t) { return visit(n, line); });
  }
  ::close(fd);
  return result;
}

int EventLogFile::Trim() {
  FileMutexGuard guard(kEventFileMutex);
  if (!guard.Owned()) {
    Report(kLogError, "The event-file mutex cannot be taken; the event log is not trimmed: " + path_);
    return -1;
  }
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    Report(kLogError, "Cannot trim the event log " + path_ + ": " + ErrorText(errno));
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    Report(kLogError, "Cannot trim the event log " + path_ + ": " + ErrorText(err));
    return -1;
  }
  if (st.st_size <= kEventLogTrimLimit) {
    ::close(fd);
    return 0;
  }
  const off_t cut = FindTrimCut(fd, st.st_size);
  if (cut < 0) {
    ::close(fd);
    return 0;
  }
  std::string kept(static_cast<std::size_t>(st.st_size - cut), '\0');
  const bool readOk = kept.empty() || PreadFull(fd, kept.data(), kept.size(), cut);
  const int readErr = errno;
  ::close(fd);
  if (!readOk) {
    Report(kLogError, "Cannot trim the event log " + path_ + ": " + ErrorText(readErr));
    return -1;
  }
  if (!zb::platform::WriteFileAtomic(path_, kept, kDataFileMode)) {
    Report(kLogError, "Cannot trim the event log " + path_ + ": " + ErrorText(errno));
    return -1;
  }
  return 1;
}

int EventLogFile::Remove() {
  FileMutexGuard guard(kEventFileMutex);
  if (::unlink(path_.c_str()) == 0 || errno == ENOENT) return 0;
  Report(kLogError, "Cannot remove the event log " + path_ + ": " + ErrorText(errno));
  return -1;
}

}  // namespace zb
