// Test helpers of the settings, user and session tests: one temporary folder tree for the test
// program (the platform folders are looked up once per process), and a fresh data folder per test
// that DrvSvr.ini's "EventLogPath" names, so the code under test finds its files the real way.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/profile.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/drvsvr_keys.h"
#include "server/core/runtime/server_state.h"
#include "tests/support/temp_folder.h"

namespace zb {

namespace access_test {

// The tree of the whole test program; made before the first test, removed after the last.
class ProcessFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    // A worker process started by a test uses its parent's folders (inherited environment).
    if (std::getenv("ZB_ACCESS_WORKER_DATA") != nullptr) return;
    folder_ = new zb::test::TempFolder();
    ASSERT_TRUE(folder_->Ok());
    folder_->ApplyToProcess();
  }
  void TearDown() override {
    delete folder_;
    folder_ = nullptr;
  }
  static zb::test::TempFolder& Get() { return *folder_; }

 private:
  static inline zb::test::TempFolder* folder_ = nullptr;
};

inline ::testing::Environment* const kProcessFolder =
    ::testing::AddGlobalTestEnvironment(new ProcessFolder());

inline std::string IniPath() { return ProcessFolder::Get().ProgramDir() + "/DrvSvr.ini"; }

// The connection options a server needs to read its settings.
inline void WriteConnectionOptions(int systemPort = 7402, int eventPort = 7403, int remote = 1) {
  const std::string ini = IniPath();
  zb::platform::ProfileWriteString("Connection Options", "Start Server", "1", ini);
  zb::platform::ProfileWriteString("Connection Options", "System Port", std::to_string(systemPort), ini);
  zb::platform::ProfileWriteString("Connection Options", "Current System Port",
                                   std::to_string(systemPort), ini);
  zb::platform::ProfileWriteString("Connection Options", "Event Port", std::to_string(eventPort), ini);
  zb::platform::ProfileWriteString("Connection Options", "Remote Access", std::to_string(remote), ini);
}

// A fresh, empty DrvSvr.ini (no sections) and a fresh data folder named by "EventLogPath" in the
// section "Default Card"; the data paths are rebuilt for it. Returns the data folder.
inline std::string FreshDataFolder() {
  static std::atomic<int> counter{0};
  auto& f = ProcessFolder::Get();
  const std::string data = f.SystemDir() + "/data-" + std::to_string(++counter);
  EXPECT_EQ(::mkdir(data.c_str(), 0700), 0);
  EXPECT_TRUE(f.WriteFile(IniPath(), ""));
  EXPECT_TRUE(zb::platform::ProfileWriteString("Default Card", "EventLogPath", data, IniPath()));
  BuildDataPaths();
  EXPECT_EQ(DataFolder(), data);
  return data;
}

inline std::string ReadText(const std::string& path) {
  std::string text;
  zb::test::ReadWholeFileText(path, &text);
  return text;
}

inline unsigned ModeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace access_test

}  // namespace zb
