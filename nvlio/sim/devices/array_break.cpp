// "nvlsim break-array ID": the array's own metadata is lost. The array (with the parts of a
// composite array) leaves the machine and its space on the member disks is free again, while the
// members keep their configuration areas and the controller's flash keeps its recovery records:
// what an array that must be created again from its recovery record looks like. No driver event is
// raised; the next scan of the arrays no longer finds it.
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "nvlio/sim/devices/sim_device.h"
#include "nvlio/sim_internal.h"

namespace nvlsim {

namespace {

bool ParseId(const std::string& text, uint32_t* id) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v == 0 || v > 0xFFFFFFFEull) return false;
  *id = static_cast<uint32_t>(v);
  return true;
}

class ArrayBreak : public SimDevice {
 public:
  const char* Kind() const override { return "array-break"; }

  bool Command(Machine& m, uint64_t, const std::vector<std::string>& args, std::string* why) override {
    if (args.size() != 3 || args[1] != "break-array") {
      *why = "the command is break-array ID";
      return false;
    }
    uint32_t id = 0;
    if (!ParseId(args[2], &id)) {
      *why = "\"" + args[2] + "\" is not an array id";
      return false;
    }
    const Array* a = m.FindArray(id);
    if (a == nullptr) {
      *why = "no array " + args[2];
      return false;
    }
    if (NVL_ID_VALID(a->parent)) {
      *why = "array " + args[2] + " is a part of a composite array: break that one";
      return false;
    }
    if (IsTransformSource(*a) || IsTransformTarget(*a)) {
      *why = "array " + args[2] + " is being expanded or migrated";
      return false;
    }
    std::vector<uint32_t> ids;
    if (IsComposite(m, *a)) ids = a->members;
    ids.push_back(id);
    for (uint32_t gone : ids) {
      for (Disk& d : m.disks) ReleaseExtent(d, gone);
      m.arrays.erase(std::remove_if(m.arrays.begin(), m.arrays.end(), [&](const Array& x) { return x.id == gone; }),
                     m.arrays.end());
    }
    return true;
  }
};

}  // namespace

SimDevice* NewArrayBreak() { return new ArrayBreak; }

}  // namespace nvlsim
