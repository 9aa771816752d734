#include "server/pages/events/event_log_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "server/events/log/event_line.h"
#include "server/events/log/event_log_path.h"

namespace {

constexpr off_t kBlock = 64 * 1024;

bool PreadAll(int fd, char* data, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t got = ::pread(fd, data, size, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<size_t>(got);
    offset += got;
  }
  return true;
}

std::string_view WithoutCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

int VisitLogLinesNewestFirst(const std::string& path, const std::function<bool(int, std::string_view)>& visit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return -1;
  }
  off_t pos = st.st_size;
  // `rest` holds the bytes from `pos` up to (not including) the line end of the line being put
  // together; before the file's last line end has been found it holds nothing worth keeping.
  std::string rest;
  bool lastEndFound = false;
  int count = 0;
  std::vector<char> block;
  while (pos > 0) {
    const off_t take = pos < kBlock ? pos : kBlock;
    pos -= take;
    block.resize(static_cast<size_t>(take));
    if (!PreadAll(fd, block.data(), block.size(), pos)) {
      ::close(fd);
      return -1;
    }
    rest.insert(0, block.data(), block.size());
    if (!lastEndFound) {
      const size_t end = rest.rfind('\n');
      if (end == std::string::npos) {
        rest.clear();  // a torn last line: no event
        continue;
      }
      rest.resize(end);
      lastEndFound = true;
    }
    size_t lf;
    while ((lf = rest.rfind('\n')) != std::string::npos) {
      const bool more = visit(count++, WithoutCr(std::string_view(rest).substr(lf + 1)));
      if (!more) {
        ::close(fd);
        return count;
      }
      rest.resize(lf);
    }
  }
  ::close(fd);
  if (lastEndFound) visit(count++, WithoutCr(rest));
  return count;
}

int VisitEventsNewestFirst(std::size_t textCapacity, const std::function<bool(int, const ListedEvent&)>& visit,
                           int skip) {
  std::string path;
  if (!CurrentEventLogPath(&path)) return -1;
  ListedEvent event;
  return VisitLogLinesNewestFirst(path, [&](int n, std::string_view line) {
    if (n < skip) return true;
    EventLineFields fields;
    ParseEventLine(line, &fields);  // a malformed line is listed with what it holds
    event.type = fields.type;
    event.time = fields.time;
    event.driverType = 0;
    std::string_view text = fields.text;
    if (text.size() > textCapacity) text = text.substr(0, textCapacity);
    event.text.assign(text.data(), text.size());
    // The record's text ends at its first NUL, as a record read back does.
    const size_t nul = event.text.find('\0');
    if (nul != std::string::npos) event.text.resize(nul);
    return visit(n, event);
  });
}
