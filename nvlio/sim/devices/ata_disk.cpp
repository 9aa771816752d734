// The base ATA responder of every SATA disk: IDENTIFY DEVICE answers the disk's identity; every
// other command is aborted (the library call fails). Responders of further commands (S.M.A.R.T.)
// sit before this one in the registry and answer their commands first.
#include <algorithm>
#include <cstring>

#include "nvlio/sim/devices/sim_device.h"

namespace nvlsim {

namespace {

constexpr uint8_t kIdentifyDevice = 0xEC;

// ATA text: two characters per word, the first in the high byte, blank-padded.
void PutAtaText(uint8_t* words, size_t width, const std::string& text) {
  std::string padded = text.substr(0, width);
  padded.resize(width, ' ');
  for (size_t i = 0; i + 1 < width; i += 2) {
    words[i] = static_cast<uint8_t>(padded[i + 1]);
    words[i + 1] = static_cast<uint8_t>(padded[i]);
  }
}

void PutWord(uint8_t* data, int word, uint16_t value) {
  data[2 * word] = static_cast<uint8_t>(value & 0xFF);
  data[2 * word + 1] = static_cast<uint8_t>(value >> 8);
}

class AtaDisk : public SimDevice {
 public:
  const char* Kind() const override { return "ata-disk"; }

  Answer Ata(CallContext& ctx, AtaCall& call) override {
    (void)ctx;
    if (call.disk->sas) return Answer::NotMine;
    NvlIdePassthroughRequest& r = *call.request;
    if (r.command != kIdentifyDevice) {
      call.status = -1;  // aborted command
      return Answer::Done;
    }
    Identify(*call.disk, r.data);
    call.status = 0;
    return Answer::Done;
  }

 private:
  static void Identify(const Disk& d, uint8_t* data) {
    std::memset(data, 0, 512);
    PutWord(data, 0, 0x0040);  // fixed device
    PutAtaText(data + 20, 20, d.serial);
    PutAtaText(data + 46, 8, d.firmware);
    PutAtaText(data + 54, 40, d.model);
    PutWord(data, 49, 0x0300);  // LBA and DMA supported
    const uint64_t sectors28 = std::min<uint64_t>(d.capacity, 0x0FFFFFFF);
    PutWord(data, 60, static_cast<uint16_t>(sectors28 & 0xFFFF));
    PutWord(data, 61, static_cast<uint16_t>(sectors28 >> 16));
    PutWord(data, 82, 0x0001);  // S.M.A.R.T. feature set supported
    PutWord(data, 83, 0x4400);  // 48-bit addresses
    PutWord(data, 85, 0x0001);  // S.M.A.R.T. enabled
    PutWord(data, 86, 0x0400);
    for (int w = 0; w < 4; ++w) PutWord(data, 100 + w, static_cast<uint16_t>(d.capacity >> (16 * w)));
    if (d.sector_size == 4096) PutWord(data, 106, 0x6003);  // 8 logical sectors per physical sector
    PutWord(data, 217, d.ssd ? 1 : 7200);  // nominal rotation rate (1: no rotation)
  }
};

}  // namespace

SimDevice* NewAtaDisk() { return new AtaDisk; }

}  // namespace nvlsim
