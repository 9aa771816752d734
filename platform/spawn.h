// Running helper programs without a shell: posix_spawn of an absolute path with a fixed argument list.
#pragma once

#include <string>
#include <vector>

namespace zb::platform {

// Runs `path` (absolute) with `args` (argv[1..]), standard input from /dev/null, and collects its
// standard output into `out` (at most max_out bytes, the rest is read and dropped). Waits for the
// child at most timeout_ms (then kills it; timeout_ms < 0 waits without a limit). Returns the exit
// status, or -1 when it could not be started, was killed or timed out. Thread-safe. The child gets
// no descriptor of ours other than its standard ones, runs in a process group of its own (a
// time-out kills the group) with default signal handling, and its standard error is ours.
int RunProgram(const std::string& path, const std::vector<std::string>& args, std::string* out,
               int timeout_ms = 10000, size_t max_out = 1 << 20);

// Starts `path` (absolute) detached (for xdg-open and the server started by the service host): a
// session of its own, standard input from /dev/null, our standard output and error, no other
// descriptor. Returns the child's pid or -1; the caller reaps it (waitpid) or ignores SIGCHLD.
int StartProgram(const std::string& path, const std::vector<std::string>& args);

}  // namespace zb::platform
