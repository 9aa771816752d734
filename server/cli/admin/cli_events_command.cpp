/*
 * Runs the console's "events" command: it lists the log a page at a time, clears it, or saves it
 * to a new file in the export folder. CliEvents picks the action from the words, and listing and
 * saving both walk the log through VisitEventLogLines, whose callback returns false to stop. A
 * save reports success only after the data is synced and the file closed; otherwise the partial
 * file is deleted.
 */
#include "server/cli/admin/cli_events_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include "server/cli/admin/cli_log_lines.h"
#include "server/cli/core/cli_help.h"
#include "server/cli/core/cli_words.h"
#include "server/core/access/user_record.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/field_number.h"
#include "server/events/log/event_log.h"
#include "server/events/log/event_log_file.h"
#include "server/events/log/event_log_path.h"

namespace zb {

namespace {

constexpr size_t kMaxExportName = 200;

// write may take only part of the data, so the loop goes on from what is done. A call interrupted
// by a signal is repeated; a result of 0 counts as failure, which avoids an endless loop.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool PlainExportName(const char* name) {
  const size_t length = std::strlen(name);
  // Refusing a leading dot also rules out "." and "..".
  if (length == 0 || length > kMaxExportName || name[0] == '.') return false;
  for (size_t i = 0; i < length; ++i) {
    // As a signed char, bytes from 0x80 up would be negative and fail the control character test;
    // unsigned, UTF-8 names pass.
    const unsigned char ch = static_cast<unsigned char>(name[i]);
    if (ch == '/' || ch == '\\' || ch < 0x20 || ch == 0x7F) return false;
  }
  return true;
}

// Opens (making it when missing) the export folder: a real folder, never a link. -1 on failure.
int OpenExportFolder() {
  const std::string folder = CliEventExportFolder();
  if (folder.empty()) return -1;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  // mkdir also reports EEXIST for a file or a link of that name; these flags make open refuse
  // both.
  return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Every event of the log, newest first, in the printed form with CR LF line ends.
bool WriteEvents(int fd) {
  std::string path;
  if (!CurrentEventLogPath(&path)) return true;  // no log: an empty file
  std::string chunk;
  bool ok = true;
  // Lines are counted from 0 here and printed from 1.
  VisitEventLogLines(path, [&](int n, std::string_view line) {
    for (char ch : FormatCliEventLine(n + 1, line)) {
      if (ch == '\n') chunk.push_back('\r');
      chunk.push_back(ch);
    }
    // Text is gathered to about 64 KiB per write. A failed write sets ok to false, which ends the
    // walk; the remainder is written after it.
    if (chunk.size() >= 65536) {
      ok = WriteAll(fd, chunk);
      chunk.clear();
    }
    return ok;
  });
  return ok && WriteAll(fd, chunk);
}

int32_t SaveEvents(CliContext* c) {
  if ((c->rights & ClearEventRight) == 0) {
    c->output->Error("Insufficient privilege!");
    return -1;
  }
  // The caller has checked that argc is above 2.
  const char* name = c->argv[2];
  if (!PlainExportName(name)) {
    c->output->Error("can't save the log file: give a plain file name (no '/', not beginning with '.').");
    return -1;
  }
  const int folder = OpenExportFolder();
  if (folder < 0) {
    c->output->Error("can't save the log file");
    return -1;
  }
  // Opening relative to the folder's descriptor keeps the file in the folder just checked, even if
  // its path is renamed meanwhile. O_EXCL refuses an existing name, so no earlier export is
  // overwritten.
  const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // close may change errno, so it is kept first.
    const int err = errno;
    ::close(folder);
    c->output->Error(err == EEXIST ? "can't save the log file: a file of that name exists already."
                                   : "can't save the log file");
    return -1;
  }
  const bool written = WriteEvents(fd) && ::fsync(fd) == 0;
  // Closed in a statement of its own, so the descriptor is released even when writing failed.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlinkat(folder, name, 0);
    ::close(folder);
    c->output->Error("can't save the log file");
    return -1;
  }
  ::close(folder);
  const std::string full = CliEventExportFolder() + "/" + name;
  c->output->AppendF("The event log %s has been saved.\n", full.c_str());
  return 0;
}

}  // namespace

std::string CliEventExportFolder() {
  const std::string data = DataFolder();
  return data.empty() ? std::string() : data + "/eventexports";
}

void ListCliEvents(CliOutput* output, int page) {
  // The upper limit keeps first + kCliEventsPerPage and the next page's number within int.
  if (page < 0 || page > INT_MAX / kCliEventsPerPage - 2) return;
  std::string path;
  if (!CurrentEventLogPath(&path)) return;
  const int first = page * kCliEventsPerPage;
  VisitEventLogLines(path, [&](int n, std::string_view line) {
    if (n < first) return true;
    if (n == first + kCliEventsPerPage) {
      output->AppendF("(More)type: events page=%d\n", page + 1);
      return false;
    }
    output->Append(FormatCliEventLine(n + 1, line));
    return true;
  });
}

int32_t CliEvents(CliContext* c) {
  if (c->argc == 1) {
    ListCliEvents(c->output, 0);
    return 0;
  }
  const char* word = c->argv[1];
  // Only "save" takes a word after it: "events clear all" clears nothing.
  const bool extra = (std::strcmp(word, "clear") == 0 || std::strncmp(word, "page", 4) == 0) && c->argc > 2;
  if (!extra && std::strncmp(word, "page", 4) == 0) {
    // "page=1x" or "page=" names no page: it never reads as page 1 or 0.
    const char* equals = std::strchr(word, '=');
    int page = 0;
    std::string refusal;
    // A bare "page" has no '=' and shows page 0. The range given here matches the one
    // ListCliEvents accepts, so a page it would silently ignore is refused with a message.
    if (equals != nullptr &&
        !ReadFieldNumber("page", equals + 1, 0, INT_MAX / kCliEventsPerPage - 2, &page, &refusal)) {
      c->output->Error(refusal.c_str());
      return -1;
    }
    ListCliEvents(c->output, page);
    return 0;
  }
  if (!extra && std::strcmp(word, "clear") == 0) {
    if (DeleteEventLog(0) != 0) {
      c->output->Error("can't clear the event log.");
      return -1;
    }
    c->output->Append("The event log has been clear!\n");
    return 0;
  }
  // "save" without a name falls through to the error below.
  if (std::strcmp(word, "save") == 0 && c->argc > 2) return SaveEvents(c);
  // A refused line says so in an ERROR line (which the console client counts as a failure), then
  // shows the help.
  c->output->WriteOver("");
  if (extra) {
    CliUnknownWord(c, "word", c->argv[2], "events", "events [page=N|clear|save file_name]");
  } else if (std::strcmp(word, "save") == 0) {
    c->output->Error("Param (file_name) is need!");
  } else {
    CliUnknownWord(c, "subcommand", word, "events");
  }
  if (const char* help = GetCliHelpText("events")) c->output->Append(help);
  return -1;
}

}  // namespace zb
