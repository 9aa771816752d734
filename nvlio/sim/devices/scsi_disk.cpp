// The base SCSI responder of every disk: TEST UNIT READY, INQUIRY (standard data) and READ
// CAPACITY (10 and 16) are answered from the disk's description; any other command ends with a
// check condition (reply status 2, no data). Responders of further commands (log pages, mode
// pages) sit before this one in the registry.
#include <algorithm>
#include <cstring>

#include "nvlio/sim/devices/scsi_reply.h"
#include "nvlio/sim/devices/sim_device.h"

namespace nvlsim {

namespace {

constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kReadCapacity10 = 0x25;
constexpr uint8_t kServiceAction16 = 0x9E;
constexpr uint8_t kReadCapacity16 = 0x10;
constexpr uint8_t kGood = 0;
constexpr uint8_t kCheckCondition = 2;

void PutPadded(uint8_t* p, size_t width, const std::string& text) {
  std::memset(p, ' ', width);
  std::memcpy(p, text.data(), std::min(width, text.size()));
}

class ScsiDisk : public SimDevice {
 public:
  const char* Kind() const override { return "scsi-disk"; }

  Answer Scsi(CallContext& ctx, ScsiCall& call) override {
    (void)ctx;
    if (!call.disk) return Answer::NotMine;
    const NvlScsiPassthroughRequest& r = *call.request;
    uint8_t data[96] = {0};
    uint32_t length = 0;
    uint8_t status = kGood;
    const Disk& d = *call.disk;
    switch (r.cdb[0]) {
      case kTestUnitReady: break;
      case kInquiry:
        if (r.cdb[1] & 1) {  // vital product data pages are not kept
          status = kCheckCondition;
          break;
        }
        data[0] = 0x00;  // direct-access block device
        data[2] = 0x06;  // SPC-4
        data[3] = 0x02;
        data[4] = 91;    // additional length
        PutPadded(data + 8, 8, d.sas ? "ZEPHON" : "ATA");
        PutPadded(data + 16, 16, d.model);
        PutPadded(data + 32, 4, d.firmware);
        PutPadded(data + 36, 20, d.serial);
        length = 96;
        break;
      case kReadCapacity10:
        PutBe(data, std::min<uint64_t>(d.capacity - 1, 0xFFFFFFFF), 4);
        PutBe(data + 4, d.sector_size, 4);
        length = 8;
        break;
      case kServiceAction16:
        if ((r.cdb[1] & 0x1F) != kReadCapacity16) {
          status = kCheckCondition;
          break;
        }
        PutBe(data, d.capacity - 1, 8);
        PutBe(data + 8, d.sector_size, 4);
        length = 32;
        break;
      default: status = kCheckCondition;
    }
    return ReplyScsi(call, status, data, length);
  }
};

}  // namespace

SimDevice* NewScsiDisk() { return new ScsiDisk; }

}  // namespace nvlsim
