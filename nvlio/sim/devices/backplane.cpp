// The back-plane board as a device of the registry: it answers I2C requests to address 0x46 on
// bus 0x40 of a controller whose scenario gave it a board (backplane_board.h has the protocol).
// The latch that pairs a write with the read after it lives in this process, per controller.
#include <map>
#include <utility>

#include "nvlio/sim/devices/backplane_board.h"
#include "nvlio/sim/devices/sim_device.h"

namespace nvlsim {

namespace {

class BackplaneDevice : public SimDevice {
 public:
  const char* Kind() const override { return "backplane"; }

  Answer I2c(CallContext& ctx, I2cCall& call) override {
    if (!IsBackplaneRequest(call.request, call.length)) return Answer::NotMine;
    const Controller& c = ctx.m.controllers[static_cast<size_t>(call.controller)];
    if (!c.backplane.present) return Answer::NotMine;
    BackplaneLatch& latch = latches_[{ctx.instance, call.controller}];
    call.status = BackplaneTransaction(c.backplane, latch, call.request, call.length, call.reply, call.capacity,
                                       &call.received);
    return Answer::Done;
  }

  void Describe(const Machine& m, int c, std::string& out) const override {
    const Backplane& b = m.controllers[static_cast<size_t>(c)].backplane;
    if (!b.present) return;
    std::string line = "    backplane temperature ";
    line += b.has_temperature ? std::to_string(b.temperature) + " C" : "none";
    line += ", fans";
    if (!b.has_fans) line += " none";
    for (uint32_t f : b.fans) line += " " + std::to_string(f);
    out += line + "\n";
  }

 private:
  std::map<std::pair<int, int>, BackplaneLatch> latches_;  // (driver instance, machine controller)
};

}  // namespace

SimDevice* NewBackplaneBoard() { return new BackplaneDevice; }

}  // namespace nvlsim
