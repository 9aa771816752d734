// The confinement every stylesheet compile and transformation of the page renderer runs in.
//
// libxml2 and libxslt load documents through process-wide hooks. InstallSandbox (called once,
// before the first use) replaces libxslt's document loader with one that reads only regular
// local files inside the folder of the active SandboxScope, parses them without network access,
// without loading a DTD and without expanding entities, and refuses everything else. Outside a
// scope nothing can be loaded at all. Transformations additionally carry security preferences
// (SandboxSecurityPrefs) that refuse file writes, directory creation and network access and let
// document() read only inside the same folder.
#pragma once

#include <sys/types.h>

#include <libxslt/security.h>
#include <libxslt/xsltInternals.h>

#include <ctime>
#include <string>
#include <vector>

namespace zb::render {

// Parser options for every document the renderer reads (pages, stylesheets, document()):
// no network, no DTD loading, no entity expansion, no XInclude.
int SafeParseOptions();

// Prepares libxml2 and libxslt (parser, EXSLT extensions, the confined loader). Idempotent and
// thread-safe; the hooks stay for the life of the process.
void InstallSandbox();

// The identity and version of one file a compiled stylesheet was read from.
struct FileStamp {
  std::string path;  // resolved path
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  bool operator==(const FileStamp& other) const;
};

// Stamps `path` (following links). False when it cannot be examined.
bool StampFile(const std::string& path, FileStamp* out);

// One confined piece of work on the calling thread: while it lives, the loader reads only
// regular files under `root` (a resolved folder path), records the files it read as stylesheets
// (top or imported) and collects error texts. Scopes nest; the innermost one of a thread is active.
class SandboxScope {
 public:
  explicit SandboxScope(std::string root);
  ~SandboxScope();
  SandboxScope(const SandboxScope&) = delete;
  SandboxScope& operator=(const SandboxScope&) = delete;

  const std::string& Root() const { return root_; }
  // True when something was refused (a read outside the root, a write, network access).
  bool Refused() const { return refused_; }
  // The first refusal or error reported, one line; empty when none.
  const std::string& FirstProblem() const { return firstProblem_; }
  // The files read as stylesheets, in load order.
  const std::vector<FileStamp>& StylesheetFiles() const { return stylesheetFiles_; }
  // True when the work asked for a document with document() (read or refused).
  bool ReadDocuments() const { return readDocuments_; }

  // For the hooks: the active scope of this thread, or null.
  static SandboxScope* Active();
  void NoteRefusal(const std::string& what);
  void NoteProblem(const std::string& what);
  void NoteStylesheetFile(const FileStamp& stamp) { stylesheetFiles_.push_back(stamp); }
  void NoteDocumentRead() { readDocuments_ = true; }
  // True when `path` names a regular file inside the root once links are resolved; the
  // resolved path goes to *resolved.
  bool Allows(const std::string& path, std::string* resolved) const;

 private:
  std::string root_;
  bool refused_ = false;
  std::string firstProblem_;
  std::vector<FileStamp> stylesheetFiles_;
  bool readDocuments_ = false;
  SandboxScope* previous_ = nullptr;
};

// The security preferences every transformation carries (also libxslt's default): file reads
// only inside the active scope's root, no file writes, no directory creation, no network reads or
// writes; every refusal is noted in the active scope. Owned by the process, never freed; null only
// when libxslt is out of memory.
xsltSecurityPrefsPtr SandboxSecurityPrefs();

// Sends libxslt's and libxml2's error texts of transformation `ctxt` to the active scope.
void CollectTransformErrors(xsltTransformContextPtr ctxt);

}  // namespace zb::render
