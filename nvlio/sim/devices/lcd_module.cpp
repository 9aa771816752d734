// The front-panel LCD module as a device of the registry (protocol in lcd_module_protocol.h). A
// controller whose scenario has "lcd_module" gets one; its state is kept in the machine under
// "lcd-module/<controller>", so the mode, the screen and a programming in progress outlive the
// process. It takes the nvlsim command "lcd-fault CTL KIND" and shows itself in "nvlsim show".
#include <cstdio>
#include <stdexcept>

#include "nvlio/sim/devices/lcd_module_protocol.h"
#include "nvlio/sim/devices/sim_device.h"

namespace nvlsim {

namespace {

constexpr char kKind[] = "lcd-module";

std::string StateKey(int c) { return std::string(kKind) + "/" + std::to_string(c); }

// The device object has no fields: its methods parse the controller's entry in device_state on
// use, and I2c and Command write the changed state back.
class LcdModuleDevice : public SimDevice {
 public:
  const char* Kind() const override { return kKind; }

  void FromScenarioController(const nlohmann::json& jc, Machine& m, int c) override {
    if (!jc.contains("lcd_module")) return;
    const nlohmann::json& j = jc.at("lcd_module");
    // A plain false means no module, while true goes on and LcdFromJson turns it into a default
    // one.
    if (j.is_boolean() && !j.get<bool>()) return;
    // Parsing and writing back stores the state in its normal form, and a bad scenario value
    // throws here instead of at the first request.
    m.device_state[StateKey(c)] = LcdToJson(LcdFromJson(j));
  }

  bool Check(const Machine& m, std::string* why) const override {
    for (const auto& [key, value] : m.device_state) {
      // The slash and position 0 limit this to the module's own keys; entries of other devices are
      // skipped.
      if (key.rfind(std::string(kKind) + "/", 0) != 0) continue;
      try {
        LcdFromJson(value);
      } catch (const std::exception& e) {
        *why = key + ": " + e.what();
        return false;
      }
    }
    return true;
  }

  Answer I2c(CallContext& ctx, I2cCall& call) override {
    if (!IsLcdRequest(call.request, call.length)) return Answer::NotMine;
    auto it = ctx.m.device_state.find(StateKey(call.controller));
    if (it == ctx.m.device_state.end()) return Answer::NotMine;
    LcdModuleState s = LcdFromJson(it->second);
    const bool read = call.request[1] == kLcdBusSelect && call.request[2] == kLcdReadAddress;
    // Without write access only reads of the latched answer go through; a command or driver access
    // frame would change the state and gets -1, while still counting as handled.
    if (!ctx.writable && !read) {
      call.status = -1;
      return Answer::Done;
    }
    bool changed = false;
    call.status = LcdTransaction(s, call.request, call.length, call.reply, call.capacity, &call.received, &changed);
    if (changed) {
      it->second = LcdToJson(s);
      ctx.changed = true;
    }
    return Answer::Done;
  }

  bool Command(Machine& m, uint64_t, const std::vector<std::string>& args, std::string* why) override {
    if (args.size() != 4 || args[1] != "lcd-fault") {
      *why = "lcd-fault CTL none|no-loader|checksum|data";
      return false;
    }
    auto it = m.device_state.end();
    const std::string& text = args[2];
    // At most three digits keep std::stoi in range. Anything else leaves the iterator at end(), so
    // a malformed number gets the same message as a controller without a module.
    if (!text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos) {
      it = m.device_state.find(StateKey(std::stoi(text)));
    }
    if (it == m.device_state.end()) {
      *why = "controller \"" + text + "\" has no LCD module (nvlsim show lists them)";
      return false;
    }
    LcdModuleState s = LcdFromJson(it->second);
    // s is a copy, so an unknown fault leaves the stored entry alone; a known one changes nothing
    // else, not even a programming in progress.
    if (!ParseLcdFault(args[3], &s.fault)) {
      *why = "unknown LCD fault \"" + args[3] + "\" (none, no-loader, checksum or data)";
      return false;
    }
    it->second = LcdToJson(s);
    return true;
  }

  void Describe(const Machine& m, int c, std::string& out) const override {
    auto it = m.device_state.find(StateKey(c));
    if (it == m.device_state.end()) return;
    const LcdModuleState s = LcdFromJson(it->second);
    char line[256];
    std::snprintf(line, sizeof line, "    lcd module: %s mode, firmware v%u.%u.%u, driver access %s, fault %s\n",
                  s.mode == kLcdModeLoader ? "loader" : "application", s.version[0], s.version[1], s.version[2],
                  s.driver_access ? "on" : "off", LcdFaultName(s.fault));
    out += line;
    // The second substr throws when the screen is shorter than 16 characters, so a short welcome
    // text depends on the padding in LcdFromJson.
    out += "      welcome \"" + s.screen.substr(0, 16) + "\" \"" + s.screen.substr(16, 16) + "\"\n";
    // An erase and a start both zero programmed, so a size shown as programmed belongs to the last
    // finished image.
    if (s.programming) {
      std::snprintf(line, sizeof line, "      flash: programming, %u of %u bytes, next packet %u\n", s.received,
                    s.image_length, s.next_packet);
    } else if (s.programmed > 0) {
      std::snprintf(line, sizeof line, "      flash: %u bytes programmed, checksum 0x%04x %s\n", s.programmed,
                    s.image_checksum, s.image_good ? "good" : "bad");
    } else {
      std::snprintf(line, sizeof line, "      flash: %s\n", s.erased ? "erased" : "no new image");
    }
    out += line;
  }
};

}  // namespace

SimDevice* NewLcdModule() { return new LcdModuleDevice; }

}  // namespace nvlsim
