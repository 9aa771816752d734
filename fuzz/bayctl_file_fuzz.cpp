// Fuzz target of the enclosure script file: the input is loaded as a script file (with a fake bus
// and a fixed clock), then every export runs over what it loaded: the listing, the value names of
// every listed property (its range and the 32 bits), a write of every listed id, slot-status
// reports, a second start over the same text, and the stop.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bayctl/library/enclosure_library.h"
#include "bayctl/tests/fake_bus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  bayctl::test::FakeBus bus;
  int64_t now = 1000;
  bayctl::EnclosureLibrary library(bus.Host(), [&now] { return now; });
  for (int round = 0; round < 2; ++round) {
    if (library.InitFromText(text) != 0) return 0;
    EnclosureProperty records[64];
    const int n = library.GetProperties(records, 64);
    char name[64];
    for (int i = 0; i < n; ++i) {
      const EnclosureProperty& p = records[i];
      const int id = static_cast<int>(p.id);
      for (int64_t v = p.low; v <= p.high && v < static_cast<int64_t>(p.low) + 300; ++v)
        library.GetValueString(id, static_cast<int>(v), name, static_cast<int>(1 + v % 63));
      for (int bit = 0; bit < 32; ++bit) library.GetValueString(id, bit, name, sizeof name);
      library.SetProperty(id, p.value);
    }
    library.GetValueString(255, 0, name, sizeof name);
    library.SetProperty(-1, 0);
    library.SetStatus(0, 1, 0x14);
    now += 100000;
    library.SetStatus(1, 2, 0);
  }
  library.Deinit();
  return 0;
}
