// Every nvllink test program runs with its folders (program, system, run, state, temporary) inside
// one private temporary tree, set before any code looks them up. The tree is removed at normal
// exit; forked children leave with _exit so that they never remove it.
#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace {

zb::test::TempFolder& ProcessTree() {
  static zb::test::TempFolder folder;
  return folder;
}

class ProcessFolders : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(ProcessTree().Ok());
    ProcessTree().ApplyToProcess();
  }
};

[[maybe_unused]] ::testing::Environment* const kFolders =
    ::testing::AddGlobalTestEnvironment(new ProcessFolders);

}  // namespace
