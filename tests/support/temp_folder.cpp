/*
 * Builds and removes the private folder tree a test runs in, and points programs at it through
 * environment variables. The constructor either completes the tree or leaves root_ empty, which is
 * what Ok() reads, so a half-made tree is not handed out as usable. Overrides() is the single list
 * of variables: Environment() merges it into a copy for child processes, while ApplyToProcess()
 * writes it into the current process. RemoveTree serves both the constructor's failure paths and
 * the destructor.
 */
#include "tests/support/temp_folder.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace zb::test {

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);  // keep going over what cannot be removed
  return 0;
}

}  // namespace

bool RemoveTree(const std::string& path) {
  if (path.empty()) return false;
  // FTW_DEPTH visits a folder after its contents, so it is empty when remove() reaches it.
  // FTW_PHYS reports links instead of following them; without it the walk would pass through
  // program/webguiroot and delete the repository's web root.
  nftw(path.c_str(), RemoveEntry, 32, FTW_DEPTH | FTW_PHYS);
  struct stat st;
  // lstat still finds a dangling link, which stat would report as gone. A path that never existed
  // counts as removed.
  return lstat(path.c_str(), &st) != 0;
}

bool ReadWholeFileText(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  *out = text.str();
  return true;
}

bool SomeFileHolds(const std::string& dir, const std::string& text) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    std::string content;
    if (entry.is_regular_file() && ReadWholeFileText(entry.path().string(), &content) &&
        content.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  if (base == nullptr || *base == '\0') base = access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/zbtest-XXXXXX";
  std::string buf = pattern;
  // mkdtemp replaces the X's in place, so it needs a writable buffer.
  if (!mkdtemp(buf.data())) return;
  root_ = buf;
  for (const char* sub : {"program", "system", "run", "state", "tmp"}) {
    if (mkdir((root_ + "/" + sub).c_str(), 0700) != 0) {
      RemoveTree(root_);
      root_.clear();
      return;
    }
  }
  std::string webroot = std::string(ZB_SOURCE_DIR) + "/webguiroot";
  if (symlink(webroot.c_str(), (ProgramDir() + "/webguiroot").c_str()) != 0) {
    RemoveTree(root_);
    root_.clear();
  }
}

TempFolder::~TempFolder() {
  const char* keep = std::getenv("ZB_KEEP_TEST_DIRS");
  if (!root_.empty() && !(keep && std::strcmp(keep, "1") == 0)) RemoveTree(root_);
}

std::vector<std::string> TempFolder::Overrides() const {
  return {"NVLZB_PROGRAM_DIR=" + ProgramDir(), "NVLZB_SYSTEM_DIR=" + SystemDir(),
          "NVLZB_RUN_DIR=" + RunDir(), "NVLIO_STATE_DIR=" + StateDir(), "TMPDIR=" + TmpDir()};
}

std::vector<std::string> TempFolder::Environment() const {
  std::vector<std::string> env;
  std::vector<std::string> overrides = Overrides();
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const std::string& o : overrides) {
      // The comparison includes the '=', so for "TMPDIR=/a" it covers 7 characters: "TMPDIR=/b" is
      // replaced, "TMPDIR2=/b" stays.
      if (entry.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), overrides.begin(), overrides.end());
  return env;
}

void TempFolder::ApplyToProcess() const {
  for (const std::string& o : Overrides()) {
    size_t eq = o.find('=');
    setenv(o.substr(0, eq).c_str(), o.substr(eq + 1).c_str(), 1);
  }
}

TempFolder& ProcessTempFolder() {
  static TempFolder* folder = [] {
    auto* f = new TempFolder();
    if (f->Ok()) f->ApplyToProcess();
    return f;
  }();
  // A forked child that exits runs these destructors too: only the process that made it removes it.
  static const pid_t owner = ::getpid();
  // Declared after folder and owner are set, since its destructor reads both at exit; a forked
  // child sees another process id and leaves the tree to its parent.
  static struct Cleanup {
    ~Cleanup() {
      if (::getpid() == owner) delete folder;
    }
  } cleanup;
  return *folder;
}

bool TempFolder::WriteFile(const std::string& path, const std::string& data) const {
  std::string full = !path.empty() && path[0] == '/' ? path : root_ + "/" + path;
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

std::string ReadAll(const std::string& path) {
  std::string text;
  ReadWholeFileText(path, &text);
  return text;
}

}  // namespace zb::test
