// Decoders of the SCSI log pages, mode data, sense data and defect-list headers that the disk-health
// functions read, with the texts of informational-exception sense codes and log parameters.
//
// Every decoder takes the bytes actually returned (data, length) and never reads past them, whatever
// lengths the page itself claims. Pure functions: any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zb {

// One log value handed to callers: key = log page << 8 | parameter code.
struct ScsiLogEntry {
  uint32_t key;
  uint64_t value;
  uint8_t unused[8];
};

// Bits of the supported-pages mask, by log page.
namespace ScsiLogPageBit {
inline constexpr uint32_t InformationalExceptions = 0x1, Temperature = 0x2, SelfTest = 0x4, StartStop = 0x8,
                          ReadErrors = 0x10, WriteErrors = 0x20, VerifyErrors = 0x40, NonMediumErrors = 0x80,
                          LastErrorEvents = 0x100, BackgroundScan = 0x200, TapeAlert = 0x400,
                          CacheStatistics = 0x800, PowerOnTime = 0x1000;
}

// The mask bit of a log page code, 0 for pages not tracked.
uint32_t ScsiLogPageMaskBit(uint8_t page);

// Supported-pages page (log page 0): the mask of the listed pages (codes from byte 4 up to byte 3's
// value + 4).
uint32_t DecodeSupportedLogPages(const uint8_t* page, size_t length);

// Calls visit(code, value bytes, value length) for each parameter of a log page, stepping by 4 +
// the parameter's length byte while more than 3 bytes of the page remain; a parameter that runs
// past the page or the returned bytes ends the walk. Returns the number of parameters visited.
template <typename Visit>
int WalkLogParameters(const uint8_t* page, size_t length, Visit visit) {
  if (!page || length < 4) return 0;
  size_t end = 4 + (static_cast<size_t>(page[2]) << 8 | page[3]);
  if (end > length) end = length;
  size_t pos = 4;
  int count = 0;
  while (end > pos && end - pos > 3) {
    const uint16_t code = static_cast<uint16_t>(page[pos] << 8 | page[pos + 1]);
    const size_t len = page[pos + 3];
    if (pos + 4 + len > end) break;
    visit(code, page + pos + 4, len);
    ++count;
    pos += 4 + len;
  }
  return count;
}

// A parameter value: its bytes big-endian; of a value longer than 8 bytes its last 8 bytes.
uint64_t LogParameterValue(const uint8_t* bytes, size_t length);

// Error-counter page (0x02, 0x03, 0x05): parameters 0 to 6 into present/values (cleared first).
void DecodeErrorCounterPage(const uint8_t* page, size_t length, bool present[7], uint64_t values[7]);

// Cache statistics page (0x37): -1 when the page code is not 0x37 or a parameter code exceeds 4;
// else the entries written (at most capacity; the array is cleared first).
int DecodeCacheStatisticsPage(const uint8_t* page, size_t length, ScsiLogEntry* entries, int capacity);

// Power-on time page (0x3E): -1 when the page code is not 0x3E, its length is 3 or less, fewer than
// two parameters have code 0 or 8 or more than four have other codes; else one entry (keys 0x3E00,
// 0x3E08) per parameter of code 0 or 8, at most capacity (cleared first).
int DecodePowerOnTimePage(const uint8_t* page, size_t length, ScsiLogEntry* entries, int capacity);

// Informational-exceptions page (0x2F): ASC and ASCQ of its first parameter when that parameter
// holds at least 2 bytes; both 0 otherwise.
void DecodeIeLogPage(const uint8_t* page, size_t length, uint8_t* asc, uint8_t* ascq);

// Fixed-format sense data (response code 0x70 or 0x71) with an additional length above 5: true with
// ASC and ASCQ; false (both left 0) for anything else.
bool DecodeFixedSense(const uint8_t* sense, size_t length, uint8_t* asc, uint8_t* ascq);

// Temperature page (0x0D): current (byte 9) and reference (byte 15) in degrees Celsius; bytes not
// returned read as 0.
void DecodeTemperaturePage(const uint8_t* page, size_t length, uint8_t* current, uint8_t* reference);

// Offset of the first mode page in mode data of form 6 or 10; -1 when it cannot be located.
int LocateModePage(const uint8_t* data, size_t length, int form);

// Header of READ DEFECT DATA(10) for the grown list in `format`: the count of 8-byte entries, or -1
// when the grown list is not valid or the reply's format does not share a bit with `format`.
int DecodeGrownDefectCount(const uint8_t* reply, size_t length, uint8_t format);

// True when ASC names an informational exception (0x5D failure prediction, 0x0B warning).
bool IsInformationalExceptionAsc(uint8_t asc);

// Upper-case description of an informational-exception code, or null.
const char* GetIeSenseText(uint8_t asc, uint8_t ascq);
// Name of a log parameter (key = page << 8 | code), trailing blanks included, or null.
const char* GetScsiLogParameterName(uint32_t key);

}  // namespace zb
