// Fuzz target of the enclosure script interpreter. The input is several scripts separated by line
// feeds, run one after another in one context (so variables and arrays carry over, as in the
// library), over a deterministic fake bus whose replies follow from the requests; the first byte
// picks the bus's behaviour (echo, fixed long reply, failure, over-long count). No real sleeping.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bayctl/script/interpreter.h"
#include "bayctl/tests/fake_bus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  bayctl::test::FakeBus bus;
  switch (data[0] % 4) {
    case 0: break;  // reply = request + 1
    case 1: bus.reply.assign(300, 0x5A); break;
    case 2: bus.result = 0x33; break;
    default: bus.claimed_count = 100000; break;
  }
  auto context = bayctl::CreateScriptContext(bus.Host());
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t start = 0;
  for (int scripts = 0; scripts < 32 && start <= text.size(); ++scripts) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string script = text.substr(start, end - start);
    const bayctl::ScriptBinding bindings[] = {{"$i", scripts}, {"$v", static_cast<int32_t>(size)}};
    int32_t value = 0;
    bayctl::RunScript(*context, script.c_str(), &value, bindings, scripts % 3);
    start = end + 1;
  }
  bayctl::FreeScriptContext(std::move(context));
  return 0;
}
