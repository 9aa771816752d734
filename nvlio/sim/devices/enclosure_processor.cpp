// The enclosure processor as a device of the registry (frames and buffers in
// enclosure_processor_frames.h). A controller whose scenario has "enclosure_processor" gets one:
// it answers I2C frames on bus 0x00 with its address in byte 3, reports one enclosure
// (nvl_get_enclosure_count 1; information of versions 3 and 4 with type byte 1 and its address at
// byte 36; the type byte comes from the scenario's "type", default 1) and takes the nvlsim commands
// set-fan, set-sensor, set-fault and vz-fault (the firmware store fault). Its state is kept in
// the machine under "enclosure-processor/<controller>", the firmware image under
// "enclosure-processor/<controller>/firmware".
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "nvlio/sim/devices/enclosure_processor_frames.h"
#include "nvlio/sim/devices/command_args.h"
#include "nvlio/sim/devices/sim_device.h"

namespace nvlsim {

namespace {

constexpr char kKind[] = "enclosure-processor";

// The state key is the kind, a slash and the controller number, so controller 2 uses
// "enclosure-processor/2". The state JSON goes to device_state under this key and the image bytes
// go to device_data under the firmware key, so rewriting the small state does not touch the image.
std::string StateKey(int c) { return std::string(kKind) + "/" + std::to_string(c); }
std::string FirmwareKey(int c) { return StateKey(c) + "/firmware"; }

// The class has no fields of its own. Its methods parse the state out of the Machine, work on that
// copy and, where they change it, store it again as JSON before returning, so nothing carries over
// between calls except through the Machine.
class EnclosureProcessor : public SimDevice {
 public:
  const char* Kind() const override { return kKind; }

  // Parsing and serialising again fills in the defaults for missing keys, and a bad value throws
  // here before anything is stored.
  void FromScenarioController(const nlohmann::json& jc, Machine& m, int c) override {
    if (!jc.contains("enclosure_processor")) return;
    ProcessorState s = ProcessorFromJson(jc.at("enclosure_processor"));
    // A scenario may start with a reading already out of range. Latching before the first store
    // makes its fault bit, and the buzzer if the alarm is on, visible from the first frame.
    LatchFaults(s);
    m.device_state[StateKey(c)] = ProcessorToJson(s);
  }

  bool Check(const Machine& m, std::string* why) const override {
    for (const auto& [key, value] : m.device_state) {
      // rfind with position 0 is a starts-with test. device_state also holds the keys of other
      // devices, and the slash keeps a kind that merely begins with the same word from matching.
      if (key.rfind(std::string(kKind) + "/", 0) != 0) continue;
      try {
        // The parsed state is thrown away; the call is made for its exceptions, which become the
        // reason in *why, prefixed with the key.
        ProcessorFromJson(value);
      } catch (const std::exception& e) {
        *why = key + ": " + e.what();
        return false;
      }
    }
    return true;
  }

  Answer I2c(CallContext& ctx, I2cCall& call) override {
    // This test comes first because it guarantees at least 12 bytes, which the reads of bytes 3
    // and 4 below depend on.
    if (!IsProcessorFrame(call.request, call.length)) return Answer::NotMine;
    auto it = ctx.m.device_state.find(StateKey(call.controller));
    if (it == ctx.m.device_state.end()) return Answer::NotMine;
    ProcessorState s = ProcessorFromJson(it->second);
    if (call.request[3] != s.address) return Answer::NotMine;
    // In a read-only context a command other than a read is refused before the transaction runs,
    // because a firmware write would change the stored image in place.
    if (!ctx.writable && call.request[4] != kProcessorRead) {
      call.status = -1;
      return Answer::Done;
    }
    // Stands in for the image while nothing is stored yet. A firmware write then grows this local
    // vector, and a read sees an empty image, which reads as 0xFF throughout.
    std::vector<uint8_t> none;
    auto stored = ctx.m.device_data.find(FirmwareKey(call.controller));
    std::vector<uint8_t>& firmware = stored != ctx.m.device_data.end() ? stored->second : none;
    bool changed = false;
    call.status = ProcessorTransaction(s, firmware, call.request, call.length, call.reply, call.capacity,
                                       &call.received, &changed);
    if (changed) {
      it->second = ProcessorToJson(s);
      // The local vector is non-empty only after a first firmware write. A write to another buffer
      // leaves it empty, so no empty image entry is created; an image that was already stored has
      // been updated through the reference.
      if (!none.empty()) ctx.m.device_data[FirmwareKey(call.controller)] = std::move(none);
      ctx.changed = true;
    }
    return Answer::Done;
  }

  Answer EnclosureCount(CallContext& ctx, int controller, int* count) override {
    if (!ctx.m.device_state.count(StateKey(controller))) return Answer::NotMine;
    *count = 1;
    return Answer::Done;
  }

  Answer Enclosure(CallContext& ctx, EnclosureCall& call) override {
    auto it = ctx.m.device_state.find(StateKey(call.controller));
    if (it == ctx.m.device_state.end()) return Answer::NotMine;
    // Index 0 is the sole enclosure here. The size must hold the version 4 record even for a
    // version 3 request, since that whole structure is copied out below.
    if (call.enclosure != 0 || (call.version != 3 && call.version != 4) || call.size < sizeof(NvlEnclosureInfoV4)) {
      call.status = -1;
      return Answer::Done;
    }
    const ProcessorState s = ProcessorFromJson(it->second);
    NvlEnclosureInfoV4 info;
    // Zeroing first gives the fields not set below, and any padding, a defined value in the
    // caller's record.
    std::memset(&info, 0, sizeof info);
    info.flags = s.info_type;
    // The text fields are fixed width, padded with spaces and copied without a terminating zero,
    // so the lengths must match the literals.
    std::memcpy(info.vendor, "Zephon  ", 8);
    std::memcpy(info.product_id, "ZephonBay EP    ", 16);
    std::memcpy(info.revision, "1.00", 4);
    info.board_bit = 1;
    info.address = s.address;
    // The count is the number of fans plus a fixed 5: a processor with four fans reports 9.
    info.element_count = static_cast<uint32_t>(s.fans.size() + 5);
    std::memcpy(call.record, &info, sizeof info);
    call.status = 0;
    return Answer::Done;
  }

  bool Command(Machine& m, uint64_t, const std::vector<std::string>& args, std::string* why) override {
    const std::string command = args.size() > 1 ? args[1] : "";
    // The two fault commands are split off first because their argument counts differ from the
    // five that set-fan and set-sensor need. A wrong count falls through to the usage text.
    if (command == "set-fault" && args.size() == 4) return SetFault(m, args, why);
    if (command == "vz-fault" && (args.size() == 4 || args.size() == 5)) return SetStoreFault(m, args, why);
    if ((command != "set-fan" && command != "set-sensor") || args.size() != 5) {
      *why = "set-fan ENC N RPM, set-sensor ENC NAME VALUE, set-fault ENC BITS or vz-fault ENC corrupt OFFSET|none";
      return false;
    }
    int c = -1;
    if (!FindEnclosure(m, args[2], &c, why)) return false;
    // From here the command edits a copy. A return with false leaves the stored state as it was,
    // since the copy goes back only at the end.
    ProcessorState s = ProcessorFromJson(m.device_state[StateKey(c)]);
    if (args[1] == "set-fan") {
      int64_t fan = 0, rpm = 0;
      // The signed cast matters when there are no fans: the upper bound becomes -1 and no number
      // fits, where an unsigned size would wrap to a huge bound.
      if (!ParseCommandInt(args[3], 0, static_cast<int64_t>(s.fans.size()) - 1, &fan)) {
        *why = "enclosure " + args[2] + " has fans 0.." + std::to_string(static_cast<int>(s.fans.size()) - 1);
        return false;
      }
      if (!ParseCommandInt(args[4], 0, 65535, &rpm)) {
        *why = "a fan speed lies in 0..65535 rpm";
        return false;
      }
      s.fans[static_cast<size_t>(fan)] = static_cast<uint16_t>(rpm);
      // Latching adds bits and does not remove them. With a limit of 1000, setting a fan to 900
      // latches its bit, and setting it to 3000 afterwards leaves the bit until the faults are
      // cleared.
      LatchFaults(s);
    } else if (args[1] == "set-sensor") {
      int64_t value = 0;
      if (!ParseCommandInt(args[4], -100000, 100000, &value)) {
        *why = "\"" + args[4] + "\" is not a number";
        return false;
      }
      if (!SetProcessorSensor(s, args[3], value, why)) return false;
    } else {
      *why = "unknown enclosure command \"" + args[1] + "\"";
      return false;
    }
    m.device_state[StateKey(c)] = ProcessorToJson(s);
    return true;
  }

  void Describe(const Machine& m, int c, std::string& out) const override {
    auto it = m.device_state.find(StateKey(c));
    if (it == m.device_state.end()) return;
    const ProcessorState s = ProcessorFromJson(it->second);
    static const char* const kModes[] = {"auto", "quiet", "full"};
    char line[512];
    // The number shown is the position among the enclosures, which is what the commands take as
    // ENC, not the controller number.
    std::snprintf(line, sizeof line, "    enclosure %d: processor at 0x%02x, fans", EnclosureNumber(m, c), s.address);
    out += line;
    if (s.fans.empty()) out += " none";
    for (uint16_t f : s.fans) out += " " + std::to_string(f);
    std::snprintf(line, sizeof line,
                  " rpm (lowest good %u, mode %s)\n"
                  "      enclosure %d C (limit %u), power supply %d C (limit %u), rails 12V %u 5V %u 3.3V %u mV\n"
                  "      faults 0x%08x, buzzer %s, alarm %s, firmware %u bytes, slots",
                  s.fan_low_limit, kModes[s.fan_mode % 3], s.enclosure_temperature, s.temperature_limit,
                  s.power_supply_temperature, s.power_supply_limit, s.rail_12v, s.rail_5v, s.rail_3v3, s.faults,
                  s.buzzer ? "sounding" : "quiet", s.alarm_off ? "off" : "on", s.firmware_length);
    out += line;
    for (uint32_t w : s.slots) {
      std::snprintf(line, sizeof line, " %x", w);
      out += line;
    }
    out += "\n";
    auto stored = m.device_data.find(FirmwareKey(c));
    const std::vector<uint8_t> none;
    // With no stored image the sum runs over an empty vector, where each byte counted by
    // firmware_length is taken as 0xFF.
    const uint32_t sum = FirmwareByteSum(s, stored != m.device_data.end() ? stored->second : none);
    char kind[16] = "none";
    if (s.firmware_kind >= 0) std::snprintf(kind, sizeof kind, "%d", s.firmware_kind);
    char fault[48] = "none";
    if (s.corrupt_offset >= 0) std::snprintf(fault, sizeof fault, "corrupt 0x%llx", static_cast<unsigned long long>(s.corrupt_offset));
    std::snprintf(line, sizeof line,
                  "      firmware store: %u bytes written, kind %s, byte sum 0x%08x, fault %s, type byte %u\n",
                  s.firmware_length, kind, sum, fault, s.info_type);
    out += line;
  }

 private:
  // Enclosures are numbered from 0 in controller order.
  static int EnclosureNumber(const Machine& m, int c) {
    // Counts the controllers below c that have a processor. If controllers 0 and 2 have one,
    // controller 2 is enclosure 1.
    int n = 0;
    for (int i = 0; i < c; ++i) n += m.device_state.count(StateKey(i)) ? 1 : 0;
    return n;
  }

  static bool FindEnclosure(const Machine& m, const std::string& text, int* controller, std::string* why) {
    int64_t wanted = 0;
    // The reverse of EnclosureNumber, by trying the controllers in turn. Text that is not a number
    // and a number nobody has end in the same message.
    if (ParseCommandInt(text, 0, 1000, &wanted)) {
      for (int c = 0; c < static_cast<int>(m.controllers.size()); ++c) {
        if (m.device_state.count(StateKey(c)) && EnclosureNumber(m, c) == wanted) {
          *controller = c;
          return true;
        }
      }
    }
    *why = "no enclosure \"" + text + "\" (nvlsim show lists them)";
    return false;
  }

  // vz-fault ENC corrupt OFFSET: every firmware write that covers OFFSET stores that byte flipped;
  // vz-fault ENC none disarms it.
  static bool SetStoreFault(Machine& m, const std::vector<std::string>& args, std::string* why) {
    int c = -1;
    if (!FindEnclosure(m, args[2], &c, why)) return false;
    // -1 is the disarmed value, so the "none" form stores it unchanged. Bytes already in the image
    // are not touched; the fault acts on later writes.
    int64_t offset = -1;
    if (args[3] == "corrupt" && args.size() == 5) {
      if (!ParseCommandInt(args[4], 0, kProcessorFirmwareSize - 1, &offset)) {
        *why = "the corrupted byte's offset lies in 0..0x7ffff";
        return false;
      }
    } else if (args[3] != "none" || args.size() != 4) {
      *why = "vz-fault ENC corrupt OFFSET or vz-fault ENC none";
      return false;
    }
    ProcessorState s = ProcessorFromJson(m.device_state[StateKey(c)]);
    s.corrupt_offset = offset;
    m.device_state[StateKey(c)] = ProcessorToJson(s);
    return true;
  }

  static bool SetFault(Machine& m, const std::vector<std::string>& args, std::string* why) {
    int c = -1;
    if (!FindEnclosure(m, args[2], &c, why)) return false;
    int64_t bits = 0;
    if (!ParseCommandInt(args[3], 0, 0xFFFFFFFFLL, &bits)) {
      *why = "\"" + args[3] + "\" is not a 32-bit fault word";
      return false;
    }
    ProcessorState s = ProcessorFromJson(m.device_state[StateKey(c)]);
    // The old word is kept to tell new bits from old ones, since the command replaces the whole
    // word. LatchFaults cannot do this for bits that no sensor produces, such as bit 20, so the
    // buzzer is decided here.
    const uint32_t before = s.faults;
    s.faults = static_cast<uint32_t>(bits);
    if ((s.faults & ~before) != 0 && s.alarm_off == 0) s.buzzer = 1;
    // A condition that still holds comes back at once: with the 12 V rail off, set-fault 0 ends
    // with 0x400 latched again and, if the alarm is on, the buzzer sounding.
    LatchFaults(s);
    m.device_state[StateKey(c)] = ProcessorToJson(s);
    return true;
  }
};

}  // namespace

SimDevice* NewEnclosureProcessor() { return new EnclosureProcessor; }

}  // namespace nvlsim
