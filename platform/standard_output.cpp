/*
 * Turns lost output into a message and a failing exit status: FinishOutput flushes and finds the
 * error number, FinishOutputWithError reports it.
 */
#include "platform/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zb::platform {

int FinishOutputWithError(const char* program, int status, int error) {
  if (error == 0) return status;
  std::fprintf(stderr, "%s: write error: %s\n", program, std::strerror(error));
  return status == 0 ? 1 : status;
}

int FinishOutput(const char* program, int status) {
  errno = 0;
  const bool lost = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  // The stream's error flag keeps no errno, so an earlier failure followed by a clean flush is
  // reported as EIO.
  return FinishOutputWithError(program, status, lost ? (errno != 0 ? errno : EIO) : 0);
}

}  // namespace zb::platform
