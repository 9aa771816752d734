/*
 * Finds and reads the per-user file that holds a login name and password. The file is opened first
 * and checked through its descriptor, and its lines are parsed only after type, owner and mode
 * have passed. Failures other than a missing file come with a message for the user.
 */
#include "shell/client/default_account.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/folders.h"
#include "platform/text_lines.h"

namespace zb::shell {
std::string DefaultAccountPath() {
  const std::string base = zb::platform::UserFolder("XDG_CONFIG_HOME", ".config");
  if (base.empty()) return "";
  return zb::platform::JoinPath(zb::platform::JoinPath(base, "nvlshell"), "account");
}

AccountStatus LoadDefaultAccount(const std::string& path, DefaultAccount* out, std::string* error) {
  *out = DefaultAccount();
  if (path.empty()) return AccountStatus::kMissing;
  // O_NOFOLLOW makes a symbolic link as the last path part fail with ELOOP, and O_NONBLOCK keeps
  // the open from hanging on a FIFO.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return AccountStatus::kMissing;
    *error = path + ": " + (errno == ELOOP ? "is a symbolic link" : strerror(errno));
    return errno == ELOOP ? AccountStatus::kRefused : AccountStatus::kInvalid;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *error = path + ": not a regular file";
    return AccountStatus::kRefused;
  }
  // Any group or other bit refuses the file: 0640 & 077 leaves 040, 0600 leaves 0.
  if (st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    close(fd);
    *error = path + ": other users can access it (it must be private: chmod 600)";
    return AccountStatus::kRefused;
  }
  std::string data;
  char buf[1024];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 && data.size() < 65536) data.append(buf, static_cast<size_t>(n));
  close(fd);
  bool haveUser = false, havePassword = false;
  for (const zb::platform::TextLine& l : zb::platform::SplitTextLines(data)) {
    const std::string& line = l.text;
    // The flag, not the text, marks the key as seen: an empty first "user=" line hides later ones
    // and ends in kInvalid.
    if (line.rfind("user=", 0) == 0 && !haveUser) {
      out->user = line.substr(5, 63);
      haveUser = true;
    } else if (line.rfind("password=", 0) == 0 && !havePassword) {
      out->password = line.substr(9, 63);
      havePassword = true;
    }
  }
  if (!haveUser || out->user.empty()) {
    *out = DefaultAccount();
    *error = path + ": no \"user=\" line";
    return AccountStatus::kInvalid;
  }
  return AccountStatus::kFound;
}

}  // namespace zb::shell
