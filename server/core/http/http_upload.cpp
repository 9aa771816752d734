// The multipart upload of an HttpRequest: taking the file part out of the body, keeping it in a
// private temporary file, and committing or discarding it.
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "server/core/http/file_kind.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/data_paths.h"

namespace {

// A parameter read as a decimal integer (blanks, an optional sign, digits up to the first other
// character; 0 without digits), kept within the int range.
int DecimalIdOf(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min<long long>(value * 10 + (text[i] - '0'), static_cast<long long>(INT_MAX) + 1);
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// First position of `needle` in [data + from, data + length), or -1.
long long FindBytes(const unsigned char* data, size_t length, size_t from, const std::string& needle) {
  if (needle.empty() || from > length || needle.size() > length - from) return -1;
  const unsigned char* begin = data + from;
  const unsigned char* end = data + length;
  const unsigned char* hit =
      std::search(begin, end, std::boyer_moore_horspool_searcher(needle.begin(), needle.end()));
  return hit == end ? -1 : static_cast<long long>(hit - data);
}

// Writes `length` bytes to a new private file (mode 0600) in the process's temporary folder.
// Returns its path, or an empty string on failure (nothing is left behind).
std::string WritePrivateTemp(const unsigned char* data, size_t length) {
  std::string name = zb::platform::JoinPath(zb::platform::TempDir(), "upload-XXXXXX");
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::string();
  ::fchmod(fd, 0600);
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::write(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      ::unlink(name.c_str());
      return std::string();
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    ::unlink(name.c_str());
    return std::string();
  }
  return name;
}

}  // namespace

void HttpRequest::SaveUpload(const unsigned char* data, int length) {
  if (data == nullptr || length <= 0 || length > kMaxUploadBytes) return;
  const size_t size = static_cast<size_t>(length);
  const long long part = FindBytes(data, size, 0, "filename=");
  if (part < 0) return;
  const long long headEnd = FindBytes(data, size, static_cast<size_t>(part), "\r\n\r\n");
  if (headEnd < 0) return;
  const size_t contentStart = static_cast<size_t>(headEnd) + 4;
  const long long marker = FindBytes(data, size, contentStart, boundaryMarker);
  if (marker < 0 || static_cast<size_t>(marker) < contentStart + 2) return;
  const size_t contentLength = static_cast<size_t>(marker) - 2 - contentStart;

  // The target is named by the query of the request target.
  std::string funname;
  std::string controlId;
  const bool hasFunname = GetParam("funname", &funname);
  const bool hasControlId = GetParam("ControlId", &controlId);
  std::string target;
  if (hasFunname && funname == "rebackup") {
    const std::string base = RecoveryListPath();
    if (!hasControlId || base.empty()) return;
    target = base + std::to_string(DecimalIdOf(controlId));
  } else if (hasFunname && funname == "updatelcdfw") {
    if (!hasControlId) return;
    target = "nvllcdfw.bin" + std::to_string(DecimalIdOf(controlId));
  } else if (hasControlId) {
    const std::string base = FirmwareImagePath();
    if (base.empty()) return;
    target = base + std::to_string(ParseIdSuffix(controlId));
  } else {
    return;
  }

  DiscardUpload();
  std::string temp = WritePrivateTemp(data + contentStart, contentLength);
  if (temp.empty()) return;
  pendingUpload = PendingUpload{temp, target};
}

bool HttpRequest::CommitUpload() {
  if (!pendingUpload) return false;
  const PendingUpload upload = *pendingUpload;
  pendingUpload.reset();
  if (::rename(upload.tempPath.c_str(), upload.targetPath.c_str()) == 0) return true;
  bool done = false;
  if (errno == EXDEV) {
    // Another file system: copy through a temporary file next to the target, then drop ours.
    std::string content;
    done = zb::platform::ReadFile(upload.tempPath, content) &&
           zb::platform::WriteFileAtomic(upload.targetPath, content, 0600);
  }
  ::unlink(upload.tempPath.c_str());
  return done;
}

void HttpRequest::DiscardUpload() {
  if (!pendingUpload) return;
  ::unlink(pendingUpload->tempPath.c_str());
  pendingUpload.reset();
}
