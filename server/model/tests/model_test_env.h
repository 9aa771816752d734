// One private folder tree for a whole test program of the model, set in the process environment
// before the first call into the platform folders or the device library (both look them up once).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_folder.h"

namespace zb {

namespace model_test {

class FolderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = new zb::test::TempFolder;
    ASSERT_TRUE(folder_->Ok());
    folder_->ApplyToProcess();
  }
  void TearDown() override {
    delete folder_;
    folder_ = nullptr;
  }
  static const zb::test::TempFolder& Folder() { return *folder_; }

 private:
  static inline zb::test::TempFolder* folder_ = nullptr;
};

// Registers the environment once per program (call from a static initialiser of each test file).
inline bool RegisterFolderEnvironment() {
  static bool registered = (::testing::AddGlobalTestEnvironment(new FolderEnvironment), true);
  return registered;
}

// The environment's folder as a path (valid once the environment is set up).
inline std::string FolderPath() { return FolderEnvironment::Folder().Path(); }

}  // namespace model_test

}  // namespace zb
