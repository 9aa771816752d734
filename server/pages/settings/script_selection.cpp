/*
 * Lists the enclosure scripts that can be picked and installs the chosen one by copying its
 * content over bayctl.conf. Listing and choosing use the same candidate filter, so a name is
 * accepted only if the folder offers it at that moment. Both hold one process-wide lock during the
 * folder work, which keeps a listing and a copy apart.
 */
#include "server/pages/settings/script_selection.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/section_lock.h"
#include "server/core/runtime/text_element.h"

namespace zb {

namespace {

constexpr const char* kCurrent = "bayctl.conf";

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The candidate names of the script folder in the order the file system lists them.
std::vector<std::string> Candidates() {
  std::vector<std::string> names;
  DIR* dir = ::opendir(EnclosureScriptFolder().c_str());
  // A folder that cannot be opened counts as one without candidates.
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // The length test drops a file named just ".conf"; the current script is left out because it
    // is the target of the copy.
    if (name == kCurrent || name.size() <= 5 || !EndsWith(name, ".conf")) continue;
    // Some file systems report no type and give DT_UNKNOWN, so such entries are kept; folders and
    // links reported as such are dropped.
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    names.push_back(name);
  }
  ::closedir(dir);
  return names;
}

std::string InScriptFolder(const std::string& name) { return zb::platform::JoinPath(EnclosureScriptFolder(), name); }

// Reads one line of up to 1,000 characters (line end included) into `out`; "" at the end.
std::string Line(std::FILE* f) {
  // Room for 1,000 characters and the terminator. fgets keeps the line end, so a last line without
  // one differs from the same text with one.
  char buffer[1001];
  if (std::fgets(buffer, sizeof buffer, f) == nullptr) return std::string();
  return buffer;
}

}  // namespace

SectionLock& ScriptFileLock() {
  static SectionLock* lock = new SectionLock;
  return *lock;
}

int CompareScriptHeads(const std::string& a, const std::string& b) {
  std::FILE* fa = std::fopen(a.c_str(), "rb");
  if (fa == nullptr) return -1;
  std::FILE* fb = std::fopen(b.c_str(), "rb");
  if (fb == nullptr) {
    std::fclose(fa);
    return -1;
  }
  int same = 0;
  // Each Line call moves its file forward, so the inner pair reads the second lines, and only when
  // the first ones match. At the end of a file the line is "", so two equal one-line files count
  // as the same.
  if (Line(fa) == Line(fb)) same = Line(fa) == Line(fb) ? 1 : 0;
  std::fclose(fa);
  std::fclose(fb);
  return same;
}

void BuildScriptFileList(tinyxml2::XMLDocument* doc, tinyxml2::XMLElement* setting) {
  tinyxml2::XMLElement* safte = doc->NewElement("SAFTE");
  setting->InsertEndChild(safte);
  int marked = 0;
  {
    SectionLockGuard guard(&ScriptFileLock());
    const std::string current = BayctlConfPath();
    for (const std::string& name : Candidates()) {
      // The -1 for a file that cannot be opened counts as not the same. If the current script
      // itself cannot be opened, no candidate is marked and the "N/A" entry below is added.
      const bool same = CompareScriptHeads(current, InScriptFolder(name)) == 1;
      if (same) ++marked;
      tinyxml2::XMLElement* file = doc->NewElement("file");
      file->InsertEndChild(TextElement(doc, "description", name.c_str()));
      file->InsertEndChild(TextElement(doc, "filepath", name.c_str()));
      file->InsertEndChild(TextElement(doc, "flag", same ? "1" : "0"));
      safte->InsertEndChild(file);
    }
  }
  if (marked == 0) {
    tinyxml2::XMLElement* file = doc->NewElement("file");
    file->InsertEndChild(TextElement(doc, "description", "no config file  "));
    file->InsertEndChild(TextElement(doc, "filepath", "N/A"));
    file->InsertEndChild(TextElement(doc, "flag", "1"));
    safte->InsertEndChild(file);
  }
}

std::string ChooseScriptFile(const std::string& choice, int* type) {
  *type = 1;
  if (choice == "N/A") return "No i2c config file is changed.";
  SectionLockGuard guard(&ScriptFileLock());
  bool listed = false;
  // The choice must equal a name from a fresh listing, so other files cannot be named; bayctl.conf
  // is refused too, as Candidates leaves it out.
  for (const std::string& name : Candidates()) listed = listed || name == choice;
  if (!listed || choice.find('/') != std::string::npos || choice.find('\\') != std::string::npos) {
    return "Parameter error.";
  }
  std::string content;
  // Written to the settings folder, never into the program folder.
  if (!zb::platform::ReadFile(InScriptFolder(choice), content) ||
      !zb::platform::WriteFileAtomic(InScriptFolder(kCurrent), content)) {
    return "Parameter error.";
  }
  *type = 2;
  return "Change config file successfully! You should restart the server!.";
}

}  // namespace zb
