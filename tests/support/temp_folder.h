// A private temporary folder tree for one test, with the folder overrides of the programs.
//
// TempFolder makes "<base>/zbtest-XXXXXX" (mkdtemp, mode 0700), the base being $TMPDIR when set, else
// /dev/shm where the machine has it (the programs under test write durably, and an fsync on a disk
// that other work writes to took up to tens of seconds), else /tmp; with the subfolders
//   program/   NVLZB_PROGRAM_DIR  (holds a symbolic link "webguiroot" to the repository's web root)
//   system/    NVLZB_SYSTEM_DIR
//   run/       NVLZB_RUN_DIR
//   state/     NVLIO_STATE_DIR
//   tmp/       TMPDIR
// and removes the whole tree when destroyed (set ZB_KEEP_TEST_DIRS=1 to keep it for a look).
//
// Programs started by the test get the overrides through Environment() (see program_launcher.h),
// so the test process's own environment need not change. ApplyToProcess() sets them in the test
// process too, for code under test that runs in-process; do that before the first call into the
// platform folders (they are looked up once per process). Not thread-safe; one object per test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zb::test {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // False when the tree could not be made (the test should fail; Path() is then empty).
  bool Ok() const { return !root_.empty(); }
  const std::string& Path() const { return root_; }
  std::string ProgramDir() const { return root_ + "/program"; }
  std::string SystemDir() const { return root_ + "/system"; }
  std::string RunDir() const { return root_ + "/run"; }
  std::string StateDir() const { return root_ + "/state"; }
  std::string TmpDir() const { return root_ + "/tmp"; }
  // A path inside the tree (no check that it exists).
  std::string Sub(const std::string& name) const { return root_ + "/" + name; }

  // The overrides as "NAME=value" entries.
  std::vector<std::string> Overrides() const;
  // The test process's environment with the overrides replacing any earlier values.
  std::vector<std::string> Environment() const;
  // Sets the overrides in the test process (setenv).
  void ApplyToProcess() const;

  // Writes a file inside the tree (path relative to Path(), or absolute); true on success.
  bool WriteFile(const std::string& path, const std::string& data) const;

 private:
  std::string root_;
};

// The one tree of a process whose code under test looks its folders up once: made and applied to
// the process at the first call (before the first platform folder lookup), removed when the process
// that made it exits. Check Ok() on it. Not thread-safe at the first call.
TempFolder& ProcessTempFolder();

// A GoogleTest fixture that owns one TempFolder, made for each test.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder.Ok()) << "cannot make the temporary folder"; }
  TempFolder folder;
};

// Removes a folder tree (symbolic links are removed, never followed). True when it is gone.
bool RemoveTree(const std::string& path);

// Reads a whole file into out; false when it cannot be read.
bool ReadWholeFileText(const std::string& path, std::string* out);
// The whole text of a file, or "" when it cannot be read.
std::string ReadAll(const std::string& path);
// True when some regular file below the folder `dir` (at any depth) holds `text`; false when none
// does or the folder cannot be read.
bool SomeFileHolds(const std::string& dir, const std::string& text);

}  // namespace zb::test
