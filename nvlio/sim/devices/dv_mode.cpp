// The driver's DV-mode vendor commands (SCSI pass-through to device id 1, 16-byte command block).
//
// The driver instance keeps a 36-byte DV-mode block, which the query answers as it is:
//   mode 1 (per position): bytes 0-31 hold 1 for each position in DV mode, 0 otherwise;
//   mode 2 (one array):    bytes 0-3 the key of the array in DV mode (little-endian, 0: none),
//                          bytes 4-31 are 0;
//   both modes:            bytes 32-35 the four parameter bytes of the last margin command
//                          (0 until one was sent).
// Commands: 0xC1 with byte 2 = the mode (1 or 2), data in, length 36: the query (refused in the
// other mode and in mode 0); 0xC0 data out: byte 2 = 1 sets the position in byte 5 (0-31) on
// (byte 7 != 0) or off, mode 1 only; byte 2 = 4 sets the array whose id is in bytes 4-7 on (byte 9
// != 0: its key is stored) or off (key 0), mode 2 only; byte 2 = 2 keeps bytes 4-7 as the margin
// parameters. A driver without DV mode (mode 0) refuses every command.
#include <cstring>

#include "nvlio/sim/devices/sim_device.h"
#include "nvlio/sim_engine.h"

namespace nvlsim {

namespace {

constexpr uint32_t kDriverDevice = 1;
constexpr uint32_t kBlockSize = 36;
constexpr size_t kMarginOffset = 32;

class DvModeResponder : public SimDevice {
 public:
  const char* Kind() const override { return "dv-mode"; }

  Answer Scsi(CallContext& ctx, ScsiCall& call) override {
    if (call.device_id != kDriverDevice || call.disk) return Answer::NotMine;
    call.status = Run(ctx, call);
    return Answer::Done;
  }

  void Describe(const Machine& m, int c, std::string& out) const override {
    const Controller& ctl = m.controllers[static_cast<size_t>(c)];
    const DriverInstance& d = m.instances[static_cast<size_t>(ctl.instance)];
    if (d.dv_mode == 0 || d.controllers.empty() || d.controllers[0] != c) return;
    char line[160];
    std::snprintf(line, sizeof line, "    dv-mode %d margins %u %u %u %u\n", d.dv_mode, d.dv_block[32], d.dv_block[33],
                  d.dv_block[34], d.dv_block[35]);
    out += line;
  }

 private:
  static int Run(CallContext& ctx, ScsiCall& call) {
    const NvlScsiPassthroughRequest& req = *call.request;
    if (req.cdb_length != 16) return -1;
    DriverInstance& d = ctx.m.instances[static_cast<size_t>(ctx.instance)];
    if (d.dv_mode == 0) return -1;
    if (req.cdb[0] == 0xC1) {  // query
      if (req.direction != 1 || req.data_length != kBlockSize || call.reply_length < 8 + kBlockSize) return -1;
      if (req.cdb[2] != d.dv_mode) return -1;
      std::memset(call.reply, 0, 8 + kBlockSize);
      std::memcpy(call.reply + 4, &kBlockSize, 4);
      std::memcpy(call.reply + 8, d.dv_block.data(), kBlockSize);
      return 0;
    }
    if (req.cdb[0] != 0xC0 || req.direction != 2 || !ctx.writable) return -1;
    switch (req.cdb[2]) {
      case 1:  // by position
        if (d.dv_mode != 1 || req.cdb[5] >= 32) return -1;
        d.dv_block[req.cdb[5]] = req.cdb[7] ? 1 : 0;
        break;
      case 4: {  // by array
        uint32_t id = 0;
        for (int i = 0; i < 4; ++i) id |= static_cast<uint32_t>(req.cdb[4 + i]) << (8 * i);
        const Array* a = ctx.m.FindArray(id);
        if (d.dv_mode != 2 || !a || !ArrayVisible(ctx.m, *a, ctx.instance)) return -1;
        const uint32_t key = req.cdb[9] ? a->key : 0;
        std::memcpy(d.dv_block.data(), &key, 4);
        break;
      }
      case 2:  // margin parameters
        std::memcpy(d.dv_block.data() + kMarginOffset, req.cdb + 4, 4);
        break;
      default: return -1;
    }
    ctx.changed = true;
    std::memset(call.reply, 0, sizeof(NvlScsiPassthroughReply));
    return 0;
  }
};

}  // namespace

SimDevice* NewDvModeResponder() { return new DvModeResponder; }

}  // namespace nvlsim
