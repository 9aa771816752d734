#include "server/core/render/xslt_sandbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libexslt/exslt.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>
#include <libxml/xmlerror.h>
#include <libxslt/documents.h>
#include <libxslt/xsltutils.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "server/core/render/html_result_writer.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZB_HAS_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef ZB_HAS_ADDRESS_SANITIZER
#define ZB_HAS_ADDRESS_SANITIZER 0
#endif

namespace zb::render {
namespace {

// Files larger than this are not read (a stylesheet or document() target never comes near it).
constexpr off_t kMaxFileBytes = 16 * 1024 * 1024;
// Error texts kept per scope.
constexpr size_t kMaxProblemBytes = 4096;

thread_local SandboxScope* tActiveScope = nullptr;
xmlExternalEntityLoader gPreviousEntityLoader = nullptr;
xsltSecurityPrefsPtr gSecurityPrefs = nullptr;

// libxslt's error channels and libxml2's generic one (process-wide): texts go to the active scope of
// the calling thread; outside a scope they are dropped.
void ErrorToScope(void*, const char* format, ...) {
  SandboxScope* scope = SandboxScope::Active();
  if (scope == nullptr) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  scope->NoteProblem(text);
}

// libxml2's structured errors (per thread while a scope lives).
void XmlStructuredHandler(void*, xmlErrorPtr error) {
  SandboxScope* scope = SandboxScope::Active();
  if (scope == nullptr || error == nullptr || error->message == nullptr) return;
  std::string text = error->message;
  if (error->file != nullptr) text = std::string(error->file) + ":" + std::to_string(error->line) + ": " + text;
  scope->NoteProblem(text);
}

// External entities and DTDs: never loaded inside a scope; outside one libxml2's own loader
// answers as before (the renderer is the only user of libxml2 in the server).
xmlParserInputPtr EntityLoader(const char* url, const char* id, xmlParserCtxtPtr ctxt) {
  SandboxScope* scope = SandboxScope::Active();
  if (scope != nullptr) {
    scope->NoteRefusal(std::string("external entity ") + (url != nullptr ? url : (id != nullptr ? id : "")) +
                       " not loaded");
    return nullptr;
  }
  return gPreviousEntityLoader != nullptr ? gPreviousEntityLoader(url, id, ctxt) : nullptr;
}

// The local path a URI names: "file:///path", "file://localhost/path" or an absolute path.
// False for every other scheme and for relative references.
bool LocalPath(const std::string& uri, std::string* path) {
  std::string rest = uri;
  size_t colon = uri.find(':');
  size_t slash = uri.find('/');
  if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
    if (uri.compare(0, 7, "file://") != 0) return false;
    rest = uri.substr(7);
    if (rest.compare(0, 9, "localhost") == 0) rest = rest.substr(9);
    size_t cut = rest.find_first_of("?#");
    if (cut != std::string::npos) rest.resize(cut);
    char* unescaped = xmlURIUnescapeString(rest.c_str(), 0, nullptr);
    if (unescaped == nullptr) return false;
    rest = unescaped;
    xmlFree(unescaped);
  }
  if (rest.empty() || rest[0] != '/' || rest.find('\0') != std::string::npos) return false;
  *path = rest;
  return true;
}

// Reads a regular file whole; *stamp describes the version that was opened (taken before the read,
// so a change during the read shows as a changed stamp later).
bool ReadSmallFile(const std::string& path, std::string* out, FileStamp* stamp) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes) {
    ::close(fd);
    return false;
  }
  stamp->path = path;
  stamp->device = st.st_dev;
  stamp->inode = st.st_ino;
  stamp->size = st.st_size;
  stamp->modified = st.st_mtim;
  stamp->changed = st.st_ctim;
  out->clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || out->size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxFileBytes)) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    out->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// libxslt's document loader for stylesheets, imports, includes and document().
xmlDocPtr ConfinedLoader(const xmlChar* uri, xmlDictPtr dict, int, void*, xsltLoadType type) {
  SandboxScope* scope = SandboxScope::Active();
  if (scope == nullptr || uri == nullptr) return nullptr;
  if (type == XSLT_LOAD_DOCUMENT) scope->NoteDocumentRead();
  const std::string text = reinterpret_cast<const char*>(uri);
  std::string path;
  std::string resolved;
  if (!LocalPath(text, &path)) {
    scope->NoteRefusal("loading " + text + " refused: not a file of the web root");
    return nullptr;
  }
  if (!scope->Allows(path, &resolved)) {
    scope->NoteRefusal("loading " + text + " refused: not a file of the web root");
    return nullptr;
  }
  std::string content;
  FileStamp stamp;
  if (!ReadSmallFile(resolved, &content, &stamp)) {
    scope->NoteProblem("cannot read " + resolved);
    return nullptr;
  }

  xmlParserCtxtPtr parser = xmlNewParserCtxt();
  if (parser == nullptr) return nullptr;
  if (dict != nullptr) {
    if (parser->dict != nullptr) xmlDictFree(parser->dict);
    parser->dict = dict;
    xmlDictReference(dict);
  }
  xmlDocPtr doc = xmlCtxtReadMemory(parser, content.data(), static_cast<int>(content.size()), resolved.c_str(),
                                    nullptr, SafeParseOptions());
  xmlFreeParserCtxt(parser);
  if (doc == nullptr) {
    scope->NoteProblem("cannot parse " + resolved);
    return nullptr;
  }
  if (type != XSLT_LOAD_DOCUMENT) scope->NoteStylesheetFile(stamp);
  return doc;
}

int CheckReadFile(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char* value) {
  SandboxScope* scope = SandboxScope::Active();
  if (scope == nullptr || value == nullptr) return 0;
  std::string resolved;
  if (scope->Allows(value, &resolved)) return 1;
  scope->NoteRefusal(std::string("reading ") + value + " refused: not a file of the web root");
  return 0;
}

int Refuse(const char* what, const char* value) {
  SandboxScope* scope = SandboxScope::Active();
  if (scope != nullptr) scope->NoteRefusal(std::string(what) + (value != nullptr ? value : "") + " refused");
  return 0;
}

int RefuseWriteFile(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char* value) {
  return Refuse("writing the file ", value);
}
int RefuseCreateDirectory(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char* value) {
  return Refuse("creating the folder ", value);
}
int RefuseReadNetwork(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char* value) {
  return Refuse("reading from the network ", value);
}
int RefuseWriteNetwork(xsltSecurityPrefsPtr, xsltTransformContextPtr, const char* value) {
  return Refuse("writing to the network ", value);
}

}  // namespace

int SafeParseOptions() { return XML_PARSE_NONET | XML_PARSE_NOCDATA; }

#if defined(__SANITIZE_ADDRESS__) || ZB_HAS_ADDRESS_SANITIZER
// Read by the leak check of builds with the address sanitizer (this file is in every program that
// renders). libxml2 keeps a state for each thread that uses it and frees it as the thread ends; a
// connection thread that is still ending when the process exits has its state reported as lost.
// Only that allocation is exempt: every other one is still checked.
extern "C" const char* __lsan_default_suppressions() { return "leak:xmlGetGlobalState\n"; }
#endif

void InstallSandbox() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    // Which libxml2 the process runs with decides whether the pages' HTML is written by our writer
    // or by the library (html_result_writer.h): read here, at start.
    (void)RunningLibxmlVersion();
    exsltRegisterAll();
    gPreviousEntityLoader = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(EntityLoader);
    xsltSetLoaderFunc(ConfinedLoader);
    xsltSetGenericErrorFunc(nullptr, ErrorToScope);
    gSecurityPrefs = xsltNewSecurityPrefs();  // kept for the life of the process
    if (gSecurityPrefs != nullptr) {
      xsltSetSecurityPrefs(gSecurityPrefs, XSLT_SECPREF_READ_FILE, CheckReadFile);
      xsltSetSecurityPrefs(gSecurityPrefs, XSLT_SECPREF_WRITE_FILE, RefuseWriteFile);
      xsltSetSecurityPrefs(gSecurityPrefs, XSLT_SECPREF_CREATE_DIRECTORY, RefuseCreateDirectory);
      xsltSetSecurityPrefs(gSecurityPrefs, XSLT_SECPREF_READ_NETWORK, RefuseReadNetwork);
      xsltSetSecurityPrefs(gSecurityPrefs, XSLT_SECPREF_WRITE_NETWORK, RefuseWriteNetwork);
      xsltSetDefaultSecurityPrefs(gSecurityPrefs);
    }
  });
}

bool FileStamp::operator==(const FileStamp& other) const {
  return path == other.path && device == other.device && inode == other.inode && size == other.size &&
         modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
         changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

bool StampFile(const std::string& path, FileStamp* out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  out->path = path;
  out->device = st.st_dev;
  out->inode = st.st_ino;
  out->size = st.st_size;
  out->modified = st.st_mtim;
  out->changed = st.st_ctim;
  return true;
}

SandboxScope::SandboxScope(std::string root) : root_(std::move(root)), previous_(tActiveScope) {
  InstallSandbox();
  tActiveScope = this;
  xmlSetStructuredErrorFunc(nullptr, XmlStructuredHandler);
  xmlSetGenericErrorFunc(nullptr, ErrorToScope);
}

SandboxScope::~SandboxScope() {
  tActiveScope = previous_;
  if (previous_ == nullptr) {
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    xmlSetGenericErrorFunc(nullptr, nullptr);
  }
}

SandboxScope* SandboxScope::Active() { return tActiveScope; }

void SandboxScope::NoteRefusal(const std::string& what) {
  if (!refused_) firstProblem_ = what;
  refused_ = true;
}

void SandboxScope::NoteProblem(const std::string& what) {
  if (refused_ || !firstProblem_.empty()) return;
  std::string line = what;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  size_t newline = line.find('\n');
  if (newline != std::string::npos) line.resize(newline);
  if (line.size() > kMaxProblemBytes) line.resize(kMaxProblemBytes);
  firstProblem_ = line;
}

bool SandboxScope::Allows(const std::string& path, std::string* resolved) const {
  if (root_.empty() || path.empty()) return false;
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return false;
  std::string real = buffer;
  if (real.size() <= root_.size() || real.compare(0, root_.size(), root_) != 0 || real[root_.size()] != '/') {
    return false;
  }
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *resolved = real;
  return true;
}

xsltSecurityPrefsPtr SandboxSecurityPrefs() {
  InstallSandbox();
  return gSecurityPrefs;
}

void CollectTransformErrors(xsltTransformContextPtr ctxt) {
  if (ctxt != nullptr) xsltSetTransformErrorFunc(ctxt, nullptr, ErrorToScope);
}

}  // namespace zb::render
