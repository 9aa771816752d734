/*
 * Provides the event-log tests with a shared folder tree, file helpers, a scoped time zone and
 * worker processes. StartWorker runs the same program again with the job packed into an
 * environment variable. In that child a static initialiser finds the variable, runs the job and
 * exits, so no test runs there. The outcome travels back as the exit code that WaitWorker returns.
 * A caller that asks for pipes owns the two ends it receives and has to close them.
 */
#include "server/events/log/tests/event_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "server/events/log/event_log_file.h"

extern char** environ;

namespace zb {

namespace events_test {
namespace {

// Creates the folder tree before the first test runs. GoogleTest takes ownership of the registered
// object and deletes it.
class ProcessFolderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ProcessFolder(); }
};

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ProcessFolderEnvironment());

// Being a compile-time constant, it is ready before any static initialiser runs, which
// kWorkerCheck depends on.
constexpr const char* kWorkerVariable = "ZB_EVENTS_WORKER";

// Undoes the joining in StartWorker. A line break always separates, so no part may contain one;
// empty parts are kept, and an empty text gives one empty part.
std::vector<std::string> SplitJob(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', pos);
    parts.push_back(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    if (nl == std::string::npos) return parts;
    pos = nl + 1;
  }
}

EventRecord Event(uint8_t controller, const std::string& text) {
  EventRecord r;
  std::memset(&r, 0, sizeof r);
  r.type = 'I';
  r.controller = controller;
  std::snprintf(r.text, sizeof r.text, "%s", text.c_str());
  return r;
}

// Exit codes: 0 for the expected outcome, 1 when the log call gave another result, 2 when the
// setup failed and 3 for an unknown job.
int RunJob(const std::vector<std::string>& job) {
  if (job.size() == 4 && job[0] == "append") {
    EventLogFile log(job[1]);
    const int writer = std::atoi(job[2].c_str());
    const int count = std::atoi(job[3].c_str());
    int failures = 0;
    for (int i = 0; i < count; ++i) {
      EventRecord r = Event(static_cast<uint8_t>(writer + 1), "writer " + std::to_string(writer) + " line " +
                                                                  std::to_string(i) + " " + std::string(60, 'p'));
      // A failed append does not stop the loop, so the other lines are still tried.
      if (log.AppendEvent(&r) != 0) ++failures;
    }
    return failures == 0 ? 0 : 1;
  }
  // Exceeding the size limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored the write fails instead and AppendEvent can return -1. The limit stays confined to the
  // worker.
  if (job.size() == 3 && job[0] == "append-limited") {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(std::atol(job[2].c_str()));
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    EventRecord r = Event(1, std::string(300, 'z'));
    return EventLogFile(job[1]).AppendEvent(&r) == -1 ? 0 : 1;
  }
  if (job.size() == 2 && job[0] == "trim") {
    char byte = 'r';
    // The byte sent tells the parent that the worker is up; the read then blocks until the parent
    // lets it trim. A closed pipe reads 0 bytes and ends the job with 2.
    if (::write(1, &byte, 1) != 1 || ::read(0, &byte, 1) != 1) return 2;
    return EventLogFile(job[1]).Trim() == 1 ? 0 : 1;
  }
  return 3;
}

// A worker run of this program does its job before the tests' main and never reaches it.
[[maybe_unused]] const int kWorkerCheck = [] {
  // _exit skips static destructors and exit handlers, so the worker does none of the clean-up that
  // belongs to the parent.
  if (const char* job = std::getenv(kWorkerVariable)) ::_exit(RunJob(SplitJob(job)));
  return 0;
}();

}  // namespace

pid_t StartWorker(const std::vector<std::string>& job, WorkerPipes* io) {
  std::string text;
  for (const std::string& part : job) text += (text.empty() ? "" : "\n") + part;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    // An inherited copy is dropped so that the child finds just the new job.
    if (std::strncmp(*e, kWorkerVariable, std::strlen(kWorkerVariable)) != 0) env.push_back(*e);
  }
  env.push_back(std::string(kWorkerVariable) + "=" + text);
  std::vector<char*> envp;
  // These pointers lead into the strings of env, so env must not change from here until the spawn.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if (io != nullptr) {
    // Close-on-exec keeps the parent's ends out of the worker, while dup2 clears the flag on
    // descriptors 0 and 1. Otherwise the worker would hold the write end of its own input and
    // never see it end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the worker's ends, so that reading fromWorker reports the end once the worker
  // is gone.
  if (io != nullptr) {
    ::close(in[0]);
    ::close(out[1]);
    io->toWorker = in[1];
    io->fromWorker = out[0];
  }
  return pid;
}

int WaitWorker(pid_t pid) {
  int status = 0;
  // A pid of -1 from a failed start must not reach waitpid, which would take it as any child.
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

zb::test::TempFolder& ProcessFolder() { return zb::test::ProcessTempFolder(); }

std::string FreshFolder() {
  static std::atomic<int> counter{0};
  const std::string path = ProcessFolder().Sub("case-" + std::to_string(++counter));
  EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  return path;
}

std::string ReadText(const std::string& path) {
  std::string text;
  zb::test::ReadWholeFileText(path, &text);
  return text;
}

bool WriteText(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The close comes first in the condition so that it also happens after a short write.
  return ::close(fd) == 0 && ok;
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  if (const char* old = std::getenv("TZ")) {
    // An unset TZ differs from an empty one, so its presence is recorded separately. The value is
    // copied because setenv may invalidate the pointer.
    hadValue_ = true;
    oldValue_ = old;
  }
  ::setenv("TZ", zone, 1);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (hadValue_) {
    ::setenv("TZ", oldValue_.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace events_test

}  // namespace zb
