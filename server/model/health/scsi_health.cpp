/*
 * Builds SCSI command blocks, sends them through nvl_scsi_passthrough and hands the raw replies to
 * the decoders of scsi_pages. Data-in commands pass through DataIn, which separates status, length
 * word and data; MODE SELECT calls ScsiPassthrough directly. The page mask and the MODE SENSE form
 * describe the last disk asked, not each disk. So ScanScsiLogPages has to run for a disk before
 * its error counters or exception status are read, and MODE SELECT has to follow a MODE SENSE of
 * the same disk, under one hold of the lock.
 */
#include "server/model/health/scsi_health.h"

#include <cstring>
#include <vector>

namespace zb {

namespace {

constexpr uint8_t kStatusCheckCondition = 2;
constexpr uint32_t kPageBufferSize = 65536;

// Module state, guarded by ScsiHealthLock.
uint32_t g_pageMask GUARDED_BY(ScsiHealthLock()) = 0;
// ScsiModeSense sets this before it sends; LocateModePage needs it to pick the header layout and
// ScsiModeSelect to pick the opcode. It does not record which disk it came from.
int g_modeForm GUARDED_BY(ScsiHealthLock()) = 0;
// Contents last only until the next log page is read into the buffer, so decode one page before
// reading another, with the lock held throughout. The size covers the longest read ScsiLogSense
// accepts, 0xFFFF bytes.
uint8_t* PageBuffer() {
  static uint8_t* buffer = new uint8_t[kPageBufferSize];  // never freed: used until the process ends
  return buffer;
}

// Zeroing the whole request lets callers set only the command bytes that are not zero. Direction
// is 1 for data-in and 2 for the data-out of MODE SELECT.
NvlScsiPassthroughRequest NewRequest(uint32_t device, uint8_t direction, uint8_t cdbLength, uint32_t dataLength) {
  NvlScsiPassthroughRequest r;
  std::memset(&r, 0, sizeof r);
  r.device_id = device;
  r.direction = direction;
  r.cdb_length = cdbLength;
  r.data_length = dataLength;
  return r;
}

// Sends a data-in command: -1 on a pass-through failure, else the status; the returned bytes (at
// most length, bounded by the reply's length word) land in out, the rest of out is cleared.
int DataIn(NvlScsiPassthroughRequest& r, uint8_t* out, uint32_t length, uint32_t* returned, bool presetLength) {
  // The data follow an 8-byte header, so a 252-byte read needs a reply of 260 bytes.
  std::vector<uint8_t> reply(static_cast<size_t>(length) + sizeof(NvlScsiPassthroughReply), 0);
  if (presetLength) std::memcpy(reply.data() + 4, &length, 4);
  if (ScsiPassthrough(&r, nullptr, reply.data(), static_cast<uint32_t>(reply.size())) != 0) return -1;
  uint32_t got = 0;
  std::memcpy(&got, reply.data() + 4, 4);
  // The count comes from the reply, so it is capped before it sizes the copy into out.
  if (got > length) got = length;
  std::memset(out, 0, length);
  std::memcpy(out, reply.data() + sizeof(NvlScsiPassthroughReply), got);
  if (returned) *returned = got;
  // Data are copied whatever the status, so callers test for 0 before they decode them.
  return reply[0];
}

}  // namespace

SectionLock& ScsiHealthLock() {
  static SectionLock* lock = new SectionLock;  // never destroyed
  return *lock;
}

// Uses none of the module state and takes no lock itself; the two directions differ in where the
// data travel.
int ScsiPassthrough(NvlScsiPassthroughRequest* request, const void* dataOut, void* reply, uint32_t replyLength) {
  if (!request || !reply) return -1;
  if (request->direction == 1) {
    if (replyLength < request->data_length + sizeof(NvlScsiPassthroughReply)) return -1;
    return nvl_scsi_passthrough(request, sizeof *request, reply, replyLength) == 0 ? 0 : -1;
  }
  // Outgoing data must follow the request in one block. With a null dataOut the zeros of the
  // vector are sent instead.
  std::vector<uint8_t> block(sizeof *request + request->data_length, 0);
  std::memcpy(block.data(), request, sizeof *request);
  if (request->data_length && dataOut) std::memcpy(block.data() + sizeof *request, dataOut, request->data_length);
  uint8_t head[sizeof(NvlScsiPassthroughReply)] = {};
  const int r = nvl_scsi_passthrough(reinterpret_cast<NvlScsiPassthroughRequest*>(block.data()),
                                     static_cast<uint32_t>(block.size()), head, sizeof head);
  // The header is copied even when the call failed, cut short if the caller gave fewer than 8
  // bytes.
  std::memcpy(reply, head, std::min<uint32_t>(replyLength, sizeof head));
  return r == 0 ? 0 : -1;
}

int ScsiLogSense(uint32_t device, uint8_t page, uint8_t* buffer, uint32_t length, uint32_t* returned) {
  SectionLockGuard guard(&ScsiHealthLock());
  if (returned) *returned = 0;
  // The command holds the length in two bytes, hence the 0xFFFF limit. By now *returned is 0, so a
  // refused call reports no data.
  if (!buffer || length == 0 || length > 0xFFFF) return -1;
  NvlScsiPassthroughRequest r = NewRequest(device, 1, 10, length);
  r.cdb[0] = 0x4D;
  // 0x40 selects cumulative values and the low six bits carry the page code: page 0x2F becomes
  // 0x6F.
  r.cdb[2] = static_cast<uint8_t>((page & 0x3F) | 0x40);
  r.cdb[7] = static_cast<uint8_t>(length >> 8);
  r.cdb[8] = static_cast<uint8_t>(length);
  return DataIn(r, buffer, length, returned, false);
}

int ScsiModeSense(uint32_t device, uint8_t page, uint8_t subpage, uint8_t* buffer, uint32_t length) {
  SectionLockGuard guard(&ScsiHealthLock());
  // The 6-byte form has a single length byte, so its limit applies to the 10-byte retry as well.
  if (!buffer || length == 0 || length > 0xFF) return -1;
  g_modeForm = 6;
  NvlScsiPassthroughRequest r = NewRequest(device, 1, 6, length);
  r.cdb[0] = 0x1A;
  r.cdb[2] = page & 0x3F;
  r.cdb[3] = subpage;
  r.cdb[4] = static_cast<uint8_t>(length);
  int status = DataIn(r, buffer, length, nullptr, true);
  if (status < 0) return -1;
  // Only a check condition leads to the 10-byte form. Another bad status, such as busy, ends in -1
  // with the recorded form still 6.
  if (status == kStatusCheckCondition) {
    g_modeForm = 10;
    NvlScsiPassthroughRequest r10 = NewRequest(device, 1, 10, length);
    r10.cdb[0] = 0x5A;
    r10.cdb[2] = page & 0x3F;
    r10.cdb[3] = subpage;
    r10.cdb[7] = static_cast<uint8_t>(length >> 8);
    r10.cdb[8] = static_cast<uint8_t>(length);
    status = DataIn(r10, buffer, length, nullptr, true);
  }
  // Data that came with a check condition are sense data, not mode data.
  return status == 0 ? 0 : -1;
}

int ScsiModeSelect(uint32_t device, const uint8_t* data, uint32_t length) {
  SectionLockGuard guard(&ScsiHealthLock());
  if (!data || length > 0xFF) return -1;
  NvlScsiPassthroughReply head{};
  // Before any MODE SENSE (form 0) the 6-byte form is assumed.
  if (g_modeForm == 0 || g_modeForm == 6) {
    NvlScsiPassthroughRequest r = NewRequest(device, 2, 6, length);
    r.cdb[0] = 0x15;
    r.cdb[1] = 0x10;
    r.cdb[4] = static_cast<uint8_t>(length);
    if (ScsiPassthrough(&r, data, &head, sizeof head) != 0) return -1;
  } else if (g_modeForm == 10) {
    NvlScsiPassthroughRequest r = NewRequest(device, 2, 10, length);
    r.cdb[0] = 0x55;
    r.cdb[1] = 0x10;
    r.cdb[7] = static_cast<uint8_t>(length >> 8);
    r.cdb[8] = static_cast<uint8_t>(length);
    if (ScsiPassthrough(&r, data, &head, sizeof head) != 0) return -1;
  } else {
    return 0;
  }
  return head.status == kStatusCheckCondition ? 2 : 0;
}

int ScsiRequestSense(uint32_t device, uint8_t* buffer, uint32_t length) {
  SectionLockGuard guard(&ScsiHealthLock());
  if (!buffer || length == 0 || length > 0xFF) return -1;
  NvlScsiPassthroughRequest r = NewRequest(device, 1, 6, length);
  r.cdb[0] = 0x03;
  r.cdb[4] = static_cast<uint8_t>(length);
  const int status = DataIn(r, buffer, length, nullptr, true);
  if (status < 0) return -1;
  return status == 0 ? 0 : 2;
}

int ReadIeControlPage(uint32_t device, uint8_t* buffer, uint32_t length) {
  SectionLockGuard guard(&ScsiHealthLock());
  if (!buffer) return -1;
  // Needed for a length that ScsiModeSense refuses, since it then returns without touching the
  // buffer.
  std::memset(buffer, 0, length);
  return ScsiModeSense(device, 0x1C, 0, buffer, length) == 0 ? 0 : -1;
}

void ScanScsiLogPages(uint32_t device) {
  SectionLockGuard guard(&ScsiHealthLock());
  // Reset first, so a failed read cannot leave the previous disk's pages in the mask.
  g_pageMask = 0;
  uint32_t got = 0;
  if (ScsiLogSense(device, 0, PageBuffer(), 252, &got) != 0) return;
  g_pageMask = DecodeSupportedLogPages(PageBuffer(), got);
}

uint32_t GetScsiLogPageMask() {
  SectionLockGuard guard(&ScsiHealthLock());
  return g_pageMask;
}

// The mask must come from a scan of this same device. Keys join page and parameter code: parameter
// 3 of the read-error page with value 17 is stored as key 0x0303, value 17. A page that cannot be
// read is skipped without failing the call.
int GetScsiErrorCounters(uint32_t device, ScsiLogEntry* entries, int capacity) {
  SectionLockGuard guard(&ScsiHealthLock());
  if (!entries || capacity <= 0) return 0;
  int count = 0;
  auto add = [&](uint32_t key, uint64_t value) {
    if (count >= capacity) return;
    entries[count].key = key;
    entries[count].value = value;
    ++count;
  };
  auto read = [&](uint8_t page, bool present[7], uint64_t values[7]) {
    uint32_t got = 0;
    if (ScsiLogSense(device, page, PageBuffer(), 252, &got) != 0) return false;
    DecodeErrorCounterPage(PageBuffer(), got, present, values);
    return true;
  };
  bool present[7];
  uint64_t values[7];
  if ((g_pageMask & ScsiLogPageBit::ReadErrors) && read(0x03, present, values)) {
    for (uint32_t j = 0; j < 7; ++j) if (present[j]) add(0x0300 | j, values[j]);
  }
  if ((g_pageMask & ScsiLogPageBit::WriteErrors) && read(0x02, present, values)) {
    for (uint32_t j = 0; j < 7; ++j) if (present[j]) add(0x0200 | j, values[j]);
  }
  if ((g_pageMask & ScsiLogPageBit::VerifyErrors) && read(0x05, present, values)) {
    bool any = false;
    // Verify counters are listed only if at least one is nonzero; then the zero ones are listed
    // too.
    for (int j = 0; j < 7; ++j) any = any || (present[j] && values[j] != 0);
    if (any) {
      for (uint32_t j = 0; j < 7; ++j) if (present[j]) add(0x0500 | j, values[j]);
    }
  }
  if ((g_pageMask & ScsiLogPageBit::NonMediumErrors) && read(0x06, present, values)) {
    if (present[0]) add(0x0600, values[0]);
  }
  return count;
}

int GetScsiCacheStatistics(uint32_t device, ScsiLogEntry* entries, int capacity) {
  SectionLockGuard guard(&ScsiHealthLock());
  // The decoder clears the entries as well, but it is not reached when the read fails.
  if (entries && capacity > 0) std::memset(entries, 0, sizeof(ScsiLogEntry) * static_cast<size_t>(capacity));
  uint32_t got = 0;
  if (ScsiLogSense(device, 0x37, PageBuffer(), 252, &got) != 0) return -1;
  return DecodeCacheStatisticsPage(PageBuffer(), got, entries, capacity);
}

int GetScsiPowerOnTime(uint32_t device, ScsiLogEntry* entries, int capacity) {
  SectionLockGuard guard(&ScsiHealthLock());
  if (entries && capacity > 0) std::memset(entries, 0, sizeof(ScsiLogEntry) * static_cast<size_t>(capacity));
  uint32_t got = 0;
  if (ScsiLogSense(device, 0x3E, PageBuffer(), 252, &got) != 0) return -1;
  return DecodePowerOnTimePage(PageBuffer(), got, entries, capacity);
}

int ScsiGetGrownDefectCount(uint32_t device) {
  SectionLockGuard guard(&ScsiHealthLock());
  // Format 5 is tried only when the disk answers format 4 with a status other than good. A
  // pass-through failure ends the search, and a good reply decides even if it decodes to -1.
  for (uint8_t format : {uint8_t{4}, uint8_t{5}}) {
    NvlScsiPassthroughRequest r = NewRequest(device, 1, 10, 128);
    r.cdb[0] = 0x37;
    // 0x08 asks for the grown list and the low bits name the address format, giving 0x0C, then
    // 0x0D. 128 bytes suffice because the count comes from the length in the reply's header, not
    // from the entries.
    r.cdb[2] = static_cast<uint8_t>(0x08 | format);
    r.cdb[8] = 0x80;
    uint8_t data[128];
    uint32_t got = 0;
    const int status = DataIn(r, data, sizeof data, &got, false);
    if (status < 0) return -1;
    if (status == 0) return DecodeGrownDefectCount(data, got, format);
  }
  return -1;
}

int GetScsiTemperature(uint32_t device, uint8_t* current, uint8_t* reference) {
  SectionLockGuard guard(&ScsiHealthLock());
  uint8_t c = 0, ref = 0;
  // A 4-byte page header and two 6-byte parameters, current and reference, fill exactly 16 bytes.
  uint8_t page[16];
  uint32_t got = 0;
  const int r = ScsiLogSense(device, 0x0D, page, sizeof page, &got);
  if (r == 0) DecodeTemperaturePage(page, got, &c, &ref);
  if (current) *current = c;
  if (reference) *reference = ref;
  return r;
}

int CheckScsiIeStatus(uint32_t device, uint8_t* asc, uint8_t* ascq) {
  SectionLockGuard guard(&ScsiHealthLock());
  uint8_t a = 0, q = 0;
  if (asc) *asc = 0;
  if (ascq) *ascq = 0;
  // The mask must belong to this device. A listed page that cannot be read gives -1 without trying
  // REQUEST SENSE.
  if (g_pageMask & ScsiLogPageBit::InformationalExceptions) {
    uint32_t got = 0;
    if (ScsiLogSense(device, 0x2F, PageBuffer(), 256, &got) != 0) return -1;
    DecodeIeLogPage(PageBuffer(), got, &a, &q);
  }
  if (a == 0) {
    // REQUEST SENSE(6) carries a one-byte allocation length: 252 bytes is the most it can ask for.
    uint8_t sense[252];
    if (ScsiRequestSense(device, sense, sizeof sense) != 0) return -1;
    // The result can be ignored: sense data in another format leave a at 0, which counts as no
    // exception.
    DecodeFixedSense(sense, sizeof sense, &a, &q);
  }
  if (asc) *asc = a;
  if (ascq) *ascq = q;
  // Only failure predictions and warnings are informational exceptions; other sense codes (a unit
  // attention after a reset, say) are not.
  return IsInformationalExceptionAsc(a) ? 1 : 0;
}

int GetScsiIeStatus(uint32_t device, uint8_t* asc, uint8_t* ascq) { return CheckScsiIeStatus(device, asc, ascq); }

int GetScsiIeReportingState(uint32_t device) {
  SectionLockGuard guard(&ScsiHealthLock());
  uint8_t data[64];
  if (ReadIeControlPage(device, data, sizeof data) != 0) return -1;
  // The form is the one the read just above recorded; the lock held since then keeps another
  // thread from changing it.
  const int at = LocateModePage(data, sizeof data, g_modeForm);
  if (at < 0 || at + 2 >= static_cast<int>(sizeof data)) return -1;
  // Keeps EWASC (0x10) and DEXCPT (0x08): a flag byte of 0x90 gives 0x10, so 1. Both set or both
  // clear gives -1.
  const uint8_t flags = data[at + 2] & 0x18;
  if (flags == 0x10) return 1;
  if (flags == 0x08) return 0;
  return -1;
}

int DisableScsiIeReporting(uint32_t device) {
  SectionLockGuard guard(&ScsiHealthLock());
  uint8_t data[64];
  if (ReadIeControlPage(device, data, sizeof data) != 0) return -1;
  const int at = LocateModePage(data, sizeof data, g_modeForm);
  if (at < 0 || at + 2 >= static_cast<int>(sizeof data)) return -1;
  // Changes two bits and keeps the others, so 0x90 becomes 0x88.
  data[at + 2] = static_cast<uint8_t>((data[at + 2] | 0x08) & ~0x10);
  return ScsiModeSelect(device, data, sizeof data) == 0 ? 0 : -1;
}

}  // namespace zb
