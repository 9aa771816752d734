// Safe file replacement through a temporary file in the target's folder.
#include "platform/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zb::platform {
namespace {

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    // One call may take fewer bytes than asked, so p and n move on by the accepted count and the
    // loop sends the rest.
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Makes the rename itself durable; a failure here does not undo the replacement.
void SyncFolder(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// True when `path` is a regular file (not a link) of exactly `data` and `mode`.
bool SameContent(const std::string& path, std::string_view data, unsigned mode) {
  struct stat st;
  // lstat looks at the link itself, so a link never counts as equal and the later rename replaces
  // it, not the file it points to.
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if ((st.st_mode & 07777) != (mode & 07777) || static_cast<size_t>(st.st_size) != data.size()) return false;
  std::string current;
  return ReadFile(path, current) && current == data;
}

bool WriteReplacing(const std::string& path, std::string_view data, unsigned mode, bool durable) {
  if (path.empty() || path.back() == '/') {
    errno = EINVAL;
    return false;
  }
  size_t slash = path.rfind('/');
  // For "/etc/a.ini" dir is "/etc/", base "a.ini" and tmp "/etc/.a.ini.XXXXXX"; for a plain
  // "a.ini" dir is "." and tmp ".a.ini.XXXXXX". Both names stay in one folder because rename
  // cannot cross file systems.
  std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string tmp = (slash == std::string::npos ? std::string() : dir) + "." + base + ".XXXXXX";

  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // mkostemp creates the file with mode 0600, so fchmod sets the wanted mode, unaffected by the
  // umask. All this comes before the rename, so the target name never shows partial data or a
  // wrong mode.
  bool ok = WriteAll(fd, data.data(), data.size()) && fchmod(fd, mode & 07777) == 0 && (!durable || fsync(fd) == 0);
  // close and unlink may overwrite errno, so the first failure's value is kept here and put back
  // before returning.
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    errno = err;
    return false;
  }
  if (durable) SyncFolder(dir);
  return true;
}

}  // namespace

bool WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode) {
  if (!path.empty() && path.back() != '/' && SameContent(path, data, mode)) return true;
  return WriteReplacing(path, data, mode, true);
}

bool WriteFileTransient(const std::string& path, std::string_view data, unsigned mode) {
  return WriteReplacing(path, data, mode, false);
}

bool IsAtomicWriteTemp(const std::string& name, std::string* base) {
  // "." + base + "." + six characters, base not empty.
  if (name.size() < 1 + 1 + 1 + 6 || name[0] != '.' || name[name.size() - 7] != '.') return false;
  for (size_t i = name.size() - 6; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  // ".a.ini.Ab12Cd" has 13 characters: the second dot is checked at index 6, and the base is the 5
  // characters from index 1, "a.ini".
  if (base != nullptr) *base = name.substr(1, name.size() - 8);
  return true;
}

bool ReadFile(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  int err = 0;
  if (fstat(fd, &st) != 0) {
    err = errno;
  } else if (S_ISDIR(st.st_mode)) {
    err = EISDIR;
  }
  if (err != 0) {
    close(fd);
    errno = err;
    return false;
  }
  std::string data;
  // The size only guides the reservation; the loop reads to the end of the file, so one that
  // reports size 0 is still read whole.
  if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      errno = err;
      return false;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  // Swapped in only after a complete read, so out keeps its old contents on every failure.
  out.swap(data);
  return true;
}

}  // namespace zb::platform
