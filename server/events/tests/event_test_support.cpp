/*
 * Gives the event tests a private folder tree, small file helpers and a temporary time zone. The
 * tree is created on first use and shared by the whole process; the global environment asks for it
 * before any test runs, and FreshFolder then hands out numbered folders inside it.
 */
#include "server/events/tests/event_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

namespace events_test {
namespace {

class ProcessFolderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ProcessFolder(); }
};

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ProcessFolderEnvironment());

}  // namespace

zb::test::TempFolder& ProcessFolder() {
  // Made before the first test and applied before any platform folder is looked up; removed at exit.
  static zb::test::TempFolder* folder = [] {
    auto* f = new zb::test::TempFolder();
    // Applied only if the folder was made; otherwise the process keeps its own folders.
    if (f->Ok()) f->ApplyToProcess();
    return f;
  }();
  // Constructed after the pointer is set, so its destructor deletes the tree at exit.
  static struct Cleanup {
    ~Cleanup() { delete folder; }
  } cleanup;
  return *folder;
}

std::string FreshFolder() {
  // Numbering starts at "case-1" and is atomic, so concurrent callers get different names.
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
  // A short write counts as failure, and the descriptor is closed either way.
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  if (const char* old = std::getenv("TZ")) {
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
