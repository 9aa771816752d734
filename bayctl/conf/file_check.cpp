#include "bayctl/conf/file_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bayctl/conf/script_file.h"

namespace bayctl {

int CheckScriptFilePath(const std::string& path, std::string* report) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) {
    *report = path + ": cannot be opened: " + std::strerror(errno);
    return 2;
  }
  ScriptFile file;
  LoadError error;
  const bool ok = LoadScriptFile(f, &file, &error);
  std::fclose(f);
  if (!ok) {
    *report = FormatLoadError(path, error);
    return 1;
  }
  int scripts = 0;
  for (const auto& d : file.directives) scripts += d ? 1 : 0;
  for (const PropertyDefinition& p : file.properties) {
    scripts += (p.loop ? 1 : 0) + (p.namearg ? 1 : 0) + (p.read ? 1 : 0) + (p.write ? 1 : 0);
  }
  *report = path + ": OK, " + std::to_string(file.properties.size()) + " properties, " + std::to_string(scripts) +
            " scripts";
  return 0;
}

}  // namespace bayctl
