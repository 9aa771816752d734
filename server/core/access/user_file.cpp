#include "server/core/access/user_file.h"

#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/text_lines.h"
#include "server/core/access/initial_password.h"
#include "server/core/access/password_hash.h"
#include "server/core/runtime/console_logger.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/file_mutexes.h"
#include "server/core/runtime/result_code.h"

namespace zb {

std::atomic<int> DefaultUserCreated{0};
std::atomic<int> PasswordPromptState{0};

namespace {

constexpr size_t kMaxLineLength = 2047;
constexpr unsigned kUserFileMode = 0600;
constexpr const char* kWindowsPrefix = "sys\\";
constexpr const char* kDefaultUserName = "RAID";
constexpr const char* kDefaultUserDescription = "Automatically created user for management";

// One line of the file as read: its text without the line end, and whether a line end followed.
struct Line {
  std::string text;
  bool ended = false;
};

enum class Load { kOk, kMissing, kError };

Load LoadLines(const std::string& path, std::vector<Line>* lines) {
  lines->clear();
  if (path.empty()) return Load::kError;
  std::string data;
  if (!zb::platform::ReadFile(path, data)) {
    return (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) ? Load::kMissing : Load::kError;
  }
  for (zb::platform::TextLine& l : zb::platform::SplitTextLines(data)) {
    Line line;
    line.text = std::move(l.text);
    // Only a CR before LF belongs to the line end: a last line without LF keeps its CR.
    if (l.crlf && !l.eol) line.text += '\r';
    line.ended = l.eol;
    lines->push_back(std::move(line));
  }
  return Load::kOk;
}

// A start-up problem of the user file, on the console (logins fail without saying why).
void ReportUserFile(const std::string& text) { ConsoleLogger().Log(kLogError, text.c_str()); }

bool StoreLines(const std::string& path, const std::vector<Line>& lines) {
  std::string data;
  for (const auto& l : lines) {
    data += l.text;
    data += "\r\n";
  }
  return zb::platform::WriteFileAtomic(path, data, kUserFileMode);
}

void CopyCut(char* dest, size_t size, const char* src, size_t len) {
  const size_t n = len < size - 1 ? len : size - 1;
  std::memcpy(dest, src, n);
  dest[n] = '\0';
}

uint32_t HexField(const std::string& field) {
  // A field of the stored user file, read as earlier versions wrote and read it (lenient on purpose).
  return static_cast<uint32_t>(std::strtoul(field.c_str(), nullptr, 16));
}

// The parse of ParseUserLine over one line text (line break as a trailing "\n" when it had one).
bool ParseText(const std::string& text, UserRecord* record, bool* isComment) {
  std::memset(record, 0, sizeof *record);
  *isComment = false;
  const size_t firstNonBlank = text.find_first_not_of(' ');
  if (firstNonBlank != std::string::npos && text[firstNonBlank] == '#') {
    *isComment = true;
    return false;
  }
  std::string body = text;
  if (!body.empty() && body.back() == '\n') body.pop_back();
  // A longer line (a long description written by hand) is read as its first 2,047 characters: the
  // user stays, with the description cut.
  if (body.size() > kMaxLineLength) return ParseText(body.substr(0, kMaxLineLength), record, isComment);
  if (!body.empty() && body.back() == '\r' && body.size() < text.size()) {
    // A CR LF line end reads as one line break, as a text-mode read gives it.
    return ParseText(body.substr(0, body.size() - 1) + "\n", record, isComment);
  }

  size_t colons[5];
  size_t found = 0;
  for (size_t i = 0; i < text.size() && found < 5; ++i) {
    if (text[i] == ':') colons[found++] = i;
  }
  if (found < 5) return false;

  CopyCut(record->name, sizeof record->name, text.data(), colons[0]);
  CopyCut(record->password, sizeof record->password, text.data() + colons[0] + 1,
          colons[1] - colons[0] - 1);
  record->rights = HexField(text.substr(colons[1] + 1, colons[2] - colons[1] - 1));
  record->rights2 = HexField(text.substr(colons[2] + 1, colons[3] - colons[2] - 1));
  record->flags = HexField(text.substr(colons[3] + 1, colons[4] - colons[3] - 1));
  if ((record->flags & kUserWindowsAccount) && strncasecmp(record->name, kWindowsPrefix, 4) == 0) {
    std::memmove(record->name, record->name + 4, std::strlen(record->name + 4) + 1);
  }
  const std::string rest = text.substr(colons[4] + 1);
  CopyCut(record->description, sizeof record->description, rest.data(), rest.size());
  return true;
}

// The line text with the line break that Windows text mode would have left on it.
std::string AsRead(const Line& line) { return line.ended ? line.text + "\n" : line.text; }

bool ParseLine(const Line& line, UserRecord* record, bool* isComment) {
  return ParseText(AsRead(line), record, isComment);
}

bool IsValidUser(const UserRecord& r) { return (r.flags & kUserLineValid) != 0; }
bool IsWindows(const UserRecord& r) { return (r.flags & kUserWindowsAccount) != 0; }

std::string NameOf(const UserRecord& r) { return std::string(r.name, strnlen(r.name, sizeof r.name)); }

// Index of the first valid line with that name and kind, or -1; *stored gets its record.
int FindLine(const std::vector<Line>& lines, const std::string& name, bool windows,
             UserRecord* stored) {
  for (size_t i = 0; i < lines.size(); ++i) {
    UserRecord r;
    bool comment;
    if (!ParseLine(lines[i], &r, &comment) || !IsValidUser(r)) continue;
    if (IsWindows(r) != windows || NameOf(r) != name) continue;
    if (stored != nullptr) *stored = r;
    return static_cast<int>(i);
  }
  return -1;
}

bool HasControlOr(const std::string& s, char extra) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F || c == static_cast<unsigned char>(extra)) return true;
  }
  return false;
}

// A name that reads back as itself: not empty, no ':' or control character, and not a comment.
bool IsStorableName(const std::string& name) {
  if (name.empty() || HasControlOr(name, ':')) return false;
  const size_t firstNonBlank = name.find_first_not_of(' ');
  return firstNonBlank != std::string::npos && name[firstNonBlank] != '#';
}

// The line of a record, or an empty text when the record would break the format.
std::string FormatLine(const UserRecord& r) {
  std::string name = NameOf(r).substr(0, 63);
  if (!IsStorableName(name)) return std::string();
  if (IsWindows(r)) name = (kWindowsPrefix + name).substr(0, 63);
  const std::string password =
      std::string(r.password, strnlen(r.password, sizeof r.password)).substr(0, 63);
  if (HasControlOr(password, ':')) return std::string();
  std::string description =
      std::string(r.description, strnlen(r.description, sizeof r.description)).substr(0, 127);
  const size_t lineBreak = description.find_first_of("\r\n");
  if (lineBreak != std::string::npos) description.resize(lineBreak);
  char words[40];
  std::snprintf(words, sizeof words, ":%x:%x:%x:", r.rights, r.rights2, r.flags | kUserLineValid);
  return name + ":" + password + words + description;
}

// Replaces the flags field of a user line with the flags with bit 0 set or cleared.
void SetLineValidity(Line* line, const UserRecord& parsed, bool valid) {
  size_t colons[5];
  size_t found = 0;
  for (size_t i = 0; i < line->text.size() && found < 5; ++i) {
    if (line->text[i] == ':') colons[found++] = i;
  }
  if (found < 5) return;
  const uint32_t flags = valid ? (parsed.flags | kUserLineValid) : (parsed.flags & ~kUserLineValid);
  char field[16];
  std::snprintf(field, sizeof field, "%x", flags);
  line->text.replace(colons[3] + 1, colons[4] - colons[3] - 1, field);
}

// True when both NUL-terminated texts are equal; the time taken does not depend on where they
// first differ.
bool SameText(const char* a, const char* b) {
  const size_t la = std::strlen(a);
  const size_t lb = std::strlen(b);
  unsigned char diff = la == lb ? 0 : 1;
  const size_t n = la < lb ? la : lb;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool ParseUserLine(char* line, UserRecord* record, bool* isComment) {
  if (line == nullptr || record == nullptr || isComment == nullptr) return false;
  return ParseText(std::string(line), record, isComment);
}

int FindUserByIndex(UserRecord* record, int index) {
  if (record == nullptr) return -1;
  FileMutexGuard guard(kUserFileMutex);
  std::vector<Line> lines;
  if (LoadLines(UserFilePath(), &lines) != Load::kOk) return -1;
  int seen = 0;
  for (const auto& line : lines) {
    UserRecord r;
    bool comment;
    if (!ParseLine(line, &r, &comment) || !IsValidUser(r)) continue;
    if (seen++ == index) {
      *record = r;
      return 0;
    }
  }
  return AsResult(ResultCode::NoSuchRecord);
}

bool FindUserByName(UserRecord* record, UserRecord* found, bool windowsAccount) {
  if (record == nullptr || found == nullptr) return false;
  FileMutexGuard guard(kUserFileMutex);
  std::vector<Line> lines;
  if (LoadLines(UserFilePath(), &lines) != Load::kOk) return false;
  return FindLine(lines, NameOf(*record), windowsAccount, found) >= 0;
}

bool MatchUserHash(UserRecord* record, const char* hash, bool windowsAccount) {
  if (record == nullptr || hash == nullptr) return false;
  UserRecord stored;
  if (!FindUserByName(record, &stored, windowsAccount)) return false;
  return SameText(stored.password, hash);
}

int CheckUserPassword(UserRecord* record) {
  if (record == nullptr || record->name[0] == '\0') return AsResult(ResultCode::NotFound);
  FileMutexGuard guard(kUserFileMutex);
  UserRecord found;
  if (!FindUserByName(record, &found, false)) return AsResult(ResultCode::NotFound);
  record->rights = found.rights;
  record->rights2 = found.rights2;
  record->flags = found.flags;
  HashPassword(record->password);
  // The stored line may have changed between the two reads; the match reads it again.
  return MatchUserHash(record, record->password, false) ? 0 : AsResult(ResultCode::NotFound);
}

bool WindowsAccountExists(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size < 1024) size = 16384;
  for (int attempt = 0; attempt < 4; ++attempt, size *= 4) {
    std::vector<char> buffer(static_cast<size_t>(size));
    struct passwd pw;
    struct passwd* result = nullptr;
    const int rc = ::getpwnam_r(name, &pw, buffer.data(), buffer.size(), &result);
    if (rc == ERANGE) continue;
    return rc == 0 && result != nullptr;
  }
  return false;
}

bool InvalidateUserLine(UserRecord* record, bool valid, bool windowsAccount) {
  if (record == nullptr) return false;
  FileMutexGuard guard(kUserFileMutex);
  if (!guard.Owned()) return false;
  const std::string path = UserFilePath();
  std::vector<Line> lines;
  if (LoadLines(path, &lines) != Load::kOk) return false;
  UserRecord stored;
  const int at = FindLine(lines, NameOf(*record), windowsAccount, &stored);
  if (at < 0) return false;
  SetLineValidity(&lines[static_cast<size_t>(at)], stored, valid);
  return StoreLines(path, lines);
}

bool AppendUserRecord(UserRecord* record) {
  if (record == nullptr) return false;
  const std::string text = FormatLine(*record);
  if (text.empty()) return false;
  FileMutexGuard guard(kUserFileMutex);
  if (!guard.Owned()) return false;
  const std::string path = UserFilePath();
  std::vector<Line> lines;
  if (LoadLines(path, &lines) == Load::kError) return false;
  lines.push_back({text, true});
  return StoreLines(path, lines);
}

int UpdateUserFile(UserRecord* record, int op) {
  if (record == nullptr) return -1;
  op &= 0xFF;
  if (op > kUserOpDelete) return -1;
  const bool windows = IsWindows(*record);
  const std::string name = NameOf(*record);
  if (!IsStorableName(name)) {
    // Such a name can be in no line: a change finds no user, an add or delete is refused.
    const bool change = op == kUserOpChangePassword || op == kUserOpChangeRights;
    return change ? AsResult(ResultCode::NotFound) : -1;
  }

  FileMutexGuard guard(kUserFileMutex);
  if (!guard.Owned()) return -1;
  const std::string path = UserFilePath();
  std::vector<Line> lines;
  const Load load = LoadLines(path, &lines);
  if (load == Load::kError) return -1;

  UserRecord stored;
  const int at = FindLine(lines, name, windows, &stored);
  switch (op) {
    case kUserOpAdd: {
      if (windows && !WindowsAccountExists(name.c_str())) return AsResult(ResultCode::NotFound);
      if (at >= 0) return AsResult(ResultCode::AlreadyExists);
      const std::string text = FormatLine(*record);
      if (text.empty()) return -1;
      lines.push_back({text, true});
      return StoreLines(path, lines) ? 0 : -1;
    }
    case kUserOpChangePassword:
    case kUserOpChangeRights: {
      if (at < 0) return AsResult(ResultCode::NotFound);
      UserRecord changed = stored;
      if (op == kUserOpChangePassword) {
        std::memcpy(changed.password, record->password, sizeof changed.password);
        changed.password[sizeof changed.password - 1] = '\0';
      } else {
        changed.rights = record->rights;
        changed.rights2 = record->rights2;
      }
      const std::string text = FormatLine(changed);
      if (text.empty()) return -1;
      // The old line is marked invalid and the new one appended in one rewrite: either both
      // happen or neither.
      SetLineValidity(&lines[static_cast<size_t>(at)], stored, false);
      lines.push_back({text, true});
      if (!StoreLines(path, lines)) return -1;
      if (op == kUserOpChangePassword) ::unlink(PromptFilePath().c_str());
      return 0;
    }
    case kUserOpDelete:
    default: {
      if (at < 0) return -1;
      SetLineValidity(&lines[static_cast<size_t>(at)], stored, false);
      return StoreLines(path, lines) ? 0 : -1;
    }
  }
}

void InitUserFile() {
  DefaultUserCreated = 0;
  PasswordPromptState = 0;
  // The data folder is not known yet (the driver is missing): no default user is made in the
  // stand-in folder; the re-open that finds the driver builds the user file.
  if (DataPathsProvisional()) return;
  FileMutexGuard guard(kUserFileMutex);
  if (!guard.Owned()) {
    ReportUserFile("The user file's mutex cannot be taken: the user file is not checked at start");
    return;
  }
  const std::string path = UserFilePath();
  const std::string marker = PromptFilePath();
  std::vector<Line> lines;
  const Load load = LoadLines(path, &lines);
  if (load == Load::kError) {
    ReportUserFile("The user file \"" + path + "\" cannot be read (" + std::strerror(errno) + "): no user can log in");
    return;
  }

  std::vector<Line> kept;
  int validUsers = 0;
  if (load == Load::kOk) {
    for (const auto& line : lines) {
      UserRecord r;
      bool comment = false;
      const bool user = ParseLine(line, &r, &comment);
      if (comment) {
        kept.push_back(line);
      } else if (user && IsValidUser(r)) {
        kept.push_back(line);
        ++validUsers;
      }
    }
    if (!StoreLines(path, kept)) {
      ReportUserFile("The user file \"" + path + "\" cannot be written (" + std::strerror(errno) + ")");
      return;
    }
    if (FileExists(marker)) PasswordPromptState = 1;
  }
  if (validUsers > 0) return;

  char password[64] = {};
  LoadInitialPassword(password);
  HashPassword(password);
  char words[32];
  std::snprintf(words, sizeof words, ":%x:%x:%c:", 0xffffffffu, 0xffffffffu, '1');
  kept.push_back({std::string(kDefaultUserName) + ":" + password + words + kDefaultUserDescription,
                  true});
  if (!StoreLines(path, kept)) {
    // A data folder that cannot be written (read-only, missing) leaves no user at all.
    ReportUserFile("The user file \"" + path + "\" cannot be made (" + std::strerror(errno) +
                   "): no user can log in until the data folder can be written");
    return;
  }
  DefaultUserCreated = 1;
  PasswordPromptState = 1;
  if (!zb::platform::WriteFileAtomic(marker, std::string(), kUserFileMode)) {
    ReportUserFile("The file \"" + marker + "\" cannot be made (" + std::strerror(errno) + ")");
  }
}

int ReadUserByIndex(void* /*context*/, UserRecord* record, int index) {
  return FindUserByIndex(record, index);
}

int ModifyUserFile(void* /*context*/, UserRecord* record, int op) {
  return UpdateUserFile(record, op);
}

int ReadFirstUser(void* /*context*/, UserRecord* record) { return FindUserByIndex(record, 0); }

}  // namespace zb
