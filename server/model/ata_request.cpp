#include "server/model/ata_request.h"

#include <cstring>

namespace zb {

namespace {

// The key of the S.M.A.R.T. command in LBA mid and high, sent and (for RETURN STATUS) given back.
constexpr uint8_t kSmartKeyMid = 0x4F, kSmartKeyHigh = 0xC2;
// The device register: obsolete bits 7 and 5 set, device 0.
constexpr uint8_t kDeviceRegister = 0xA0;

uint16_t Word(const uint8_t* data, int w) { return static_cast<uint16_t>(data[2 * w] | data[2 * w + 1] << 8); }

// Bits 15..14 of an IDENTIFY word equal 01: the word holds valid bits.
bool WordValid(uint16_t w) { return (w & 0xC000) == 0x4000; }

}  // namespace

NvlIdePassthroughRequest AtaSmartRequest(uint32_t deviceId, uint8_t features, bool readsData) {
  NvlIdePassthroughRequest r;
  std::memset(&r, readsData ? 0xFF : 0, sizeof r);
  r.device_id = deviceId;
  r.features = features;
  r.sector_count = 0;
  r.lba_low = 0;
  r.lba_mid = kSmartKeyMid;
  r.lba_high = kSmartKeyHigh;
  r.device = kDeviceRegister;
  r.command = AtaCommand::Smart;
  r.read_data11 = readsData ? 1 : 0;
  r.read_data12 = readsData ? 1 : 0;
  return r;
}

NvlIdePassthroughRequest AtaIdentifyRequest(uint32_t deviceId, uint8_t command) {
  NvlIdePassthroughRequest r;
  std::memset(&r, 0, sizeof r);
  r.device_id = deviceId;
  r.sector_count = 1;
  r.command = command;
  r.read_data11 = 1;
  r.read_data12 = 1;
  return r;
}

bool AtaSmartStatusGood(const NvlIdePassthroughRequest& answered) {
  return answered.out_lba_mid == kSmartKeyMid && answered.out_lba_high == kSmartKeyHigh;
}

int SmartStateOfIdentify(const uint8_t* id) {
  if (!WordValid(Word(id, 83)) || !(Word(id, 82) & 1)) return -1;
  return WordValid(Word(id, 87)) && (Word(id, 85) & 1) ? 1 : 0;
}

}  // namespace zb
