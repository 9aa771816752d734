/*
 * Scans numbered SCSI ports through the transport in the context and fills the caller's
 * DriverRecord array. A port must open and give a valid probe answer before more is asked of it.
 * One scan then makes a record per controller found in the model table, the other a record per
 * distinct driver information block, and wrappers add the driver names in a second pass. The scans
 * set the present flag but never clear it, so records must come in with it clear. An open handle
 * belongs to the scan, which has to close it on each way out of a port's turn.
 */
#include "nvllink/enumeration.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nvllink/miniport.h"
#include "nvllink/model_table.h"

namespace nvllink {
namespace {

constexpr uint32_t kDriverInfoSize = DRIVER_INFO_SIZE;
constexpr uint32_t kControllerInfoSize = 88;
constexpr uint32_t kDeviceEntrySize = 256;
constexpr char kSubsysTag[] = "SUBSYS_";

// The separate declaration carries the format attribute, which lets the compiler check the
// arguments against the format string.
void Print(const LinkContext& ctx, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Print(const LinkContext& ctx, const char* format, ...) {
  if (!ctx.console) return;
  // Longer messages are cut to 255 characters.
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  ctx.console(line);
}

// Zero is also what the callers preset, so a probe value that was never filled in counts as
// invalid.
bool ProbeAnswerValid(uint32_t probe) { return probe != 0 && probe != 0xFFFFFFFFu; }

// A port that opens and answers the probe with a valid answer (its handle closed again).
bool PortAnswersProbe(const LinkContext& ctx, zb::platform::NamedMutex& mutex, int port) {
  uint32_t probe = 0;
  int handle = -1;
  if (!OpenScsiPort(ctx, mutex, port, &probe, &handle) || handle < 0) return false;
  ctx.transport->Close(handle);
  return ProbeAnswerValid(probe);
}

// Copies at most 35 characters of a possibly unterminated text into a 36-byte name, NUL-filled.
void CopyName(char dst[DRIVER_NAME_SIZE], const char* src, size_t srcSize) {
  std::memset(dst, 0, DRIVER_NAME_SIZE);
  size_t n = strnlen(src, srcSize);
  if (n > DRIVER_NAME_SIZE - 1) n = DRIVER_NAME_SIZE - 1;
  std::memcpy(dst, src, n);
}

// The lengths must agree too, so a longer name that merely begins with kMakerDriverName does not
// match.
bool IsMakerDriver(const char name[DRIVER_NAME_SIZE]) {
  const size_t n = std::strlen(kMakerDriverName);
  return strnlen(name, DRIVER_NAME_SIZE) == n && std::memcmp(name, kMakerDriverName, n) == 0;
}

// Low byte first: the bytes 0x34 0x12 give 0x1234.
uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

namespace {

// Reads the driver information block of driver `index` over the open port `handle` and closes the
// handle either way. Byte 1 is cleared so that blocks compare equal for one driver. False when the
// request fails.
bool ReadDriverInfoAndClose(const LinkContext& ctx, zb::platform::NamedMutex& mutex, uint32_t index, int handle,
                            uint8_t (&block)[kDriverInfoSize]) {
  const bool read =
      MiniportIoctl(ctx, mutex, kCodeDriverInfo, &index, sizeof index, block, sizeof block, nullptr, handle) == 0;
  ctx.transport->Close(handle);
  if (read) block[1] = 0;
  return read;
}

}  // namespace

// The result tells only whether the port opened; the handle tells whether the probe request
// worked. 0 with handle -1 means not opened, 1 with -1 means opened but the probe failed and the
// handle is closed again, and 1 with a handle of 0 or more means the caller must close it. *probe
// is written only in the last case. EnumerateDistinctDrivers depends on the difference between the
// first two.
int OpenScsiPort(const LinkContext& ctx, zb::platform::NamedMutex& mutex, int port, uint32_t* probe,
                 int* handle) {
  *handle = ctx.transport->Open(port, nullptr);
  if (*handle < 0) {
    *handle = -1;
    return 0;
  }
  uint32_t answer = 0;
  if (MiniportIoctl(ctx, mutex, kCodeProbe, nullptr, 0, &answer, sizeof answer, nullptr, *handle) != 0) {
    ctx.transport->Close(*handle);
    *handle = -1;
    return 1;
  }
  *probe = answer;
  return 1;
}

uint32_t QueryScsiPortDriver(const LinkContext& ctx, int port, char out[DRIVER_NAME_SIZE]) {
  // EnumerateKnownControllers compares names over their full size, so bytes that the lookup leaves
  // alone must be zero.
  std::memset(out, 0, DRIVER_NAME_SIZE);
  return ctx.transport->RegistryDriver(port, out);
}

// Answers 0 when a subsystem was found and 1 otherwise. On 1 *subsystem is untouched, so the
// caller has to preset it. The first device on the bus with a readable number wins.
int QuerySubsystemIdByBus(const LinkContext& ctx, uint32_t bus, uint32_t* subsystem) {
  std::vector<PciDevice> devices;
  uint32_t error = 0;
  if (!ctx.transport->PciDevices(devices, &error)) {
    Print(ctx, "SetupDiGetClassDevs failed with error: %d\n", static_cast<int>(error));
    return 1;
  }
  Print(ctx, "Begin to enum device info\n");
  for (const PciDevice& d : devices) {
    if (d.busNumber != bus) continue;
    const size_t at = d.hardwareId.find(kSubsysTag);
    if (at == std::string::npos) continue;
    // The eight characters after "SUBSYS_", read as a hexadecimal number.
    const std::string digits = d.hardwareId.substr(at + sizeof kSubsysTag - 1, 8);
    uint32_t value = 0;
    size_t used = 0;
    // Stops at the first character that is no hexadecimal digit: "SUBSYS_12&REV" gives 0x12. At
    // most eight digits are taken, so the value fits 32 bits.
    while (used < digits.size()) {
      const char c = digits[used];
      uint32_t v;
      if (c >= '0' && c <= '9') v = c - '0';
      else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
      else break;
      value = value << 4 | v;
      ++used;
    }
    if (used == 0) continue;  // "SUBSYS_" without a number names no subsystem
    *subsystem = value;
    return 0;
  }
  return 1;
}

// Answers 1 when the controller's ids match a row of the model table. The handle stays open in all
// cases, and *row is written only on a match.
int checkPortForZB(const LinkContext& ctx, zb::platform::NamedMutex& mutex, uint32_t index,
                   int handle, int* row) {
  uint8_t info[kControllerInfoSize] = {};
  uint32_t pciIds = 0;
  if (MiniportIoctl(ctx, mutex, kCodeControllerInfo, &index, sizeof index, info, sizeof info,
                    nullptr, handle) != 0 ||
      MiniportIoctl(ctx, mutex, kCodePciIds, &index, sizeof index, &pciIds, sizeof pciIds, nullptr,
                    handle) != 0) {
    return 0;
  }
  uint32_t deviceId = 0;
  uint32_t subsystemId = 0;
  // This bit selects where the ids come from. When it is clear, the device id is the answer to
  // kCodePciIds and the subsystem is looked up by the bus number in byte 81. When it is set, the
  // device id comes from the device entries and the subsystem id stays 0.
  if ((info[0] & 0x80) == 0) {
    // The result can be ignored: if nothing is found, the preset 0 goes into the model lookup.
    QuerySubsystemIdByBus(ctx, info[81], &subsystemId);
    deviceId = pciIds;
  } else {
    uint32_t entries = 0;
    if (MiniportIoctl(ctx, mutex, kCodeDeviceEntryCount, &index, sizeof index, &entries,
                      sizeof entries, nullptr, handle) == 0) {
      // Bounds the number of requests whatever count the driver reports.
      if (entries > kDeviceEntryLimit) entries = kDeviceEntryLimit;
      for (uint32_t e = 0; e < entries; ++e) {
        const uint32_t in[2] = {index, e};
        uint8_t entry[kDeviceEntrySize] = {};
        if (MiniportIoctl(ctx, mutex, kCodeDeviceEntry, in, sizeof in, entry, sizeof entry, nullptr,
                          handle) == 0) {
          // The first entry that can be read decides. Bytes 40 to 43 holding 34 12 78 56
          // (hexadecimal) give 0x56781234. If no entry can be read, the id stays 0.
          deviceId = static_cast<uint32_t>(ReadU16(entry + 42)) << 16 | ReadU16(entry + 40);
          break;
        }
      }
    }
  }
  Print(ctx, "checkPortForZB did %x sub_devid %x\n", deviceId, subsystemId);
  const int found = FindModelRow(deviceId, subsystemId);
  if (found < 0) return 0;
  if (row) *row = found;
  return 1;
}

uint32_t SetRecordDriverName(const LinkContext& ctx, DriverRecord* record) {
  // The name text starts at the beginning of the block for the old interface and four bytes in
  // otherwise.
  const size_t from = (record->flags & DRIVER_FLAG_OLD_INTERFACE) ? 0 : 4;
  CopyName(record->driverName, reinterpret_cast<const char*>(record->driverInfo) + from,
           kDriverInfoSize - from);
  char registry[DRIVER_NAME_SIZE];
  const uint32_t error = QueryScsiPortDriver(ctx, record->scsiPort, registry);
  // The name from the block was copied first as a fallback, so the record keeps it even though an
  // error is returned.
  if (error != 0) return error;
  CopyName(record->driverName, registry, sizeof registry);
  return 0;
}

int EnumerateKnownControllers(const LinkContext& ctx, DriverRecord* records, int count) {
  zb::platform::NamedMutex mutex;
  if (!mutex.Open(kIoctlMutexName)) {
    Print(ctx, "Create nvlio2ioctlmutex failed, error %d\n", errno);
    return 0;
  }
  if (records == nullptr || count <= 0 || ctx.transport == nullptr) return 0;

  int filled = 0;
  for (int port = 0; port < kKnownControllerPorts; ++port) {
    uint32_t probe = 0;
    int handle = -1;
    if (!OpenScsiPort(ctx, mutex, port, &probe, &handle) || handle < 0) continue;
    if (!ProbeAnswerValid(probe)) {
      ctx.transport->Close(handle);
      continue;
    }
    char name[DRIVER_NAME_SIZE];
    QueryScsiPortDriver(ctx, port, name);

    // The port's 1-based place among the answering ports of the same registry driver.
    int ordinal = 1;
    // Lower ports are probed again for each candidate. If ports 0, 1 and 3 answer with drivers A,
    // B and A, port 3 gets ordinal 2. Ports whose controller is not in the model table count as
    // well, so the ordinals in the records can have gaps.
    for (int q = 0; q < port; ++q) {
      if (!PortAnswersProbe(ctx, mutex, q)) continue;
      char other[DRIVER_NAME_SIZE];
      QueryScsiPortDriver(ctx, q, other);
      if (std::memcmp(other, name, DRIVER_NAME_SIZE) == 0) ++ordinal;
    }
    // The controller index sent with the requests counts from 0, so ordinal 2 asks for index 1.
    // The driver named kMakerDriverName is asked for index 0 on each port.
    const uint32_t index = IsMakerDriver(name) ? 0 : static_cast<uint32_t>(ordinal - 1);

    int row = -1;
    if (!checkPortForZB(ctx, mutex, index, handle, &row)) {
      ctx.transport->Close(handle);
      continue;
    }
    uint8_t block[kDriverInfoSize] = {};
    // The handle is closed inside this call even when the read fails, so this continue must not
    // close it, unlike the one above.
    if (!ReadDriverInfoAndClose(ctx, mutex, index, handle, block)) continue;

    DriverRecord& r = records[filled++];
    std::memcpy(r.driverInfo, block, sizeof block);
    r.flags |= DRIVER_FLAG_PRESENT;
    r.scsiPort = port;
    r.driverOrdinal = ordinal;
    std::memset(r.modelName, 0, sizeof r.modelName);
    const char* model = ModelTable()[row].name;
    std::memcpy(r.modelName, model, strnlen(model, sizeof r.modelName));

    // Every record of the same driver so far, this one included, learns the count. This comes
    // before the limit check so that the last record, too, carries its count.
    for (int i = 0; i < filled; ++i) {
      // Of two records with equal blocks and ordinals 1 and 2, both end up with a count of 2. The
      // match works because byte 1 was cleared in both blocks.
      if ((records[i].flags & DRIVER_FLAG_PRESENT) &&
          std::memcmp(records[i].driverInfo, block, sizeof block) == 0) {
        records[i].driverControllerCount = ordinal;
      }
    }
    if (filled == count) return count;
  }
  return filled;
}

int EnumerateServerDrivers(const LinkContext& ctx, DriverRecord* records, int count) {
  const int filled = EnumerateKnownControllers(ctx, records, count);
  // The loop runs to count, not filled, so it needs its own null test. Lookup errors are dropped
  // here; the name from the information block then stands.
  for (int i = 0; records != nullptr && i < count; ++i) {
    if (records[i].flags & DRIVER_FLAG_PRESENT) SetRecordDriverName(ctx, &records[i]);
  }
  return filled;
}

int EnumerateDistinctDrivers(const LinkContext& ctx, DriverRecord* records, int count) {
  if (records == nullptr || count <= 0 || ctx.transport == nullptr) return 0;
  zb::platform::NamedMutex mutex;
  if (!mutex.Open(kIoctlMutexName)) {
    Print(ctx, "Create nvlio2ioctlmutex failed, error %d\n", errno);
    return 0;
  }
  int filled = 0;
  for (int port = 0; port < kDistinctDriverPortLimit; ++port) {
    uint32_t probe = 0;
    int handle = -1;
    // A port that does not open ends the scan, where EnumerateKnownControllers would go on to the
    // next. A port that opens but fails the probe is only skipped.
    if (!OpenScsiPort(ctx, mutex, port, &probe, &handle)) break;
    if (handle < 0) continue;
    if (!ProbeAnswerValid(probe)) {
      ctx.transport->Close(handle);
      continue;
    }
    const uint32_t index = 0;
    uint8_t block[kDriverInfoSize] = {};
    if (!ReadDriverInfoAndClose(ctx, mutex, index, handle, block)) continue;

    bool seen = false;
    // Blocks A, A and B on ports 0, 1 and 2 give two records, for ports 0 and 2. The model table
    // is not consulted in this scan.
    for (int i = 0; i < filled && !seen; ++i) {
      seen = (records[i].flags & DRIVER_FLAG_PRESENT) &&
             std::memcmp(records[i].driverInfo, block, sizeof block) == 0;
    }
    if (seen) continue;
    DriverRecord& r = records[filled++];
    std::memcpy(r.driverInfo, block, sizeof block);
    r.flags |= DRIVER_FLAG_PRESENT;
    r.scsiPort = port;
    if (filled == count) return count;
  }
  return filled;
}

// Answers an error code, not a number of drivers: 0 also when none was found or the arguments are
// unusable.
int GetDriversWith(const LinkContext& ctx, DriverRecord* records, int count) {
  if (records == nullptr || count <= 0) return 0;
  EnumerateDistinctDrivers(ctx, records, count);
  int result = 0;
  for (int i = 0; i < count; ++i) {
    if (!(records[i].flags & DRIVER_FLAG_PRESENT)) continue;
    const uint32_t error = SetRecordDriverName(ctx, &records[i]);
    // A later success does not clear an earlier error, but a later error replaces it: lookups
    // giving 2, 0 and 5 answer 5.
    if (error != 0) result = static_cast<int>(error);
  }
  return result;
}

}  // namespace nvllink
