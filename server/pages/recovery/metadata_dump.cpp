/*
 * Packs the metadata of the disks chosen in a web request into one binary image and saves it to a
 * file. Parameters named "dump_<index>" fill a table of 256 slots with device ids; the table is
 * then walked in index order, so the blocks follow the index and not the order of the parameters.
 * One disk whose metadata cannot be read makes the whole dump fail. Both entry points return false
 * on failure and set their output only on success.
 */
#include "server/pages/recovery/metadata_dump.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "nvlio/nvlio.h"
#include "platform/atomic_file.h"
#include "server/core/http/file_kind.h"
#include "server/core/http/http_request.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/device_api.h"
#include "server/model/device_format.h"
#include "server/model/device_record.h"

namespace zb {

namespace {

constexpr int kSlots = 256;
constexpr size_t kLabelBytes = 48;
// Label and location take the first 48 + 80 = 128 bytes of a block, ahead of the metadata.
constexpr size_t kLocationBytes = 80;
const char kPrefix[] = "dump_";

// The decimal index after "dump_": 0 when the text is empty or holds a non-digit; wraps in 32 bits.
int32_t DumpIndex(const std::string& name) {
  uint32_t value = 0;
  for (size_t i = sizeof kPrefix - 1; i < name.size(); ++i) {
    const char c = name[i];
    if (c < '0' || c > '9') return 0;
    value = value * 10u + static_cast<uint32_t>(c - '0');
  }
  // 4294967297 wraps to 1, and 2147483648 comes out negative, which the caller's range check
  // drops.
  return static_cast<int32_t>(value);
}

void PutU16(std::string* out, size_t at, uint16_t value) {
  (*out)[at] = static_cast<char>(value & 0xFF);
  (*out)[at + 1] = static_cast<char>(value >> 8);
}

void PutText(std::string* out, size_t at, size_t width, const std::string& text) {
  std::memcpy(out->data() + at, text.data(), std::min(width, text.size()));
}

}  // namespace

bool BuildMetadataDump(const HttpRequest& request, std::string* out) {
  uint32_t slots[kSlots] = {};
  uint16_t count = 0;
  for (const auto& [name, value] : request.params) {
    if (name.compare(0, sizeof kPrefix - 1, kPrefix) != 0) continue;
    // Every matching name counts, even one with a bad id or a repeated index, so the buffer sized
    // from this can hold a block for each filled slot; blocks left over stay zero at the end.
    if (count < 0xFFFF) ++count;
    const int32_t index = DumpIndex(name);
    const uint32_t id = static_cast<uint32_t>(ParseIdSuffix(value));
    if (IsValidDeviceId(id) && index >= 0 && index < kSlots) slots[index] = id;
  }
  std::string file(kDumpHeaderBytes + static_cast<size_t>(count) * kDumpBlockBytes, '\0');
  PutU16(&file, 0, count);
  PutU16(&file, 2, static_cast<uint16_t>(kDumpHeaderBytes));
  PutU16(&file, 4, static_cast<uint16_t>(kDumpMetadataBytes));
  size_t at = kDumpHeaderBytes;
  for (int slot = 0; slot < kSlots; ++slot) {
    if (slots[slot] == 0) continue;
    NvlMetadataDumpRequest dump;
    std::memset(&dump, 0, sizeof dump);
    dump.device_id = slots[slot];
    dump.sector_count = 5;
    dump.back_sector_count = 5;
    if (nvl_dump_metadata(&dump) != 1) return false;
    std::printf("Dump Meta OK sectors %d backsectors %d\n", dump.sector_count, dump.back_sector_count);
    std::fflush(stdout);
    // Cleared first because the result of the query is ignored: if nothing is written, the label
    // starts with "0-0-".
    NvlDeviceInfoV4 info;
    std::memset(&info, 0, sizeof info);
    (void)DeviceApi::GetDeviceInfoV4(0, slots[slot], &info);
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&info);
    std::string serial;
    GetDiskSerialText(slots[slot], serial);
    char label[kLabelBytes + 64];
    std::snprintf(label, sizeof label, "%d-%d-%s", raw[45], raw[46], serial.c_str());
    std::string location;
    DescribeDiskLocation(slots[slot], location);
    PutText(&file, at, kLabelBytes, label);
    PutText(&file, at + kLabelBytes, kLocationBytes, location);
    std::memcpy(file.data() + at + kLabelBytes + kLocationBytes, dump.data, kDumpMetadataBytes);
    at += kDumpBlockBytes;
  }
  *out = std::move(file);
  return true;
}

bool SaveMetadataDump(WebGuiHandler* handler, HttpRequest* request, std::string* path) {
  std::string data;
  if (handler == nullptr || request == nullptr || !BuildMetadataDump(*request, &data)) return false;
  // A name of our own in the private folder: reserved first, then written through a temporary file.
  std::string name = handler->tempDir + "DUMP-XXXXXX.bin";
  // 4 is the length of ".bin", which stays behind the replaced X's; the name is changed in place
  // and the file created at once, so no other call gets it.
  const int fd = ::mkstemps(name.data(), 4);
  if (fd < 0) return false;
  ::close(fd);
  std::printf("Save metadata to file %s: write \n", name.c_str());
  std::fflush(stdout);
  if (!zb::platform::WriteFileTransient(name, data, 0600)) {
    ::unlink(name.c_str());
    return false;
  }
  *path = name;
  return true;
}

}  // namespace zb
