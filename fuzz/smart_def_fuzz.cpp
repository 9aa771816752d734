// Fuzz target of the smart.def reader: the input is a definition text; every section is asked for
// every attribute id with a small and a large buffer, and the patterns are matched against texts
// taken from the input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "server/model/health/smart_names.h"

using namespace zb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  const auto sections = ParseSmartDefinitions(in);
  const std::string model = text.substr(0, std::min<size_t>(text.size(), 40));
  const std::string firmware = text.size() > 40 ? text.substr(40, 8) : std::string();
  for (const SmartDefinitionSection& s : sections) {
    s.MatchesDevice(model, firmware);
    for (int id = 0; id < 256; ++id) {
      char small[8], large[128];
      if (s.GetAttributeName(static_cast<uint8_t>(id), small, sizeof small) && std::strlen(small) >= sizeof small)
        __builtin_trap();
      s.GetAttributeName(static_cast<uint8_t>(id), large, sizeof large);
    }
  }
  return 0;
}
