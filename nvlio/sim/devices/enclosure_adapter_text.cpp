// The host-adapter text of disk enclosures: an enclosure of a controller's "enclosures" list may
// carry "host_adapter" (up to 194 characters), which its first-generation information record
// (nvl_get_enclosure_info) reports as the NUL-terminated text at byte 61; the rest of that record
// is the enclosure shelf's. Enclosures without the key, and every other record generation, are left
// to the shelf (enclosure_shelf.cpp), which is asked after this device. An enclosure that does not
// answer the first generation fails the read here too.
// State: the texts of controller c, one per enclosure ("" for none), under "enclosure-adapter/<c>".
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

#include "nvlio/sim/devices/enclosure_shelf_state.h"
#include "nvlio/sim/devices/sim_device.h"

namespace nvlsim {

namespace {

constexpr char kKind[] = "enclosure-adapter";
constexpr size_t kTextOffset = offsetof(NvlEnclosureInfo, host_adapter_mode);
constexpr size_t kTextWidth = sizeof(NvlEnclosureInfo{}.host_adapter_mode) - 1;  // room for the NUL

std::string StateKey(int c) { return std::string(kKind) + "/" + std::to_string(c); }

// The texts of one controller's list; throws with the reason for a bad value.
nlohmann::json TextsOf(const nlohmann::json& list) {
  if (!list.is_array()) throw std::runtime_error("enclosures is a list");
  nlohmann::json texts = nlohmann::json::array();
  for (const nlohmann::json& e : list) {
    std::string text;
    if (e.is_object() && e.contains("host_adapter")) {
      if (!e.at("host_adapter").is_string()) throw std::runtime_error("host_adapter is a text");
      text = e.at("host_adapter").get<std::string>();
      if (text.size() > kTextWidth || text.find('\0') != std::string::npos) {
        throw std::runtime_error("host_adapter is longer than " + std::to_string(kTextWidth) + " characters");
      }
    }
    texts.push_back(text);
  }
  return texts;
}

bool AnyText(const nlohmann::json& texts) {
  for (const nlohmann::json& t : texts)
    if (!t.get<std::string>().empty()) return true;
  return false;
}

class EnclosureAdapterText : public SimDevice {
 public:
  const char* Kind() const override { return kKind; }

  void FromScenarioController(const nlohmann::json& jc, Machine& m, int c) override {
    if (!jc.contains("enclosures")) return;
    const nlohmann::json texts = TextsOf(jc.at("enclosures"));
    if (AnyText(texts)) m.device_state[StateKey(c)] = texts;
  }

  bool Check(const Machine& m, std::string* why) const override {
    const std::string prefix = std::string(kKind) + "/";
    for (const auto& [key, value] : m.device_state) {
      if (key.rfind(prefix, 0) != 0) continue;
      bool good = value.is_array();
      if (good) {
        for (const nlohmann::json& t : value) {
          if (!t.is_string() || t.get<std::string>().size() > kTextWidth) good = false;
        }
      }
      if (!good) {
        *why = key + ": a list of texts of up to " + std::to_string(kTextWidth) + " characters";
        return false;
      }
    }
    return true;
  }

  Answer Enclosure(CallContext& ctx, EnclosureCall& call) override {
    if (call.version != 1) return Answer::NotMine;
    auto mine = ctx.m.device_state.find(StateKey(call.controller));
    auto shelves = ctx.m.device_state.find("enclosures/" + std::to_string(call.controller));
    if (mine == ctx.m.device_state.end() || shelves == ctx.m.device_state.end()) return Answer::NotMine;
    if (call.enclosure < 0 || static_cast<size_t>(call.enclosure) >= mine->second.size()) return Answer::NotMine;
    const std::string text = mine->second.at(static_cast<size_t>(call.enclosure)).get<std::string>();
    if (text.empty()) return Answer::NotMine;
    const std::vector<ShelfEnclosure> list = ShelvesFromJson(shelves->second);
    if (static_cast<size_t>(call.enclosure) >= list.size()) return Answer::NotMine;
    call.status = -1;
    if (!FillShelfInfo(list[static_cast<size_t>(call.enclosure)], 1, call.record, call.size)) return Answer::Done;
    char* field = static_cast<char*>(call.record) + kTextOffset;
    std::memset(field, 0, kTextWidth + 1);
    std::memcpy(field, text.data(), text.size());
    call.status = 0;
    return Answer::Done;
  }

  void Describe(const Machine& m, int c, std::string& out) const override {
    auto it = m.device_state.find(StateKey(c));
    if (it == m.device_state.end()) return;
    for (size_t i = 0; i < it->second.size(); ++i) {
      const std::string text = it->second.at(i).get<std::string>();
      if (!text.empty()) out += "    enclosure " + std::to_string(i) + " host adapter: " + text + "\n";
    }
  }
};

}  // namespace

SimDevice* NewEnclosureAdapterText() { return new EnclosureAdapterText; }

}  // namespace nvlsim
