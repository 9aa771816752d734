// Disk enclosures as a device of the registry (records and board in enclosure_shelf_state.h). A
// controller whose scenario has "enclosures" reports them: nvl_get_enclosure_count gives their
// number, the information records of the generations each enclosure answers and its elements come
// from the list, and a "VZ518" enclosure's sensor board answers its register requests on the I2C
// bus. A disk with "in_enclosure": true sits in the enclosure numbered by its channel, in its slot:
// its record carries the in-enclosure location flag (0x80) in place of the port flag (0x10). The
// nvlsim commands set-element and set-board change elements and board registers. State: the list
// of controller c under "enclosures/<c>", the disks in enclosures under "enclosures/disks".
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "nvlio/sim/devices/enclosure_shelf_state.h"
#include "nvlio/sim/devices/command_args.h"
#include "nvlio/sim/devices/sim_device.h"

namespace nvlsim {

namespace {

constexpr char kKind[] = "enclosures";
// Shares the "enclosures/" prefix with the per-controller keys but holds a list of disk ids, so
// code that walks the prefix has to skip it. A controller number cannot produce this key.
constexpr char kDisksKey[] = "enclosures/disks";

std::string StateKey(int c) { return std::string(kKind) + "/" + std::to_string(c); }

// Keeps no fields: the enclosure lists live as JSON in the Machine, and the methods that need
// details parse the list, use or edit the copy, and write the whole list back when something
// changed.
class EnclosureShelf : public SimDevice {
 public:
  const char* Kind() const override { return kKind; }

  void FromScenarioController(const nlohmann::json& jc, Machine& m, int c) override {
    if (!jc.contains("enclosures")) return;
    // The round trip through the parser stores the list in the form ShelvesToJson writes, and an
    // exception from the parser leaves nothing stored for this controller.
    m.device_state[StateKey(c)] = ShelvesToJson(ShelvesFromJson(jc.at("enclosures")));
  }

  void FromScenarioDisk(const nlohmann::json& jd, Machine& m, Disk& d) override {
    if (!jd.contains("in_enclosure")) return;
    // The type is checked before the value is read, so a string or number ends in this message.
    // False has the same effect as leaving the key out.
    if (!jd.at("in_enclosure").is_boolean()) throw std::runtime_error("in_enclosure is true or false");
    if (!jd.at("in_enclosure").get<bool>()) return;
    nlohmann::json& list = m.device_state[kDisksKey];
    // The lookup above creates a null entry for the first such disk, which becomes an array here.
    // Disks of the whole machine share this one list.
    if (!list.is_array()) list = nlohmann::json::array();
    list.push_back(d.id);
  }

  bool Check(const Machine& m, std::string* why) const override {
    for (const auto& [key, value] : m.device_state) {
      // The disk list must be left out, because it holds plain ids and not enclosures.
      if (key.rfind(std::string(kKind) + "/", 0) != 0 || key == kDisksKey) continue;
      try {
        // Called for its exceptions; the parsed list is dropped. The first bad entry ends the
        // check with its key in the reason.
        ShelvesFromJson(value);
      } catch (const std::exception& e) {
        *why = key + ": " + e.what();
        return false;
      }
    }
    return true;
  }

  void DiskRecord(const Machine& m, const Disk& d, NvlDeviceInfoV4* out) const override {
    auto it = m.device_state.find(kDisksKey);
    if (it == m.device_state.end() || !it->second.is_array()) return;
    for (const nlohmann::json& id : it->second) {
      // The type test stands before get, so an entry that is not an unsigned number is passed
      // over.
      if (id.is_number_unsigned() && id.get<uint32_t>() == d.id) {
        // The port bit is cleared and the in-enclosure bit set, with the other flags kept: 0x11
        // becomes 0x81. A disk not in the list keeps its record unchanged.
        out->disk.flags = (out->disk.flags & ~NVL_DISK_PORT_LOCATION) | NVL_DISK_IN_ENCLOSURE;
        return;
      }
    }
  }

  Answer EnclosureCount(CallContext& ctx, int controller, int* count) override {
    auto it = ctx.m.device_state.find(StateKey(controller));
    if (it == ctx.m.device_state.end()) return Answer::NotMine;
    *count = static_cast<int>(it->second.size());
    return Answer::Done;
  }

  Answer Enclosure(CallContext& ctx, EnclosureCall& call) override {
    auto it = ctx.m.device_state.find(StateKey(call.controller));
    if (it == ctx.m.device_state.end()) return Answer::NotMine;
    // Failure is set first, so the early returns below mean that the call belongs to this device
    // and is refused. A success has to set 0 explicitly.
    call.status = -1;
    const std::vector<ShelfEnclosure> list = ShelvesFromJson(it->second);
    if (call.enclosure < 0 || static_cast<size_t>(call.enclosure) >= list.size()) return Answer::Done;
    const ShelfEnclosure& e = list[static_cast<size_t>(call.enclosure)];
    // Version 0 asks for one element of the enclosure; other versions ask for the information
    // record of that generation.
    if (call.version == 0) {
      // Elements are given only by an enclosure that answers generation 3 or 4, and the caller's
      // buffer must hold the full element record.
      if (call.size < sizeof(NvlEnclosureElementInfo) || (!e.Answers(3) && !e.Answers(4))) return Answer::Done;
      NvlEnclosureElementInfo element;
      // Filled in a local record and copied on success, so an element that does not exist leaves
      // the caller's buffer untouched.
      if (!FillShelfElement(e, call.element, &element)) return Answer::Done;
      std::memcpy(call.record, &element, sizeof element);
      call.status = 0;
      return Answer::Done;
    }
    if (FillShelfInfo(e, call.version, call.record, call.size)) call.status = 0;
    return Answer::Done;
  }

  Answer I2c(CallContext& ctx, I2cCall& call) override {
    if (!IsBoardRequest(call.request, call.length)) return Answer::NotMine;
    auto it = ctx.m.device_state.find(StateKey(call.controller));
    if (it == ctx.m.device_state.end()) return Answer::NotMine;
    std::vector<ShelfEnclosure> list = ShelvesFromJson(it->second);
    // Byte 11 of the request selects the enclosure by its index in the list. It is read only after
    // the request test has accepted the frame.
    const size_t index = call.request[11];
    // An index past the list, or an enclosure without a board, is reported as not belonging to
    // this device instead of as a failed call.
    if (index >= list.size() || !list[index].has_board) return Answer::NotMine;
    bool changed = false;
    // Works on the board inside the parsed list, so a register change stays in this copy until it
    // is serialised below.
    call.status = BoardTransaction(list[index].board, list[index].BoardSubAddress(), call.request, call.length,
                                   call.reply, call.capacity, &call.received, &changed);
    if (changed) {
      // Whether a request changes something is known only after it has run. In a read-only context
      // a change is dropped with the copy and the call fails, while a request that changes nothing
      // keeps its own status.
      if (!ctx.writable) {
        call.status = -1;
        return Answer::Done;
      }
      it->second = ShelvesToJson(list);
      ctx.changed = true;
    }
    return Answer::Done;
  }

  bool Command(Machine& m, uint64_t, const std::vector<std::string>& args, std::string* why) override {
    const std::string command = args.size() > 1 ? args[1] : "";
    // Both forms need their exact argument count; a known word with the wrong count gets the same
    // usage text as an unknown one.
    const bool element = command == "set-element" && args.size() == 7;
    const bool board = command == "set-board" && args.size() == 6;
    if (!element && !board) {
      *why = "set-element CTL ENC N STATUS VALUE or set-board CTL ENC REGISTER VALUE";
      return false;
    }
    int64_t c = 0, e = 0;
    // Uses count because indexing the map would create an empty entry for a controller that has no
    // enclosures.
    if (!ParseCommandInt(args[2], 0, 1000, &c) || !m.device_state.count(StateKey(static_cast<int>(c)))) {
      *why = "controller " + args[2] + " has no enclosures (nvlsim show lists them)";
      return false;
    }
    // A reference to the stored JSON, while the edits go to the parsed list. The early returns
    // below therefore leave the machine as it was.
    nlohmann::json& stored = m.device_state[StateKey(static_cast<int>(c))];
    std::vector<ShelfEnclosure> list = ShelvesFromJson(stored);
    // Enclosures are numbered within their controller here, starting at 0. The cast to signed
    // gives an empty list the bound -1, which no number meets.
    if (!ParseCommandInt(args[3], 0, static_cast<int64_t>(list.size()) - 1, &e)) {
      *why = "controller " + args[2] + " has enclosures 0.." + std::to_string(static_cast<int>(list.size()) - 1);
      return false;
    }
    ShelfEnclosure& enclosure = list[static_cast<size_t>(e)];
    if (element) {
      int64_t n = 0, status = 0, value = 0;
      if (!ParseCommandInt(args[4], 0, static_cast<int64_t>(enclosure.elements.size()) - 1, &n)) {
        *why = "enclosure " + args[3] + " has elements 0.." + std::to_string(static_cast<int>(enclosure.elements.size()) - 1);
        return false;
      }
      // Status and value are both checked before either is stored, so a bad value does not leave a
      // new status behind.
      if (!ParseCommandInt(args[5], 0, 255, &status) || !ParseCommandInt(args[6], 0, 0xFFFFFFFFLL, &value)) {
        *why = "a status code lies in 0..255 and a value in 0..4294967295";
        return false;
      }
      enclosure.elements[static_cast<size_t>(n)].status = static_cast<uint8_t>(status);
      enclosure.elements[static_cast<size_t>(n)].value = static_cast<uint32_t>(value);
    } else {
      int64_t reg = 0, value = 0;
      if (!enclosure.has_board) {
        *why = "enclosure " + args[3] + " has no sensor board";
        return false;
      }
      // Just a first bound on the register number. SetBoardRegister has the final say on register
      // and value and supplies the reason when it refuses.
      if (!ParseCommandInt(args[4], 0, 255, &reg) || !ParseCommandInt(args[5], 0, 0xFFFFFFFFLL, &value)) {
        *why = "a register is a number and its value lies in 0..4294967295";
        return false;
      }
      if (!SetBoardRegister(enclosure.board, static_cast<int>(reg), static_cast<uint32_t>(value), why)) return false;
    }
    // Reached by both commands after their checks have passed; the complete list replaces the old
    // one.
    stored = ShelvesToJson(list);
    return true;
  }

  void Describe(const Machine& m, int c, std::string& out) const override {
    auto it = m.device_state.find(StateKey(c));
    if (it == m.device_state.end()) return;
    const std::vector<ShelfEnclosure> list = ShelvesFromJson(it->second);
    char line[512];
    for (size_t i = 0; i < list.size(); ++i) {
      const ShelfEnclosure& e = list[i];
      // snprintf cuts a long product name to the buffer instead of running past it.
      std::snprintf(line, sizeof line, "    disk enclosure %zu: \"%s\"%s, %zu elements\n", i, e.product.c_str(),
                    e.offline ? " offline" : "", e.elements.size());
      out += line;
      for (size_t k = 0; k < e.elements.size(); ++k) {
        const ShelfElement& x = e.elements[k];
        std::snprintf(line, sizeof line, "      %zu: type %u \"%s\" status %u value %u\n", k, x.type, x.name.c_str(),
                      x.status, x.value);
        out += line;
      }
      // The board line comes last for an enclosure, so one without a board is finished here and
      // the loop moves on.
      if (!e.has_board) continue;
      const ShelfBoard& b = e.board;
      std::snprintf(line, sizeof line,
                    "      board: fans %u %u %u, temperatures %u %u %u %u, voltages %u %u %u %u, power %u, "
                    "faults %u %u %u %u %u %u\n",
                    b.fans[0], b.fans[1], b.fans[2], b.temperatures[0], b.temperatures[1], b.temperatures[2],
                    b.temperatures[3], b.voltages[0], b.voltages[1], b.voltages[2], b.voltages[3], b.redundant_power,
                    b.faults[0], b.faults[1], b.faults[2], b.faults[3], b.faults[4], b.faults[5]);
      out += line;
    }
  }
};

}  // namespace

// Returns a plain pointer from new, so releasing the device is up to whoever receives it.
SimDevice* NewEnclosureShelf() { return new EnclosureShelf; }

}  // namespace nvlsim
