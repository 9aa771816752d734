/*
 * Makes, stores and reads back the token that the tray program shows. Writing settles the group
 * first, then replaces the file, gives it the group and only then opens the run folder to that
 * group. Each failure on the way removes the file, so reading finds no token afterwards.
 */
#include "platform/tray_token.h"

#include <errno.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/random.h"

namespace zb::platform {
namespace {

constexpr size_t kTokenBytes = 16;

bool LookUpGroup(const std::string& name, gid_t* gid) {
  std::vector<char> buffer(16384);
  group entry;
  // getgrnam_r returns 0 for an unknown name too and tells it only by a null result, so both are
  // checked.
  group* found = nullptr;
  if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
  *gid = found->gr_gid;
  return true;
}

// Accepts just the form RandomHex gives: 16 bytes as 32 lower-case digits. A cut-off file or
// upper-case digits do not pass.
bool IsToken(const std::string& text) {
  if (text.size() != kTokenBytes * 2) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string TrayTokenPath() { return JoinPath(RunDir(), "traytoken"); }

bool WriteTrayToken(const std::string& groupName, std::string* token, std::string* error) {
  const std::string path = TrayTokenPath();
  gid_t gid = getegid();
  if (!groupName.empty() && !LookUpGroup(groupName, &gid)) {
    *error = "unknown group \"" + groupName + "\"";
    unlink(path.c_str());  // no token of an earlier run stays behind
    return false;
  }
  const std::string value = RandomHex(kTokenBytes);
  if (value.empty()) {
    *error = "no random bytes";
    unlink(path.c_str());
    return false;
  }
  if (!WriteFileAtomic(path, value + "\n", 0640)) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    // The message is built before this call, which may change errno.
    unlink(path.c_str());
    return false;
  }
  // An owner of -1 leaves the owner as it is.
  if (chown(path.c_str(), static_cast<uid_t>(-1), gid) != 0) {
    *error = "cannot give " + path + " the group \"" + groupName + "\": " + std::strerror(errno);
    unlink(path.c_str());
    return false;
  }
  if (!groupName.empty()) {
    // The group's members must reach the file: the folder gets the group and its search bit only.
    const std::string dir = RunDir();
    // The present mode is read so that just one bit is added: 0700 becomes 0710.
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || chown(dir.c_str(), static_cast<uid_t>(-1), gid) != 0 ||
        chmod(dir.c_str(), (st.st_mode & 07777) | S_IXGRP) != 0) {
      *error = "cannot open " + dir + " to the group \"" + groupName + "\": " + std::strerror(errno);
      unlink(path.c_str());
      return false;
    }
  }
  *token = value;
  return true;
}

std::string ReadTrayToken() {
  std::string text;
  if (!ReadFile(TrayTokenPath(), text)) return "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return IsToken(text) ? text : "";
}

}  // namespace zb::platform
