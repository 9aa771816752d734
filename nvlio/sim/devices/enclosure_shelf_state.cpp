/*
 * Keeps simulated disk enclosures as plain values that travel between scenario JSON, fixed-layout
 * information records and a small register protocol. ShelvesFromJson builds the list and throws at
 * the first value it rejects, and ShelvesToJson writes the same keys back. FillShelfInfo and
 * FillShelfElement turn one enclosure into zero-padded records without changing it.
 * BoardTransaction and SetBoardRegister work on an enclosure's ShelfBoard and find its read
 * registers through the shared ReadRegister, so a value set by the one is what the other returns.
 */
#include "nvlio/sim/devices/enclosure_shelf_state.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace nvlsim {

namespace {

constexpr uint8_t kBoardBus = 6;
constexpr uint8_t kBoardAddressByte = 0xF0;
// BoardTransaction reads request bytes up to index 10, so this minimum also keeps its reads inside
// the buffer.
constexpr uint32_t kBoardRequestLength = 12;

struct TypeName {
  const char* name;
  uint8_t code;
};
// Serves both directions: ElementType looks up a name, TypeJson a code. A code missing here, such
// as 7, stays a plain number in JSON.
constexpr TypeName kTypes[] = {{"power", 2}, {"fan", 3}, {"temperature", 4}, {"voltage", 18}};

[[noreturn]] void Bad(const std::string& what) { throw std::runtime_error("enclosures: " + what); }

// Reads an optional integer, given as a JSON number or as text, and throws when it lies outside
// low..high, both inclusive. The fallback is returned without a range check, so a caller must pass
// a valid one.
int64_t Int(const nlohmann::json& j, const char* key, int64_t fallback, int64_t low, int64_t high) {
  if (!j.contains(key)) return fallback;
  const nlohmann::json& v = j.at(key);
  int64_t n = 0;
  if (v.is_number_integer()) {
    n = v.get<int64_t>();
  } else if (v.is_string()) {
    const std::string text = v.get<std::string>();
    char* end = nullptr;
    // Base 0 lets the text choose its base: "0x10" is 16, "010" is 8 and "10" is 10. An overflow
    // saturates at the int64_t limits, which the range check below refuses for the bounds used in
    // this file.
    n = std::strtoll(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0') Bad(std::string(key) + " is not a number");
  } else {
    Bad(std::string(key) + " is not a number");
  }
  if (n < low || n > high) Bad(std::string(key) + " outside " + std::to_string(low) + ".." + std::to_string(high));
  return n;
}

std::string Text(const nlohmann::json& j, const char* key, const std::string& fallback, size_t width) {
  if (!j.contains(key)) return fallback;
  if (!j.at(key).is_string()) Bad(std::string(key) + " is not a text");
  std::string text = j.at(key).get<std::string>();
  if (text.size() > width) Bad(std::string(key) + " is longer than " + std::to_string(width) + " characters");
  return text;
}

// N comes from the target array, so a list has to replace all registers of its group; a missing
// key leaves the defaults in place.
template <size_t N>
void Numbers(const nlohmann::json& j, const char* key, std::array<uint32_t, N>& out) {
  if (!j.contains(key)) return;
  const nlohmann::json& list = j.at(key);
  if (!list.is_array() || list.size() != N) Bad(std::string("board ") + key + " needs " + std::to_string(N) + " values");
  for (size_t i = 0; i < N; ++i) {
    if (!list[i].is_number_integer() || list[i].get<int64_t>() < 0 || list[i].get<int64_t>() > 0xFFFFFFFFLL)
      Bad(std::string("board ") + key + " values lie in 0..4294967295");
    out[i] = static_cast<uint32_t>(list[i].get<int64_t>());
  }
}

// A text must be one of the names in kTypes: "18" in quotes is refused, while the number 18 is
// accepted. Without the key the element is a fan.
uint8_t ElementType(const nlohmann::json& j) {
  if (!j.contains("type")) return 3;
  const nlohmann::json& v = j.at("type");
  if (v.is_string()) {
    for (const TypeName& t : kTypes)
      if (v.get<std::string>() == t.name) return t.code;
    Bad("unknown element type \"" + v.get<std::string>() + "\"");
  }
  return static_cast<uint8_t>(Int(j, "type", 3, 1, 255));
}

nlohmann::json TypeJson(uint8_t code) {
  for (const TypeName& t : kTypes)
    if (t.code == code) return t.name;
  return code;
}

// Clears the whole field first, so the rest after a short text is NUL. A text as long as width
// fills it with no terminator, and a longer one is cut.
void PutText(char* field, size_t width, const std::string& text) {
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

// Lowest byte first, whatever the host's byte order: 3000 (0x0BB8) becomes B8 0B 00 00.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool ShelfEnclosure::Answers(int version) const {
  return std::find(versions.begin(), versions.end(), version) != versions.end();
}

// Any non-negative element_count wins over the list: with three elements, 0 reports 0 and -1
// reports 3.
uint32_t ShelfEnclosure::ElementCount() const {
  return element_count >= 0 ? static_cast<uint32_t>(element_count) : static_cast<uint32_t>(elements.size());
}

// Counts the shifts that bring the single set bit down to bit 0: 8 goes to 4, 2, 1 and gives 3,
// and 0x80000000 gives 31.
int ShelfEnclosure::BoardSubAddress() const {
  int n = 0;
  for (uint32_t v = board_bit; v > 1; v >>= 1) ++n;
  return n;
}

nlohmann::json ShelvesToJson(const std::vector<ShelfEnclosure>& list) {
  nlohmann::json out = nlohmann::json::array();
  for (const ShelfEnclosure& e : list) {
    nlohmann::json j = {{"product", e.product}, {"vendor", e.vendor},       {"revision", e.revision},
                        {"type", e.type},       {"offline", e.offline},     {"board_bit", e.board_bit},
                        {"address", e.address}, {"versions", e.versions},   {"element_count", e.element_count}};
    nlohmann::json elements = nlohmann::json::array();
    for (const ShelfElement& x : e.elements)
      elements.push_back({{"type", TypeJson(x.type)}, {"name", x.name}, {"status", x.status}, {"value", x.value}});
    j["elements"] = elements;
    // Reading takes the mere presence of "board" as has_board, so an enclosure without a board
    // must not write the key.
    if (e.has_board) {
      j["board"] = {{"fans", e.board.fans},
                    {"temperatures", e.board.temperatures},
                    {"voltages", e.board.voltages},
                    {"redundant_power", e.board.redundant_power},
                    {"faults", e.board.faults}};
    }
    out.push_back(j);
  }
  return out;
}

std::vector<ShelfEnclosure> ShelvesFromJson(const nlohmann::json& j) {
  if (!j.is_array()) Bad("a controller's enclosures are a list");
  if (j.size() > 32) Bad("at most 32 enclosures per controller");
  std::vector<ShelfEnclosure> out;
  for (const nlohmann::json& je : j) {
    if (!je.is_object()) Bad("an enclosure is an object");
    ShelfEnclosure e;
    e.product = Text(je, "product", e.product, 16);
    e.vendor = Text(je, "vendor", e.vendor, 8);
    e.revision = Text(je, "revision", e.revision, 8);
    e.type = static_cast<uint8_t>(Int(je, "type", 1, 0, 255));
    if (je.contains("offline")) {
      if (!je.at("offline").is_boolean()) Bad("offline is true or false");
      e.offline = je.at("offline").get<bool>();
    }
    e.board_bit = static_cast<uint32_t>(Int(je, "board_bit", 1, 1, 0x80000000LL));
    // Clearing the lowest set bit leaves 0 for a power of two: 8 & 7 is 0, but 6 & 5 is 4. Zero
    // would pass this test too; the lower bound of 1 above excludes it.
    if ((e.board_bit & (e.board_bit - 1)) != 0) Bad("board_bit has exactly one bit set");
    e.address = static_cast<uint8_t>(Int(je, "address", 0, 0, 255));
    if (je.contains("versions")) {
      if (!je.at("versions").is_array()) Bad("versions is a list of 1..4");
      // The default already holds 1..4; without clearing, the listed versions would only be added
      // to it.
      e.versions.clear();
      for (const nlohmann::json& v : je.at("versions")) {
        if (!v.is_number_integer() || v.get<int>() < 1 || v.get<int>() > 4) Bad("versions is a list of 1..4");
        e.versions.push_back(v.get<int>());
      }
    }
    e.element_count = static_cast<int>(Int(je, "element_count", -1, -1, 255));
    if (je.contains("elements")) {
      if (!je.at("elements").is_array() || je.at("elements").size() > 255) Bad("elements is a list of at most 255");
      for (const nlohmann::json& jx : je.at("elements")) {
        if (!jx.is_object()) Bad("an element is an object");
        ShelfElement x;
        x.type = ElementType(jx);
        x.name = Text(jx, "name", "", 31);
        x.status = static_cast<uint8_t>(Int(jx, "status", 1, 0, 255));
        x.value = static_cast<uint32_t>(Int(jx, "value", 0, 0, 0xFFFFFFFFLL));
        e.elements.push_back(x);
      }
    }
    if (je.contains("board")) {
      const nlohmann::json& jb = je.at("board");
      if (!jb.is_object()) Bad("board is an object");
      e.has_board = true;
      Numbers(jb, "fans", e.board.fans);
      Numbers(jb, "temperatures", e.board.temperatures);
      Numbers(jb, "voltages", e.board.voltages);
      e.board.redundant_power = static_cast<uint32_t>(Int(jb, "redundant_power", 1, 0, 0xFFFFFFFFLL));
      if (jb.contains("faults")) {
        const nlohmann::json& f = jb.at("faults");
        if (!f.is_array() || f.size() != 6) Bad("board faults needs 6 values");
        for (size_t i = 0; i < 6; ++i) e.board.faults[i] = static_cast<uint8_t>(f[i].get<int>());
      }
    }
    out.push_back(e);
  }
  return out;
}

// Each branch checks the size, builds a zeroed local record and copies it out in one go, so a
// false return leaves the caller's memory untouched.
bool FillShelfInfo(const ShelfEnclosure& e, int version, void* record, size_t size) {
  if (!e.Answers(version)) return false;
  const uint8_t state = e.offline ? 1 : 0;
  if (version == 1) {
    if (size < sizeof(NvlEnclosureInfo)) return false;
    NvlEnclosureInfo info;
    std::memset(&info, 0, sizeof info);
    info.type = e.type;
    info.state = state;
    PutText(info.vendor, sizeof info.vendor, e.vendor);
    PutText(info.product_id, sizeof info.product_id, e.product);
    info.board_bit = e.board_bit;
    std::memcpy(record, &info, sizeof info);
    return true;
  }
  if (version == 2) {
    if (size < sizeof(NvlEnclosureInfoV2)) return false;
    NvlEnclosureInfoV2 info;
    std::memset(&info, 0, sizeof info);
    info.type = e.type;
    info.reserved1[2] = state;
    PutText(info.vendor, sizeof info.vendor, e.vendor);
    PutText(info.product_id, sizeof info.product_id, e.product);
    PutText(info.revision, sizeof info.revision, e.revision);
    // At most 80 elements go into this record, although the list may hold 255; slots without an
    // element stay zero.
    for (size_t i = 0; i < e.elements.size() && i < 80; ++i) FillShelfElement(e, static_cast<int>(i), &info.elements[i]);
    std::memcpy(record, &info, sizeof info);
    return true;
  }
  // Reached for versions 3 and 4, which share this layout. It carries the element count but not
  // the elements, which FillShelfElement supplies one at a time.
  if (size < sizeof(NvlEnclosureInfoV4)) return false;
  NvlEnclosureInfoV4 info;
  std::memset(&info, 0, sizeof info);
  info.flags = e.type;
  info.reserved1[2] = state;
  PutText(info.vendor, sizeof info.vendor, e.vendor);
  PutText(info.product_id, sizeof info.product_id, e.product);
  PutText(info.revision, sizeof info.revision, e.revision);
  info.board_bit = e.board_bit;
  info.address = e.address;
  info.element_count = e.ElementCount();
  std::memcpy(record, &info, sizeof info);
  return true;
}

bool FillShelfElement(const ShelfEnclosure& e, int index, NvlEnclosureElementInfo* out) {
  if (index < 0 || static_cast<size_t>(index) >= e.elements.size()) return false;
  const ShelfElement& x = e.elements[static_cast<size_t>(index)];
  std::memset(out, 0, sizeof *out);
  out->type = x.type;
  out->status = x.status;
  out->value = x.value;
  // One byte less than the field, so the zero from the memset always ends the name.
  PutText(out->name, sizeof out->name - 1, x.name);
  return true;
}

bool IsBoardRequest(const uint8_t* request, uint32_t length) {
  return request != nullptr && length >= kBoardRequestLength && request[1] == kBoardBus &&
         request[2] == kBoardAddressByte;
}

namespace {
// The read registers of the board, or null.
const uint32_t* ReadRegister(const ShelfBoard& b, int reg) {
  // The register minus the first of its group is the index: 34 gives temperatures[2].
  if (reg >= 16 && reg <= 18) return &b.fans[static_cast<size_t>(reg - 16)];
  if (reg >= 32 && reg <= 35) return &b.temperatures[static_cast<size_t>(reg - 32)];
  if (reg >= 48 && reg <= 51) return &b.voltages[static_cast<size_t>(reg - 48)];
  if (reg == 64) return &b.redundant_power;
  return nullptr;
}
}  // namespace

// *changed is only ever set to true here, so the caller must have cleared it beforehand.
int BoardTransaction(ShelfBoard& b, int subAddress, const uint8_t* request, uint32_t length, uint8_t* reply,
                     uint32_t capacity, uint32_t* received, bool* changed) {
  *received = 0;
  if (!IsBoardRequest(request, length)) return -1;
  if (request[3] != 0 || request[4] != 0x14 || request[5] != 0xFE || request[6] != 0 || request[9] != 4) return -1;
  const int reg = request[7];
  // Registers 80..85 are handled as writes and leave *received at 0; byte 10 is not compared on
  // this path.
  if (reg >= 80 && reg <= 85) {
    const uint8_t value = request[8];
    if (value > 1) return -1;
    // Writing the value already held succeeds without raising *changed.
    if (b.faults[static_cast<size_t>(reg - 80)] != value) {
      b.faults[static_cast<size_t>(reg - 80)] = value;
      *changed = true;
    }
    return 0;
  }
  const uint32_t* value = ReadRegister(b, reg);
  // All three conditions come before PutLe32, which needs a register to read and writes 4 bytes
  // without a check of its own.
  if (value == nullptr || request[10] != subAddress || capacity < 4) return -1;
  PutLe32(reply, *value);
  *received = 4;
  return 0;
}

// Reuses the read lookup, so the fault registers 80..85 cannot be set here. Casting const away is
// valid because b itself is not const.
bool SetBoardRegister(ShelfBoard& b, int reg, uint32_t value, std::string* why) {
  const uint32_t* at = ReadRegister(b, reg);
  if (at == nullptr) {
    *why = "the board's registers are 16-18 (fans), 32-35 (temperatures), 48-51 (voltages) and 64 (power)";
    return false;
  }
  *const_cast<uint32_t*>(at) = value;
  return true;
}

}  // namespace nvlsim
