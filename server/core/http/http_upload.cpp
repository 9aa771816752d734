// The multipart upload of an HttpRequest: streaming the file part of the body into a private
// temporary file as it arrives, and committing or discarding it.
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
#include "server/core/runtime/field_number.h"
#include "server/core/runtime/request_vocabulary.h"
#include "server/core/runtime/text_utils.h"

namespace zb {

namespace {

// Upload names carry a controller number of 0 to 255.
constexpr int kMaxControllerNumber = 255;

// A new private file (mode 0600) in the process's temporary folder: its descriptor and path, or -1
// (nothing left behind).
int OpenPrivateTemp(std::string* path) {
  std::string name = zb::platform::JoinPath(zb::platform::TempDir(), "upload-XXXXXX");
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  ::fchmod(fd, 0600);
  *path = name;
  return fd;
}

}  // namespace

namespace {

// The controller number of a posted ControlId: wholly a number from 0 to kMaxControllerNumber, or
// -1 ("1x" or "" never reads as controller 1 or 0).
int StrictControlId(const std::string& text) {
  int64_t number = -1;
  return ReadFieldNumber(text, 0, kMaxControllerNumber, &number) ? static_cast<int>(number) : -1;
}

}  // namespace

std::string HttpRequest::UploadTarget(int* controller) const {
  if (controller != nullptr) *controller = -1;
  std::string func, funname, controlId;
  if (!GetParam("func", &func) || !GetParam("ControlId", &controlId)) return std::string();
  GetParam("funname", &funname);
  const std::string page = !path.empty() && path[0] == '/' ? path.substr(1) : path;
  const int funcId = GetCgiId(func);
  std::string base;
  int number = -1;
  if (page == "recman.cgi" && funcId == GetCgiId("Backup") && funname == "rebackup") {
    base = RecoveryListPath();
    number = StrictControlId(controlId);
  } else if (page == "setting.cgi" && funcId == GetCgiId("UpdateFW") && funname == "updatelcdfw") {
    base = "nvllcdfw.bin";
    number = StrictControlId(controlId);
  } else if (page == "devman.cgi" && (funcId == GetCgiId("UpgradeFirmware") || funcId == GetCgiId("UpgradevzFirmware"))) {
    base = FirmwareImagePath();
    number = ParseIdSuffix(controlId);
  }
  if (base.empty() || number < 0 || number > kMaxControllerNumber) return std::string();
  if (controller != nullptr) *controller = number;
  return base + std::to_string(number);
}

// The body is scanned as it arrives: first for "filename=", then for the empty line that ends that
// part's head, then the content is written to the upload file until the boundary marker; the two
// bytes (CR LF) in front of the marker are not content. The window keeps only what a match that
// continues in the next chunk still needs, so memory stays small whatever the body's size.
void HttpRequest::SpoolBytes(const char* data, size_t length) {
  if (spool_ == Spool::kOff || spool_ == Spool::kDone || spool_ == Spool::kFailed) return;
  window_.append(data, length);
  if (spool_ == Spool::kFindFilename) {
    static const std::string kFilename = "filename=";
    size_t at = window_.find(kFilename);
    if (at == std::string::npos) {
      if (window_.size() > kFilename.size()) window_.erase(0, window_.size() - (kFilename.size() - 1));
      return;
    }
    window_.erase(0, at);
    spool_ = Spool::kFindPartEnd;
  }
  if (spool_ == Spool::kFindPartEnd) {
    size_t at = window_.find("\r\n\r\n");
    if (at == std::string::npos) {
      if (window_.size() > 3) window_.erase(0, window_.size() - 3);
      return;
    }
    window_.erase(0, at + 4);
    spoolFd_ = OpenPrivateTemp(&spoolPath_);
    if (spoolFd_ < 0) {
      DropSpool();
      spool_ = Spool::kFailed;
      return;
    }
    spoolWritten_ = 0;
    spool_ = Spool::kContent;
  }
  // Content: the first marker ends it.
  size_t at = window_.find(boundaryMarker);
  if (boundaryMarker.empty()) at = std::string::npos;
  if (at != std::string::npos) {
    bool ok = spoolWritten_ + at >= 2 && WriteSpool(window_.data(), at >= 2 ? at - 2 : 0);
    if (ok && ::close(spoolFd_) == 0) {
      spoolFd_ = -1;
      spool_ = Spool::kDone;
    } else {
      DropSpool();
      spool_ = Spool::kFailed;
    }
    window_.clear();
    return;
  }
  // Held back: a marker that begins in this window, and the two bytes before it.
  const size_t keep = boundaryMarker.size() + 1;
  if (window_.size() > keep) {
    const size_t out = window_.size() - keep;
    if (!WriteSpool(window_.data(), out)) {
      DropSpool();
      spool_ = Spool::kFailed;
      window_.clear();
      return;
    }
    window_.erase(0, out);
  }
}

bool HttpRequest::WriteSpool(const char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::write(spoolFd_, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  spoolWritten_ += length;
  return true;
}

void HttpRequest::DropSpool() {
  if (spoolFd_ >= 0) ::close(spoolFd_);
  spoolFd_ = -1;
  if (!spoolPath_.empty()) ::unlink(spoolPath_.c_str());
  spoolPath_.clear();
  std::string().swap(window_);
  spool_ = Spool::kOff;
  spoolWritten_ = 0;
}

bool HttpRequest::CommitUpload() {
  if (!pendingUpload) return false;
  const PendingUpload upload = *pendingUpload;
  pendingUpload.reset();
  if (::rename(upload.tempPath.c_str(), upload.targetPath.c_str()) == 0) {
    committedUpload_ = upload.targetPath;
    return true;
  }
  bool done = false;
  if (errno == EXDEV) {
    // Another file system: copy through a temporary file next to the target, then drop ours.
    std::string content;
    done = zb::platform::ReadFile(upload.tempPath, content) &&
           zb::platform::WriteFileAtomic(upload.targetPath, content, 0600);
  }
  ::unlink(upload.tempPath.c_str());
  if (done) committedUpload_ = upload.targetPath;
  return done;
}

bool HttpRequest::RemoveCommittedUpload() {
  if (committedUpload_.empty()) return false;
  const bool removed = ::unlink(committedUpload_.c_str()) == 0;
  committedUpload_.clear();
  return removed;
}

void HttpRequest::DiscardUpload() {
  if (!pendingUpload) return;
  ::unlink(pendingUpload->tempPath.c_str());
  pendingUpload.reset();
}

}  // namespace zb
