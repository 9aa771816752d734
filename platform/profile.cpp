// Profile files: reading and rewriting sections of key=value lines.
#include "platform/profile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/text_lines.h"

namespace zb::platform {
namespace {

// The files may hold secrets: only the owner writes, and nobody outside the owner's group reads.
constexpr unsigned kNewFileMode = 0600;
constexpr unsigned kUnsafeModeBits = 0037;  // group write and execute, everything of others

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool HasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

// One line of the file as it stands, with its own line end.
using Line = TextLine;

enum class Kind { kOther, kSection, kKey };

struct Parsed {
  Kind kind = Kind::kOther;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed
};

// A value written in one pair of matching quotes reads as what is between them.
std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

Parsed Classify(const std::string& text) {
  Parsed p;
  std::string_view t = text;
  // A UTF-8 byte-order mark (an editor's, at the start of the file) is no part of the line.
  if (t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);
  t = Trim(t);
  if (t.empty() || t[0] == ';') return p;
  if (t[0] == '[') {
    size_t close = t.find(']');
    p.kind = Kind::kSection;
    p.name = Trim(t.substr(1, close == t.npos ? t.npos : close - 1));
    return p;
  }
  size_t eq = t.find('=');
  if (eq == t.npos) return p;
  p.kind = Kind::kKey;
  p.name = Trim(t.substr(0, eq));
  p.value = Unquote(Trim(t.substr(eq + 1)));
  return p;
}

// New lines take the style of the file's first line end; a file without one gets LF.
bool FileUsesCrlf(const std::vector<Line>& lines) {
  for (const Line& l : lines)
    if (l.eol || l.crlf) return l.crlf;
  return false;
}

// Index of the first section header named `section`, or -1.
long FindSection(const std::vector<Line>& lines, std::string_view section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    Parsed p = Classify(lines[i].text);
    if (p.kind == Kind::kSection && SameName(p.name, section)) return static_cast<long>(i);
  }
  return -1;
}

// One past the last line of the section whose header is at `hdr`.
size_t SectionEnd(const std::vector<Line>& lines, size_t hdr) {
  size_t i = hdr + 1;
  while (i < lines.size() && Classify(lines[i].text).kind != Kind::kSection) ++i;
  return i;
}

long FindKey(const std::vector<Line>& lines, size_t hdr, std::string_view key) {
  size_t end = SectionEnd(lines, hdr);
  for (size_t i = hdr + 1; i < end; ++i) {
    Parsed p = Classify(lines[i].text);
    if (p.kind == Kind::kKey && SameName(p.name, key)) return static_cast<long>(i);
  }
  return -1;
}

// The value of section/key in the file, or nothing when the file, section or key is missing.
std::optional<std::string> Lookup(std::string_view section, std::string_view key, const std::string& file) {
  std::string data;
  if (!ReadFile(file, data)) return std::nullopt;
  std::vector<Line> lines = SplitTextLines(data);
  long hdr = FindSection(lines, Trim(section));
  if (hdr < 0) return std::nullopt;
  long k = FindKey(lines, static_cast<size_t>(hdr), Trim(key));
  if (k < 0) return std::nullopt;
  return std::string(Classify(lines[static_cast<size_t>(k)].text).value);
}

std::vector<std::string> SectionNames(const std::string& file) {
  std::vector<std::string> names;
  std::string data;
  if (!ReadFile(file, data)) return names;
  for (const Line& l : SplitTextLines(data)) {
    Parsed p = Classify(l.text);
    if (p.kind != Kind::kSection) continue;
    bool seen = false;
    for (const std::string& n : names) seen = seen || SameName(n, p.name);
    if (!seen) names.emplace_back(p.name);
  }
  return names;
}

// Copies text into a caller's buffer of `size` characters, cut to fit with a NUL.
int CopyOut(std::string_view text, char* out, int size) {
  size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<int>(n);
}

// The names as a list of NUL-terminated texts closed by one more NUL. When the buffer is too small
// the list is cut, still closed by two NULs, and size-2 is returned.
int CopyList(const std::vector<std::string>& names, char* out, int size) {
  std::string list;
  for (const std::string& n : names) {
    list += n;
    list += '\0';
  }
  if (list.empty()) {
    out[0] = '\0';
    if (size > 1) out[1] = '\0';
    return 0;
  }
  if (list.size() + 1 <= static_cast<size_t>(size)) {
    memcpy(out, list.data(), list.size());
    out[list.size()] = '\0';
    return static_cast<int>(list.size());
  }
  if (size < 2) {
    out[0] = '\0';
    return 0;
  }
  memcpy(out, list.data(), static_cast<size_t>(size - 2));
  out[size - 2] = '\0';
  out[size - 1] = '\0';
  return size - 2;
}

// A section name that can be written as a header line.
bool ValidSectionName(std::string_view s) {
  std::string_view t = Trim(s);
  return !t.empty() && !HasLineBreakOrNul(s) && t.find(']') == t.npos;
}

// A key name that reads back as the same key of a key=value line.
bool ValidKeyName(std::string_view s) {
  std::string_view t = Trim(s);
  return !t.empty() && !HasLineBreakOrNul(s) && t.find('=') == t.npos && t[0] != '[' && t[0] != ';';
}

// Holds an exclusive flock on "<file>.lock" for the lifetime of the object.
class FileLock {
 public:
  explicit FileLock(const std::string& file) {
    fd_ = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);  // closing drops the lock
  }
  bool Held() const { return fd_ >= 0; }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

// The write itself: key == nullptr deletes the section, value == nullptr deletes the key.
bool Modify(std::string_view section, const std::string_view* key, const std::string_view* value,
            const std::string& file) {
  if (file.empty() || !ValidSectionName(section)) return false;
  if (key != nullptr && !ValidKeyName(*key)) return false;
  if (value != nullptr && HasLineBreakOrNul(*value)) return false;

  FileLock lock(file);
  if (!lock.Held()) return false;

  std::string data;
  bool exists = ReadFile(file, data);
  if (!exists && errno != ENOENT) return false;  // never replace a file we could not read
  unsigned mode = kNewFileMode;
  struct stat st;
  if (exists && stat(file.c_str(), &st) == 0) mode = st.st_mode & 07777 & ~kUnsafeModeBits;

  std::vector<Line> lines = SplitTextLines(data);
  const bool crlf = FileUsesCrlf(lines);
  std::string_view sec = Trim(section);
  long hdr = FindSection(lines, sec);

  if (key == nullptr) {  // delete the section
    if (hdr < 0) return true;
    size_t h = static_cast<size_t>(hdr);
    lines.erase(lines.begin() + static_cast<long>(h), lines.begin() + static_cast<long>(SectionEnd(lines, h)));
    return WriteFileAtomic(file, JoinTextLines(lines), mode);
  }

  std::string_view k = Trim(*key);
  long at = hdr < 0 ? -1 : FindKey(lines, static_cast<size_t>(hdr), k);
  if (value == nullptr) {  // delete the key
    if (at < 0) return true;
    lines.erase(lines.begin() + at);
    return WriteFileAtomic(file, JoinTextLines(lines), mode);
  }

  if (at >= 0) {  // replace in place, keeping the key as it is spelled in the file
    Line& l = lines[static_cast<size_t>(at)];
    l.text = std::string(Classify(l.text).name) + "=" + std::string(*value);
    return WriteFileAtomic(file, JoinTextLines(lines), mode);
  }

  Line kv;
  kv.text = std::string(k) + "=" + std::string(*value);
  kv.crlf = crlf;
  if (hdr >= 0) {  // append after the section's last non-blank line
    size_t h = static_cast<size_t>(hdr);
    size_t pos = h + 1;
    for (size_t i = h + 1; i < SectionEnd(lines, h); ++i)
      if (!Trim(lines[i].text).empty()) pos = i + 1;
    if (pos == lines.size() && !lines.back().eol) {
      lines.back().eol = true;
      lines.back().crlf = crlf;
    }
    lines.insert(lines.begin() + static_cast<long>(pos), kv);
  } else {  // a new section at the end of the file
    if (!lines.empty() && !lines.back().eol) {
      lines.back().eol = true;
      lines.back().crlf = crlf;
    }
    Line head;
    head.text = "[" + std::string(sec) + "]";
    head.crlf = crlf;
    lines.push_back(head);
    lines.push_back(kv);
  }
  return WriteFileAtomic(file, JoinTextLines(lines), mode);
}

}  // namespace

std::string ProfileGetString(const std::string& section, const std::string& key, const std::string& def,
                             const std::string& file) {
  std::optional<std::string> v = Lookup(section, key, file);
  return v ? *v : def;
}

int ProfileGetString(const char* section, const char* key, const char* def, char* out, int size,
                     const char* file) {
  if (out == nullptr || size <= 0) return 0;
  if (file == nullptr) return CopyOut(def != nullptr ? def : "", out, size);
  if (section == nullptr) return CopyList(SectionNames(file), out, size);
  std::optional<std::string> v;
  if (key != nullptr) v = Lookup(section, key, file);
  if (v) return CopyOut(*v, out, size);
  return CopyOut(def != nullptr ? def : "", out, size);
}

int ProfileGetInt(const std::string& section, const std::string& key, int def, const std::string& file) {
  std::optional<std::string> v = Lookup(section, key, file);
  if (!v || v->empty()) return def;
  const std::string& s = *v;
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  long long n = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    n = n * 10 + (s[i] - '0');
    if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;  // saturate
  }
  if (neg) n = -n;
  if (n > INT_MAX) n = INT_MAX;
  return static_cast<int>(n);
}

bool ProfileWriteString(const std::string& section, const std::string& key, const std::string& value,
                        const std::string& file) {
  std::string_view k(key), v(value);
  return Modify(section, &k, &v, file);
}

bool ProfileWriteString(const char* section, const char* key, const char* value, const char* file) {
  if (section == nullptr || file == nullptr) return false;
  std::string_view k(key != nullptr ? key : ""), v(value != nullptr ? value : "");
  return Modify(section, key != nullptr ? &k : nullptr, value != nullptr ? &v : nullptr, file);
}

std::vector<std::string> ProfileSectionNames(const std::string& file) { return SectionNames(file); }

bool ProtectProfileFile(const std::string& file) {
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return errno == ENOENT;
  const mode_t mode = st.st_mode & 07777;
  if ((mode & kUnsafeModeBits) == 0) return true;
  return chmod(file.c_str(), mode & ~kUnsafeModeBits) == 0;
}

}  // namespace zb::platform
