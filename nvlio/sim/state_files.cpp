// Encodings of the state folder's files besides the state file.
#include "nvlio/sim/state_files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "nvlio/sim/byte_fields.h"

namespace nvlsim {

namespace {

// Turns parts of a Machine into file bytes and back, and maps ids and keys to file names. The
// readers check their whole input before they touch the machine or disk, so a refused file leaves
// it as it was. Each reader mirrors its writer field by field, so a change to a format has to be
// made on both sides.
constexpr char kEventsMagic[8] = {'N', 'V', 'L', 'E', 'V', 'T', 'S', '1'};

bool Fail(std::string* why, const char* text) {
  if (why) *why = text;
  return false;
}

bool SafeNameByte(unsigned char c) { return std::isalnum(c) || c == '-' || c == '_' || c == '.'; }

}  // namespace

std::string EventsToBytes(const Machine& m) {
  std::string out(kEventsMagic, sizeof kEventsMagic);
  AppendBytes<uint32_t>(out, static_cast<uint32_t>(m.instances.size()));
  for (const auto& d : m.instances) {
    AppendBytes<uint32_t>(out, static_cast<uint32_t>(d.events.size()));
    out.append(reinterpret_cast<const char*>(d.events.data()), d.events.size() * sizeof(NvlDriverEvent));
  }
  return out;
}

bool EventsFromBytes(const std::string& data, Machine& m, std::string* why) {
  if (data.size() < sizeof kEventsMagic || std::memcmp(data.data(), kEventsMagic, sizeof kEventsMagic) != 0)
    return Fail(why, "not an event file");
  size_t at = sizeof kEventsMagic;
  uint32_t count = 0;
  // The count must match before the vector is sized, so a damaged count cannot ask for a huge
  // allocation.
  if (!TakeBytes(data, &at, &count) || count != m.instances.size()) return Fail(why, "another number of driver instances");
  std::vector<std::vector<NvlDriverEvent>> queues(count);
  for (auto& q : queues) {
    uint32_t n = 0;
    // Dividing the bytes left by the record size avoids an overflow in n times that size. With 100
    // bytes left and 44-byte records two fit, so n = 3 is refused.
    if (!TakeBytes(data, &at, &n) || n > 65536 || (data.size() - at) / sizeof(NvlDriverEvent) < n)
      return Fail(why, "the file ends early");
    q.resize(n);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (n != 0) std::memcpy(q.data(), data.data() + at, n * sizeof(NvlDriverEvent));
    at += n * sizeof(NvlDriverEvent);
  }
  if (at != data.size()) return Fail(why, "bytes after the last event");
  for (size_t i = 0; i < queues.size(); ++i) m.instances[i].events = std::move(queues[i]);
  return true;
}

std::string ConfigToBytes(const Disk& d) {
  std::string out(d.config.begin(), d.config.end());
  out.append(d.staged.begin(), d.staged.end());
  return out;
}

bool ConfigFromBytes(const std::string& data, Disk& d, std::string* why) {
  if (data.size() != NVL_CONFIG_AREA_SIZE && data.size() != 2 * NVL_CONFIG_AREA_SIZE)
    return Fail(why, "a configuration area of another size");
  d.config.assign(data.begin(), data.begin() + NVL_CONFIG_AREA_SIZE);
  // Without the clear below, a record staged earlier would outlive the load of a file that has
  // none.
  if (data.size() > NVL_CONFIG_AREA_SIZE) d.staged.assign(data.begin() + NVL_CONFIG_AREA_SIZE, data.end());
  else d.staged.clear();
  return true;
}

bool ConfigIsBlank(const Disk& d) {
  const SharedBytes& c = d.config;
  return d.staged.empty() && std::all_of(c.begin(), c.end(), [](uint8_t b) { return b == 0; });
}

std::string DiskFileName(uint32_t id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%x.json", id);
  return buf;
}

std::string ConfigFileName(uint32_t id) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%x.bin", id);
  return buf;
}

std::string DataFileName(const std::string& key) {
  std::string out;
  for (unsigned char c : key) {
    // A leading dot is escaped, so no key yields a hidden name; '%' is escaped too, which keeps
    // the mapping reversible. "a/b" gives "a%2Fb.bin" and ".x" gives "%2Ex.bin".
    if (SafeNameByte(c) && !(c == '.' && out.empty())) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out + ".bin";
}

bool DataKeyOfFile(const std::string& name, std::string* key) {
  if (name.size() < 5 || name.compare(name.size() - 4, 4, ".bin") != 0) return false;
  std::string out;
  for (size_t i = 0; i + 4 < name.size(); ++i) {
    if (name[i] == '%') {
      // Both digits must lie before the suffix: "a%2.bin" has i = 1 and 3 >= 3, so it is refused.
      if (i + 2 >= name.size() - 4) return false;
      unsigned v = 0;
      if (std::sscanf(name.substr(i + 1, 2).c_str(), "%2X", &v) != 1) return false;
      out.push_back(static_cast<char>(v));
      i += 2;
    } else {
      out.push_back(name[i]);
    }
  }
  *key = out;
  return !out.empty();
}

}  // namespace nvlsim
