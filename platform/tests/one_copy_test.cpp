// One copy of the platform layer per process: the shared libraries and the server program use
// libplatform.so and carry no copy of their own (two copies would mean two sets of held named
// mutexes and two private temporary folders in one process).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Standard output of `command` (empty when it cannot run).
std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The names of the functions and objects of the layer that `nmOutput` (nm -C --defined-only) shows
// defined: code and data, not the weak copies of inline functions of its headers.
std::string OwnDefinitions(const std::string& nmOutput) {
  std::string found;
  size_t start = 0;
  while (start < nmOutput.size()) {
    size_t end = nmOutput.find('\n', start);
    if (end == std::string::npos) end = nmOutput.size();
    const std::string line = nmOutput.substr(start, end - start);
    start = end + 1;
    const size_t space = line.find(' ');
    if (space == std::string::npos || space + 3 > line.size()) continue;
    const char type = line[space + 1];
    if (std::string("TtDdBbRr").find(type) == std::string::npos) continue;
    if (line.compare(space + 3, 14, "zb::platform::") == 0) found += line + "\n";
  }
  return found;
}

TEST(PlatformOneCopy, BinariesUseTheSharedLayerAndDefineNoneOfIt) {
  const std::string build = ZB_BINARY_DIR;
  const struct {
    const char* name;
    std::string path;
  } binaries[] = {
      {"libnvlio.so", build + "/lib/libnvlio.so"},
      {"libnvllink.so", build + "/lib/libnvllink.so"},
      {"zbnode", build + "/bin/zbnode"},
  };
  // The layer itself defines its functions (a check that the tools work).
  ASSERT_NE(OwnDefinitions(CommandOutput("nm -C --defined-only '" + build + "/lib/libplatform.so'"))
                .find("zb::platform::TempDir"),
            std::string::npos);
  for (const auto& b : binaries) {
    const std::string dynamic = CommandOutput("readelf -d '" + b.path + "'");
    ASSERT_FALSE(dynamic.empty()) << b.name << " missing";
    EXPECT_NE(dynamic.find("[libplatform.so]"), std::string::npos) << b.name << " does not use libplatform.so";
    const std::string own = OwnDefinitions(CommandOutput("nm -C --defined-only '" + b.path + "'"));
    EXPECT_EQ(own, "") << b.name << " carries its own copy";
  }
}

}  // namespace
