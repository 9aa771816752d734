#include "server/pages/create/tests/create_test_support.h"

#include <fstream>
#include <map>

#include "server/views/tests/views_test_support.h"

namespace create_test {

const char* ScenarioFile(const std::string& name, const std::string& text) {
  static std::map<std::string, std::string> paths;
  auto found = paths.find(name);
  if (found != paths.end()) return found->second.c_str();
  const std::string path = views_test::ModelTest::Folder() + "/" + name + ".json";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return paths.emplace(name, path).first->second.c_str();
}

}  // namespace create_test
