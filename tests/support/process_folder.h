// One private temporary folder tree for a whole test program, applied to the test process before
// the first test runs (the platform folders are looked up once per process) and removed after the
// last one. Register it from a static initialiser of the test file; registering twice adds it once.
// The tree is made and removed on the test program's main thread.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace zb::test {

class ProcessFolderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = new TempFolder();
    ASSERT_TRUE(folder_->Ok());
    folder_->ApplyToProcess();
  }
  void TearDown() override {
    delete folder_;
    folder_ = nullptr;
  }
  // The tree while the tests run; null before the first and after the last.
  static TempFolder* Folder() { return folder_; }

 private:
  static inline TempFolder* folder_ = nullptr;
};

// Adds the environment to the program once; returns true.
inline bool RegisterProcessFolder() {
  static const bool registered = (::testing::AddGlobalTestEnvironment(new ProcessFolderEnvironment), true);
  return registered;
}

// The program's tree (see ProcessFolderEnvironment::Folder).
inline TempFolder* ProcessFolder() { return ProcessFolderEnvironment::Folder(); }

}  // namespace zb::test
