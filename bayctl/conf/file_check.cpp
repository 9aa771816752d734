#include "bayctl/conf/file_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bayctl/conf/script_file.h"

namespace bayctl {

namespace {

// Opens the path for reading when it names a regular file (links followed): a folder, a device or
// a pipe is refused with *reason set, and a pipe without a writer never holds the caller (the open
// does not wait, and the type is checked on what was opened).
std::FILE* OpenRegularFile(const std::string& path, std::string* reason) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *reason = std::string("cannot be opened: ") + std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *reason = "cannot be checked: not a regular file";
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, "r");
  if (f == nullptr) {
    *reason = std::string("cannot be opened: ") + std::strerror(errno);
    ::close(fd);
  }
  return f;
}

}  // namespace

int CheckScriptFilePath(const std::string& path, std::string* report) {
  std::string reason;
  std::FILE* f = OpenRegularFile(path, &reason);
  if (f == nullptr) {
    *report = path + ": " + reason;
    return 2;
  }
  ScriptFile file;
  LoadError error;
  const bool ok = LoadScriptFile(f, &file, &error);
  std::fclose(f);
  if (!ok) {
    *report = FormatLoadError(path, error);
    return 1;
  }
  int scripts = 0;
  for (const auto& d : file.directives) scripts += d ? 1 : 0;
  for (const PropertyDefinition& p : file.properties) {
    scripts += (p.loop ? 1 : 0) + (p.namearg ? 1 : 0) + (p.read ? 1 : 0) + (p.write ? 1 : 0);
  }
  if (file.properties.empty() && scripts == 0) {
    // Installed as bayctl.conf it would give the enclosure nothing to show or do.
    *report = path + ": no property and no script: not an enclosure script file";
    return 1;
  }
  *report = path + ": OK, " + std::to_string(file.properties.size()) + " properties, " + std::to_string(scripts) +
            " scripts";
  return 0;
}

}  // namespace bayctl
