/*
 * Turns raw SCSI replies into masks, counters, temperatures and sense codes, and maps codes to
 * English text. Nothing here talks to a disk or keeps state between calls: scsi_health reads the
 * bytes and passes them in with the number to be looked at. The decoders check lengths before they
 * use fixed offsets, and multi-byte numbers are big-endian. Counter pages are walked parameter by
 * parameter with WalkLogParameters, and the keys given to their entries are the ones the parameter
 * name table is searched by.
 */
#include "server/model/health/scsi_pages.h"

#include <cstring>

namespace zb {

namespace {

// Pairs a log page code with its single bit in the supported-pages mask.
struct PageBit {
  uint8_t page;
  uint32_t bit;
};

// The bits are the program's own numbering and do not follow from the page codes: page 0x2F is bit
// 0x1, page 0x03 is bit 0x10. They have to agree with the ScsiLogPageBit constants that
// scsi_health tests, or it would read pages the disk never listed.
constexpr PageBit kPageBits[] = {
    {0x2F, 0x1},  {0x0D, 0x2},   {0x10, 0x4},   {0x0E, 0x8},   {0x03, 0x10},  {0x02, 0x20},   {0x05, 0x40},
    {0x06, 0x80}, {0x07, 0x100}, {0x15, 0x200}, {0x2E, 0x400}, {0x37, 0x800}, {0x3E, 0x1000},
};

// One sense code, as its ASC and ASCQ bytes, with the text shown for it.
struct IeText {
  uint8_t asc;
  uint8_t ascq;
  const char* text;
};

// Informational-exception descriptions in the order of the sense-code tables.
constexpr IeText kIeTexts[] = {
    {0x0B, 0x00, "WARNING"},
    {0x0B, 0x01, "WARNING - SPECIFIED TEMPERATURE EXCEEDED"},
    {0x0B, 0x02, "WARNING - ENCLOSURE DEGRADED"},
    {0x5D, 0x00, "FAILURE PREDICTION THRESHOLD EXCEEDED"},
    {0x5D, 0x01, "MEDIA FAILURE PREDICTION THRESHOLD EXCEEDED"},
    {0x5D, 0x02, "LOGICAL UNIT FAILURE PREDICTION THRESHOLD EXCEEDED"},
    {0x5D, 0x03, "SPARE AREA EXHAUSTION PREDICTION THRESHOLD EXCEEDED"},
    {0x5D, 0x10, "HARDWARE IMPENDING FAILURE GENERAL HARD DRIVE FAILURE"},
    {0x5D, 0x11, "HARDWARE IMPENDING FAILURE DRIVE ERROR RATE TOO HIGH"},
    {0x5D, 0x12, "HARDWARE IMPENDING FAILURE DATA ERROR RATE TOO HIGH"},
    {0x5D, 0x13, "HARDWARE IMPENDING FAILURE SEEK ERROR RATE TOO HIGH"},
    {0x5D, 0x14, "HARDWARE IMPENDING FAILURE TOO MANY BLOCK REASSIGNS"},
    {0x5D, 0x15, "HARDWARE IMPENDING FAILURE ACCESS TIMES TOO HIGH"},
    {0x5D, 0x16, "HARDWARE IMPENDING FAILURE START UNIT TIMES TOO HIGH"},
    {0x5D, 0x17, "HARDWARE IMPENDING FAILURE CHANNEL PARAMETRICS"},
    {0x5D, 0x18, "HARDWARE IMPENDING FAILURE CONTROLLER DETECTED"},
    {0x5D, 0x19, "HARDWARE IMPENDING FAILURE THROUGHPUT PERFORMANCE"},
    {0x5D, 0x1A, "HARDWARE IMPENDING FAILURE SEEK TIME PERFORMANCE"},
    {0x5D, 0x1B, "HARDWARE IMPENDING FAILURE SPIN-UP RETRY COUNT"},
    {0x5D, 0x1C, "HARDWARE IMPENDING FAILURE DRIVE CALIBRATION RETRY COUNT"},
    {0x5D, 0x20, "CONTROLLER IMPENDING FAILURE GENERAL HARD DRIVE FAILURE"},
    {0x5D, 0x21, "CONTROLLER IMPENDING FAILURE DRIVE ERROR RATE TOO HIGH"},
    {0x5D, 0x22, "CONTROLLER IMPENDING FAILURE DATA ERROR RATE TOO HIGH"},
    {0x5D, 0x23, "CONTROLLER IMPENDING FAILURE SEEK ERROR RATE TOO HIGH"},
    {0x5D, 0x24, "CONTROLLER IMPENDING FAILURE TOO MANY BLOCK REASSIGNS"},
    {0x5D, 0x25, "CONTROLLER IMPENDING FAILURE ACCESS TIMES TOO HIGH"},
    {0x5D, 0x26, "CONTROLLER IMPENDING FAILURE START UNIT TIMES TOO HIGH"},
    {0x5D, 0x27, "CONTROLLER IMPENDING FAILURE CHANNEL PARAMETRICS"},
    {0x5D, 0x28, "CONTROLLER IMPENDING FAILURE CONTROLLER DETECTED"},
    {0x5D, 0x29, "CONTROLLER IMPENDING FAILURE THROUGHPUT PERFORMANCE"},
    {0x5D, 0x2A, "CONTROLLER IMPENDING FAILURE SEEK TIME PERFORMANCE"},
    {0x5D, 0x2B, "CONTROLLER IMPENDING FAILURE SPIN-UP RETRY COUNT"},
    {0x5D, 0x2C, "CONTROLLER IMPENDING FAILURE DRIVE CALIBRATION RETRY COUNT"},
    {0x5D, 0x30, "DATA CHANNEL IMPENDING FAILURE GENERAL HARD DRIVE FAILURE"},
    {0x5D, 0x31, "DATA CHANNEL IMPENDING FAILURE DRIVE ERROR RATE TOO HIGH"},
    {0x5D, 0x32, "DATA CHANNEL IMPENDING FAILURE DATA ERROR RATE TOO HIGH"},
    {0x5D, 0x33, "DATA CHANNEL IMPENDING FAILURE SEEK ERROR RATE TOO HIGH"},
    {0x5D, 0x34, "DATA CHANNEL IMPENDING FAILURE TOO MANY BLOCK REASSIGNS"},
    {0x5D, 0x35, "DATA CHANNEL IMPENDING FAILURE ACCESS TIMES TOO HIGH"},
    {0x5D, 0x36, "DATA CHANNEL IMPENDING FAILURE START UNIT TIMES TOO HIGH"},
    {0x5D, 0x37, "DATA CHANNEL IMPENDING FAILURE CHANNEL PARAMETRICS"},
    {0x5D, 0x38, "DATA CHANNEL IMPENDING FAILURE CONTROLLER DETECTED"},
    {0x5D, 0x39, "DATA CHANNEL IMPENDING FAILURE THROUGHPUT PERFORMANCE"},
    {0x5D, 0x3A, "DATA CHANNEL IMPENDING FAILURE SEEK TIME PERFORMANCE"},
    {0x5D, 0x3B, "DATA CHANNEL IMPENDING FAILURE SPIN-UP RETRY COUNT"},
    {0x5D, 0x3C, "DATA CHANNEL IMPENDING FAILURE DRIVE CALIBRATION RETRY COUNT"},
    {0x5D, 0x40, "SERVO IMPENDING FAILURE GENERAL HARD DRIVE FAILURE"},
    {0x5D, 0x41, "SERVO IMPENDING FAILURE DRIVE ERROR RATE TOO HIGH"},
    {0x5D, 0x42, "SERVO IMPENDING FAILURE DATA ERROR RATE TOO HIGH"},
    {0x5D, 0x43, "SERVO IMPENDING FAILURE SEEK ERROR RATE TOO HIGH"},
    {0x5D, 0x44, "SERVO IMPENDING FAILURE TOO MANY BLOCK REASSIGNS"},
    {0x5D, 0x45, "SERVO IMPENDING FAILURE ACCESS TIMES TOO HIGH"},
    {0x5D, 0x46, "SERVO IMPENDING FAILURE START UNIT TIMES TOO HIGH"},
    {0x5D, 0x47, "SERVO IMPENDING FAILURE CHANNEL PARAMETRICS"},
    {0x5D, 0x48, "SERVO IMPENDING FAILURE CONTROLLER DETECTED"},
    {0x5D, 0x49, "SERVO IMPENDING FAILURE THROUGHPUT PERFORMANCE"},
    {0x5D, 0x4A, "SERVO IMPENDING FAILURE SEEK TIME PERFORMANCE"},
    {0x5D, 0x4B, "SERVO IMPENDING FAILURE SPIN-UP RETRY COUNT"},
    {0x5D, 0x4C, "SERVO IMPENDING FAILURE DRIVE CALIBRATION RETRY COUNT"},
    {0x5D, 0x60, "FIRMWARE IMPENDING FAILURE GENERAL HARD DRIVE FAILURE"},
    {0x5D, 0x61, "FIRMWARE IMPENDING FAILURE DRIVE ERROR RATE TOO HIGH"},
    {0x5D, 0x62, "FIRMWARE IMPENDING FAILURE DATA ERROR RATE TOO HIGH"},
    {0x5D, 0x63, "FIRMWARE IMPENDING FAILURE SEEK ERROR RATE TOO HIGH"},
    {0x5D, 0x64, "FIRMWARE IMPENDING FAILURE TOO MANY BLOCK REASSIGNS"},
    {0x5D, 0x65, "FIRMWARE IMPENDING FAILURE ACCESS TIMES TOO HIGH"},
    {0x5D, 0x66, "FIRMWARE IMPENDING FAILURE START UNIT TIMES TOO HIGH"},
    {0x5D, 0x67, "FIRMWARE IMPENDING FAILURE CHANNEL PARAMETRICS"},
    {0x5D, 0x68, "FIRMWARE IMPENDING FAILURE CONTROLLER DETECTED"},
    {0x5D, 0x69, "FIRMWARE IMPENDING FAILURE THROUGHPUT PERFORMANCE"},
    {0x5D, 0x6A, "FIRMWARE IMPENDING FAILURE SEEK TIME PERFORMANCE"},
    {0x5D, 0x6B, "FIRMWARE IMPENDING FAILURE SPIN-UP RETRY COUNT"},
    {0x5D, 0x6C, "FIRMWARE IMPENDING FAILURE DRIVE CALIBRATION RETRY COUNT"},
    {0x5D, 0x50, "SPINDLE IMPENDING FAILURE GENERAL HARD DRIVE FAILURE"},
    {0x5D, 0x51, "SPINDLE IMPENDING FAILURE DRIVE ERROR RATE TOO HIGH"},
    {0x5D, 0x52, "SPINDLE IMPENDING FAILURE DATA ERROR RATE TOO HIGH"},
    {0x5D, 0x53, "SPINDLE IMPENDING FAILURE SEEK ERROR RATE TOO HIGH"},
    {0x5D, 0x54, "SPINDLE IMPENDING FAILURE TOO MANY BLOCK REASSIGNS"},
    {0x5D, 0x55, "SPINDLE IMPENDING FAILURE ACCESS TIMES TOO HIGH"},
    {0x5D, 0x56, "SPINDLE IMPENDING FAILURE START UNIT TIMES TOO HIGH"},
    {0x5D, 0x57, "SPINDLE IMPENDING FAILURE CHANNEL PARAMETRICS"},
    {0x5D, 0x58, "SPINDLE IMPENDING FAILURE CONTROLLER DETECTED"},
    {0x5D, 0x59, "SPINDLE IMPENDING FAILURE THROUGHPUT PERFORMANCE"},
    {0x5D, 0x5A, "SPINDLE IMPENDING FAILURE SEEK TIME PERFORMANCE"},
    {0x5D, 0x5B, "SPINDLE IMPENDING FAILURE SPIN-UP RETRY COUNT"},
    {0x5D, 0x5C, "SPINDLE IMPENDING FAILURE DRIVE CALIBRATION RETRY COUNT"},
    {0x5D, 0xFF, "FAILURE PREDICTION THRESHOLD EXCEEDED (FALSE)"},
};
// A row added or dropped without changing this number stops the build, so a line lost while
// editing the long table is noticed.
static_assert(sizeof kIeTexts / sizeof kIeTexts[0] == 86);

// For the pages decoded into entries the key is the page code in the high byte and the parameter
// code in the low byte, so 0x3E08 is parameter 8 of page 0x3E. Many texts end in a space, which
// callers receive as part of the name.
struct ParamName {
  uint32_t key;
  const char* text;
};

constexpr ParamName kParamNames[] = {
    {0x0001, "Buffer over/under run counters "},
    {0x0200, "Write errors corrected without substantial delay"},
    {0x0201, "Write errors corrected with possible delays "},
    {0x0202, "Total write errors "},
    {0x0203, "Total write errors corrected "},
    {0x0204, "Total write errors corrected by algorythm "},
    {0x0205, "Total bytes written "},
    {0x0206, "Total uncorrected write errors "},
    {0x0300, "Read errors corrected by ECC hardware method "},
    {0x0301, "Read errors corrected with possible delays "},
    {0x0302, "Total read errors "},
    {0x0303, "Total read errors corrected "},
    {0x0304, "Total read errors corrected by algorythm "},
    {0x0305, "Total bytes read "},
    {0x0306, "Total uncorrected read errors "},
    {0x0400, "Read reverse errors corrected by ECC hardware method "},
    {0x0401, "Read reverse errors corrected with possible delays "},
    {0x0402, "Total read reverse errors "},
    {0x0403, "Total read reverse errors corrected "},
    {0x0404, "Total read reverse errors corrected by algorythm "},
    {0x0405, "Total bytes read reverse "},
    {0x0406, "Total uncorrected read reverse errors "},
    {0x0500, "Verify errors corrected without substantial delay "},
    {0x0501, "Verify errors corrected with possible delays "},
    {0x0502, "Total verify errors "},
    {0x0503, "Total verify errors corrected "},
    {0x0504, "Total verify errors corrected by algorythm "},
    {0x0505, "Total bytes verified "},
    {0x0506, "Total uncorrected verify errors "},
    {0x0600, "Non medium errors "},
    {0x0700, "Last error event "},
    {0x0B00, "Last deferred error or asynchronous event  "},
    {0x0D00, "Temperature "},
    {0x0D01, "Reference temperature "},
    {0x0E01, "Manufacture date (year/week) "},
    {0x0E02, "Accounting date "},
    {0x0E03, "Specified cycle count over device lifetime "},
    {0x0E04, "Accumulated start-stop cycles "},
    {0x0F00, "Application client parameter data "},
    {0x1000, "Self test results log "},
    {0x1800, "Protocol specific port log "},
    {0x3700, "Blocks sent to initiator "},
    {0x3701, "Blocks received from initiator "},
    {0x3702, "Blocks read from cache and sent to initiator "},
    {0x3703, "I/O commands with size smaller than segment size "},
    {0x3704, "I/O commands with size larger than segment size "},
    {0x3E00, "Power on time (minutes)"},
    {0x3E08, "Remaining minutes until next internal test "},
};
// Guards the row count in the same way as the assertion on the sense texts.
static_assert(sizeof kParamNames / sizeof kParamNames[0] == 48);

}  // namespace

// An unlisted page gives 0, which changes nothing when it is ORed into a mask.
uint32_t ScsiLogPageMaskBit(uint8_t page) {
  for (const PageBit& p : kPageBits) {
    if (p.page == page) return p.bit;
  }
  return 0;
}

// The page codes start after a 4-byte header whose last byte counts them. With a count of 5 and
// the codes 00, 02, 03, 0D and 2F, the loop covers bytes 4 to 8 and yields 0x20 | 0x10 | 0x2 | 0x1
// = 0x33; page 00 has no bit.
uint32_t DecodeSupportedLogPages(const uint8_t* page, size_t length) {
  if (!page || length < 4) return 0;
  size_t end = static_cast<size_t>(page[3]) + 4;
  // The disk may announce more codes than it returned, so the loop stops at the bytes really
  // present.
  if (end > length) end = length;
  uint32_t mask = 0;
  for (size_t i = 4; i < end; ++i) mask |= ScsiLogPageMaskBit(page[i]);
  return mask;
}

// Reads a big-endian number of any width: the bytes 01 02 give 258, and no bytes give 0.
uint64_t LogParameterValue(const uint8_t* bytes, size_t length) {
  // Counters wider than 64 bits keep their last eight bytes, the least significant ones; the
  // higher bytes are dropped.
  if (length > 8) {
    bytes += length - 8;
    length = 8;
  }
  uint64_t v = 0;
  for (size_t i = 0; i < length; ++i) v = v << 8 | bytes[i];
  return v;
}

// The present flags tell a counter that reads 0 from one the disk did not report, which the zero
// in values alone cannot do. If a code occurs twice, the later value stays.
void DecodeErrorCounterPage(const uint8_t* page, size_t length, bool present[7], uint64_t values[7]) {
  for (int j = 0; j < 7; ++j) {
    present[j] = false;
    values[j] = 0;
  }
  WalkLogParameters(page, length, [&](uint16_t code, const uint8_t* v, size_t n) {
    // The arrays have seven slots, so a higher code must be dropped before it is used as an index.
    if (code > 6) return;
    present[code] = true;
    values[code] = LogParameterValue(v, n);
  });
}

// Walks the page twice, first to check it and then to store, so a page with an unexpected
// parameter is refused as a whole and leaves the entries cleared. Returns the number stored, or -1
// for a page it refuses.
int DecodeCacheStatisticsPage(const uint8_t* page, size_t length, ScsiLogEntry* entries, int capacity) {
  if (entries && capacity > 0) std::memset(entries, 0, sizeof(ScsiLogEntry) * static_cast<size_t>(capacity));
  // The top two bits of the first byte are flags, not part of the page code, so they are masked
  // off before the comparison.
  if (!page || length < 4 || (page[0] & 0x3F) != 0x37) return -1;
  bool bad = false;
  // Page 0x37 lies in the vendor-specific range, where the same code can mean something else on
  // another disk. One code above 4 is enough to refuse the page.
  WalkLogParameters(page, length, [&](uint16_t code, const uint8_t*, size_t) { bad = bad || code > 4; });
  if (bad) return -1;
  int count = 0;
  WalkLogParameters(page, length, [&](uint16_t code, const uint8_t* v, size_t n) {
    // Parameters beyond the capacity are dropped without an error, and null entries give a count
    // of 0.
    if (!entries || count >= capacity) return;
    // Codes above 4 were refused earlier, so the key is simply 0x3700 plus the code: code 3
    // becomes 0x3703.
    entries[count].key = static_cast<uint32_t>(((code >> 8) | 0x37) << 8 | (code & 0xFF));
    entries[count].value = LogParameterValue(v, n);
    ++count;
  });
  return count;
}

// Accepts the page only if its set of parameters looks as expected, then stores parameters 0
// (power-on minutes) and 8 (minutes to the next internal test) and passes over the others.
int DecodePowerOnTimePage(const uint8_t* page, size_t length, ScsiLogEntry* entries, int capacity) {
  if (entries && capacity > 0) std::memset(entries, 0, sizeof(ScsiLogEntry) * static_cast<size_t>(capacity));
  if (!page || length < 4 || (page[0] & 0x3F) != 0x3E) return -1;
  // A parameter has a 4-byte header of its own, so a page length of 3 or less cannot hold even
  // one.
  if ((static_cast<size_t>(page[2]) << 8 | page[3]) <= 3) return -1;
  int known = 0, other = 0;
  WalkLogParameters(page, length, [&](uint16_t code, const uint8_t*, size_t) {
    if (code == 0 || code == 8) ++known; else ++other;
  });
  // At least two parameters must have code 0 or 8, and up to four others are tolerated. Codes 0, 8
  // and 1 pass and give two entries, 0x3E00 and 0x3E08; code 0 alone gives -1.
  if (known < 2 || other > 4) return -1;
  int count = 0;
  WalkLogParameters(page, length, [&](uint16_t code, const uint8_t* v, size_t n) {
    // The tolerated extra parameters are skipped here, so they use up no capacity.
    if ((code != 0 && code != 8) || !entries || count >= capacity) return;
    entries[count].key = 0x3E00u | code;
    entries[count].value = LogParameterValue(v, n);
    ++count;
  });
  return count;
}

// The outputs are cleared before the page is checked, because CheckScsiIeStatus takes an ASC of 0
// as the signal to ask with REQUEST SENSE instead.
void DecodeIeLogPage(const uint8_t* page, size_t length, uint8_t* asc, uint8_t* ascq) {
  *asc = 0;
  *ascq = 0;
  // The page header takes bytes 0 to 3 and the first parameter's header bytes 4 to 7, the last
  // being that parameter's length. It must be at least 2 to cover the ASC in byte 8 and the ASCQ
  // in byte 9.
  if (!page || length < 10 || page[7] < 2) return;
  *asc = page[8];
  *ascq = page[9];
}

// On false the outputs keep what the caller put there, so a caller that ignores the result has to
// set them first.
bool DecodeFixedSense(const uint8_t* sense, size_t length, uint8_t* asc, uint8_t* ascq) {
  if (!sense || length < 14) return false;
  // The top bit is the valid flag of the information field, not part of the response code: 0xF0 is
  // still 0x70.
  const uint8_t code = sense[0] & 0x7F;
  // 0x70 is current and 0x71 deferred sense in fixed format; descriptor-format data are refused
  // because their codes sit elsewhere. Byte 7 counts the bytes from byte 8 on, so it takes a count
  // of 6 to reach the ASCQ in byte 13.
  if ((code != 0x70 && code != 0x71) || sense[7] <= 5) return false;
  *asc = sense[12];
  *ascq = sense[13];
  return true;
}

// Reads fixed positions: after the 4-byte page header each parameter takes 6 bytes with the
// temperature in its last one, giving bytes 9 and 15. A 10-byte page yields the current value and
// a reference of 0, so 0 can also mean not reported.
void DecodeTemperaturePage(const uint8_t* page, size_t length, uint8_t* current, uint8_t* reference) {
  *current = page && length > 9 ? page[9] : 0;
  *reference = page && length > 15 ? page[15] : 0;
}

// Finds where the mode page starts, behind the mode header and any block descriptors. In the
// 6-byte form, a first byte of 23 and a descriptor length of 8 give offset 8 + 4 = 12 and 24 bytes
// of mode data; the flag byte at 14 lies inside, so 12 is returned. A form other than 10 is read
// as the 6-byte layout.
int LocateModePage(const uint8_t* data, size_t length, int form) {
  if (!data || length == 0) return -1;
  size_t offset = 0, modeLength = 0;
  if (form == 10) {
    if (length < 8) return -1;
    // The 10-byte form has an 8-byte header with the descriptor length in bytes 6 and 7. Its mode
    // data length does not count its own two bytes, hence the 2 added below.
    offset = (static_cast<size_t>(data[6]) << 8 | data[7]) + 8;
    modeLength = (static_cast<size_t>(data[0]) << 8 | data[1]) + 2;
  } else {
    if (length < 4) return -1;
    offset = static_cast<size_t>(data[3]) + 4;
    modeLength = static_cast<size_t>(data[0]) + 1;
  }
  if (offset + 2 >= length) return -1;  // the page's flag byte (offset + 2) must be inside the data
  // A total of 2 or less means the disk left the length practically empty; the offset is then
  // accepted on the buffer check alone.
  if (offset + 2 < modeLength || modeLength <= 2) return static_cast<int>(offset);
  return -1;
}

// The list length counts bytes and each defect takes 8, so a length of 0x0050 (80) gives 10. The
// count may exceed the entries that fit in the reply, since only the header is used.
int DecodeGrownDefectCount(const uint8_t* reply, size_t length, uint8_t format) {
  if (!reply || length < 4) return -1;
  // The reply must say that it holds the grown list (0x08), and its format must share a bit with
  // the one asked for. Asking for 4 and getting 5 passes, because 5 & 4 is 4.
  if ((reply[1] & 0x08) == 0 || (reply[1] & format & 0x07) == 0) return -1;
  const unsigned listLength = static_cast<unsigned>(reply[2]) << 8 | reply[3];
  return static_cast<int>(listLength / 8);
}

// 0x5D stands for a predicted failure and 0x0B for a warning. A code such as 0x29, reported after
// a reset, gives false and raises no alarm.
bool IsInformationalExceptionAsc(uint8_t asc) { return asc == 0x5D || asc == 0x0B; }

// Both bytes must match a row; null means the code has no text, so callers need a fallback. The
// 0x60 rows stand before the 0x50 rows, so the table is not sorted and a binary search would miss
// entries.
const char* GetIeSenseText(uint8_t asc, uint8_t ascq) {
  for (const IeText& t : kIeTexts) {
    if (t.asc == asc && t.ascq == ascq) return t.text;
  }
  return nullptr;
}

// Expects the combined key as the decoders store it, not a bare parameter code: 0x0303 finds the
// corrected read errors, while 3 gives null.
const char* GetScsiLogParameterName(uint32_t key) {
  for (const ParamName& p : kParamNames) {
    if (p.key == key) return p.text;
  }
  return nullptr;
}

}  // namespace zb
