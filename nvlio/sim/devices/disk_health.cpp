// Health responders of the simulated disks, from a per-disk profile (scenario key "health" of a
// disk; state key "disk-health/<disk id>"):
//   SATA disks: IDENTIFY feature words by the profile's "smart" ("enabled", "disabled",
//   "unsupported" or "no-answer"), S.M.A.R.T. READ DATA, READ THRESHOLDS, RETURN STATUS, ENABLE and
//   DISABLE from the profile's attributes, and nvl_do_smart_per_device.
//   SAS disks: LOG SENSE (supported pages, write/read/verify/non-medium error counters, temperature,
//   informational exceptions, cache statistics, power-on time), MODE SENSE(6/10) and MODE SELECT
//   of the informational-exceptions control page (kept), REQUEST SENSE and READ DEFECT DATA(10).
//   Every disk: the pace of nvl_verify_data_block_v2 (profile key "verify_pace", sectors per second
//   of real time; 0 or left out: at once), see disk_health.h.
// Commands of "nvlsim": set-smart DISK ID VALUE, set-temp DISK C, set-ie DISK ASC ASCQ,
// add-bad-sectors DISK LBA COUNT and set-verify-pace DISK SECTORS_PER_SECOND.
#include "nvlio/sim/devices/disk_health.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "nvlio/sim/devices/scsi_reply.h"
#include "nvlio/sim/devices/sim_device.h"

namespace nvlsim {

namespace {

// Serves both as the device's kind and as the prefix of its keys in device_state.
constexpr const char* kKind = "disk-health";
constexpr uint8_t kGood = 0, kCheckCondition = 2;

struct Attribute {
  uint8_t id = 0;
  uint8_t value = 100;
  uint8_t worst = 100;
  uint8_t threshold = 0;
  uint64_t raw = 0;
};

// One disk's health settings. They live as JSON in Machine::device_state and are rebuilt for each
// call, so a changed Profile has no effect until it is stored again.
struct Profile {
  std::string smart = "enabled";  // enabled, disabled, unsupported, no-answer
  std::vector<Attribute> attributes;
  int temperature = 35;           // degrees Celsius
  uint8_t asc = 0, ascq = 0;      // pending informational exception (0: none)
  bool dexcpt = false, ewasc = true;
  bool mode10 = false;            // the disk rejects the 6-byte MODE SENSE
  uint32_t defects = 0;           // grown defects
  // A page is answered only if it is listed here and LogPage also has a case that builds it.
  std::vector<int> log_pages{0x00, 0x02, 0x03, 0x05, 0x06, 0x0D, 0x2F, 0x37, 0x3E};
  uint64_t verify_pace = 0;       // sectors verified per second of real time (0: at once)
};

constexpr uint64_t kMaxVerifyPace = 1000000000;
constexpr std::chrono::milliseconds kVerifyQuantum{10};

std::string StateKey(uint32_t id) { return std::string(kKind) + "/" + std::to_string(id); }

// What a disk without a stored entry reports. Attribute 194 carries the same 35 degrees as
// Profile::temperature, and the two have to agree here as well.
Profile DefaultProfile() {
  Profile p;
  p.attributes = {{1, 100, 100, 6, 0}, {5, 100, 100, 36, 0}, {9, 98, 98, 0, 1200}, {194, 65, 50, 0, 35}};
  return p;
}

// Writes every field that FromJson reads. A field missing here would fall back to its default at
// the next Load, so a new Profile member needs a line in both functions.
nlohmann::json ToJson(const Profile& p) {
  nlohmann::json attrs = nlohmann::json::array();
  for (const Attribute& a : p.attributes)
    attrs.push_back({{"id", a.id}, {"value", a.value}, {"worst", a.worst}, {"threshold", a.threshold}, {"raw", a.raw}});
  return {{"smart", p.smart}, {"attributes", attrs}, {"temperature", p.temperature}, {"asc", p.asc},
          {"ascq", p.ascq},   {"dexcpt", p.dexcpt},  {"ewasc", p.ewasc},             {"mode10", p.mode10},
          {"defects", p.defects}, {"log_pages", p.log_pages}, {"verify_pace", p.verify_pace}};
}

// The fallback is returned without a range check. The limits passed in are what make the narrowing
// casts in FromJson lossless.
int Int(const nlohmann::json& j, const char* key, int lo, int hi, int fallback) {
  if (!j.contains(key)) return fallback;
  if (!j.at(key).is_number_integer()) throw std::runtime_error(std::string(key) + " is a whole number");
  const int64_t v = j.at(key).get<int64_t>();
  if (v < lo || v > hi) throw std::runtime_error(std::string(key) + " lies outside " + std::to_string(lo) + ".." + std::to_string(hi));
  return static_cast<int>(v);
}

// Reads a profile; keys left out keep the defaults. Throws std::runtime_error on a bad value.
Profile FromJson(const nlohmann::json& j) {
  Profile p = DefaultProfile();
  if (!j.is_object()) throw std::runtime_error("health is an object");
  if (j.contains("smart")) {
    p.smart = j.at("smart").get<std::string>();
    if (p.smart != "enabled" && p.smart != "disabled" && p.smart != "unsupported" && p.smart != "no-answer")
      throw std::runtime_error("smart is enabled, disabled, unsupported or no-answer");
  }
  if (j.contains("attributes")) {
    // A given list replaces the default attributes instead of being merged with them, so an empty
    // list leaves the disk with none.
    p.attributes.clear();
    for (const auto& ja : j.at("attributes")) {
      Attribute a;
      a.id = static_cast<uint8_t>(Int(ja, "id", 1, 255, 0));
      a.value = static_cast<uint8_t>(Int(ja, "value", 0, 255, 100));
      // Without its own key, worst starts at the value just read, so value has to be parsed first.
      a.worst = static_cast<uint8_t>(Int(ja, "worst", 0, 255, a.value));
      a.threshold = static_cast<uint8_t>(Int(ja, "threshold", 0, 255, 0));
      // FillSmartBlock has six bytes for the raw number, hence the cut to 48 bits.
      if (ja.contains("raw")) a.raw = ja.at("raw").get<uint64_t>() & 0xFFFFFFFFFFFFull;
      p.attributes.push_back(a);
    }
    // Thirty entries of 12 bytes starting at byte 2 end at byte 362 of the 512-byte block, and
    // FillSmartBlock writes no more than that.
    if (p.attributes.size() > 30) throw std::runtime_error("at most 30 attributes");
  }
  p.temperature = Int(j, "temperature", 0, 255, p.temperature);
  p.asc = static_cast<uint8_t>(Int(j, "asc", 0, 255, 0));
  p.ascq = static_cast<uint8_t>(Int(j, "ascq", 0, 255, 0));
  if (j.contains("dexcpt")) p.dexcpt = j.at("dexcpt").get<bool>();
  if (j.contains("ewasc")) p.ewasc = j.at("ewasc").get<bool>();
  if (j.contains("mode10")) p.mode10 = j.at("mode10").get<bool>();
  // READ DEFECT DATA reports 8 bytes per defect in a 16-bit length: 8191 * 8 = 65528 still fits,
  // 8192 * 8 would not.
  p.defects = static_cast<uint32_t>(Int(j, "defects", 0, 8191, 0));
  if (j.contains("log_pages")) p.log_pages = j.at("log_pages").get<std::vector<int>>();
  if (j.contains("verify_pace")) {
    const nlohmann::json& v = j.at("verify_pace");
    // An unsigned number too large for int64_t turns negative in this conversion and is refused
    // here too.
    if (!v.is_number_integer() || v.get<int64_t>() < 0)
      throw std::runtime_error("verify_pace is a whole number of sectors per second");
    p.verify_pace = v.get<uint64_t>();
    if (p.verify_pace > kMaxVerifyPace) throw std::runtime_error("verify_pace lies outside 0..1000000000");
  }
  return p;
}

// Returns a copy, so callers that change it must write it back under StateKey. A stored entry that
// does not parse throws; Check finds such entries beforehand.
Profile Load(const Machine& m, uint32_t id) {
  auto it = m.device_state.find(StateKey(id));
  return it == m.device_state.end() ? DefaultProfile() : FromJson(it->second);
}

// A log parameter of `bytes` value bytes.
void AddParameter(std::vector<uint8_t>& page, uint16_t code, uint64_t value, int bytes) {
  // The old size is kept because resize may move the buffer: the parameter is addressed by index
  // afterwards, with a 4-byte header followed by the value in big-endian order.
  const size_t at = page.size();
  page.resize(at + 4 + static_cast<size_t>(bytes), 0);
  PutBe(&page[at], code, 2);
  page[at + 2] = 0x02;
  page[at + 3] = static_cast<uint8_t>(bytes);
  PutBe(&page[at + 4], value, bytes);
}

// Builds log page `code`; false when the disk does not keep it.
bool LogPage(const Profile& p, uint8_t code, std::vector<uint8_t>& page) {
  if (std::find(p.log_pages.begin(), p.log_pages.end(), code) == p.log_pages.end()) return false;
  // Reserves the 4-byte page header; its length field can be filled only after the parameters have
  // been added.
  page.assign(4, 0);
  page[0] = code;
  switch (code) {
    case 0x00:
      for (int c : p.log_pages) page.push_back(static_cast<uint8_t>(c));
      break;
    case 0x02: case 0x03: case 0x05:
      // Parameter 5 is 8 bytes wide, the others 4. On pages 0x02 and 0x03 parameter j holds 3 * j,
      // so parameter 2 reads 6; on page 0x05 all are 0. The page is 4 + 6 * 8 + 12 = 64 bytes
      // long.
      for (uint16_t j = 0; j < 7; ++j) AddParameter(page, j, code == 0x05 ? 0 : j * 3u, j == 5 ? 8 : 4);
      break;
    case 0x06: AddParameter(page, 0, 2, 4); break;
    case 0x0D:
      AddParameter(page, 0, static_cast<uint64_t>(p.temperature), 2);  // byte 9: current
      AddParameter(page, 1, 60, 2);  // byte 15: reference
      break;
    case 0x2F: {
      // The parameter is added with value 0 and its first three bytes are then overwritten. With
      // at = 4, ASC, ASCQ and temperature land in page bytes 8, 9 and 10.
      const size_t at = page.size();
      AddParameter(page, 0, 0, 4);
      page[at + 4] = p.asc;
      page[at + 5] = p.ascq;
      page[at + 6] = static_cast<uint8_t>(p.temperature);
      break;
    }
    case 0x37:
      for (uint16_t j = 0; j < 5; ++j) AddParameter(page, j, 1000u * (j + 1), 4);
      break;
    case 0x3E:
      AddParameter(page, 0, 72000, 4);
      AddParameter(page, 8, 1440, 4);
      break;
    // A listed page without a builder fails as well, but the header is already in the buffer by
    // then, so the caller has to clear it.
    default: return false;
  }
  // The length leaves out the 4-byte header: the temperature page has 4 + 6 + 6 = 16 bytes and
  // reports 12.
  PutBe(&page[2], page.size() - 4, 2);
  return true;
}

// The informational-exceptions control page in mode data of form 6 or 10.
std::vector<uint8_t> ModeData(const Profile& p, bool ten) {
  // The header stays zero apart from its length, so it announces no block descriptors and the page
  // follows directly.
  std::vector<uint8_t> d(ten ? 8 : 4, 0);
  // MODE SELECT in Scsi reads the same two bits back; both places must change together.
  const uint8_t flags = static_cast<uint8_t>((p.dexcpt ? 0x08 : 0) | (p.ewasc ? 0x10 : 0));
  const uint8_t page[12] = {0x1C, 0x0A, flags, 0x04, 0, 0, 0, 0, 0, 0, 0, 1};
  d.insert(d.end(), page, page + sizeof page);
  // The mode data length does not count its own field: 20 bytes give 18 in the two-byte field of
  // form 10, 16 bytes give 15 in the one-byte field of form 6.
  if (ten) PutBe(&d[0], d.size() - 2, 2);
  else d[0] = static_cast<uint8_t>(d.size() - 1);
  return d;
}

// Fills the 512-byte sector for READ DATA or READ THRESHOLDS. Both use the same slots in the same
// order, so an attribute sits at the same offset in each. The buffer must hold 512 bytes.
void FillSmartBlock(const Profile& p, bool thresholds, uint8_t* data) {
  std::memset(data, 0, 512);
  data[0] = 0x10;
  for (size_t i = 0; i < p.attributes.size() && i < 30; ++i) {
    uint8_t* e = data + 2 + 12 * i;
    const Attribute& a = p.attributes[i];
    e[0] = a.id;
    if (thresholds) {
      e[1] = a.threshold;
    } else {
      e[1] = 0x33;
      e[3] = a.value;
      e[4] = a.worst;
      // The raw number is stored low byte first: 1200 (0x04B0) becomes B0 04 00 00 00 00.
      for (int b = 0; b < 6; ++b) e[5 + b] = static_cast<uint8_t>(a.raw >> (8 * b));
    }
  }
  // The last byte makes all 512 bytes add up to 0 modulo 256: a sum of 0x30 gives 0xD0. It has to
  // be computed after every other byte is in place.
  uint8_t sum = 0;
  for (int i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  data[511] = static_cast<uint8_t>(-sum);
}

// IDENTIFY words are stored low byte first; word 85 occupies bytes 170 and 171.
void PutWord(uint8_t* data, int word, uint16_t value) {
  data[2 * word] = static_cast<uint8_t>(value & 0xFF);
  data[2 * word + 1] = static_cast<uint8_t>(value >> 8);
}

// A leading sign is refused up front because stoull accepts "-1" and wraps it to a huge number.
// Base 0 allows decimal, 0x and octal notation; text without digits or beyond 64 bits throws and
// ends in the catch.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  try {
    size_t used = 0;
    const unsigned long long v = std::stoull(text, &used, 0);
    if (used != text.size() || v > max) return false;
    *out = v;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Only text starting with 0x is tried as a disk id, so plain digits are taken as a serial number.
// A 0x text that matches no id is still compared with the serials.
Disk* ResolveDisk(Machine& m, const std::string& text, std::string* why) {
  uint64_t id = 0;
  if (text.rfind("0x", 0) == 0 && ParseNumber(text, 0xFFFFFFFEull, &id)) {
    if (Disk* d = m.FindDisk(static_cast<uint32_t>(id))) return d;
  }
  for (Disk& d : m.disks)
    if (d.serial == text) return &d;
  *why = "no disk \"" + text + "\"";
  return nullptr;
}

// Answers health commands for SATA disks in Ata and for SAS disks in Scsi. The object has no
// fields: each call loads the disk's profile from the machine, and those that change it store the
// whole profile again. Requests it does not handle return NotMine.
class DiskHealth : public SimDevice {
 public:
  const char* Kind() const override { return kKind; }

  void FromScenarioDisk(const nlohmann::json& jd, Machine& m, Disk& d) override {
    if (!jd.contains("health")) return;
    // The round trip through Profile validates the scenario's values and stores a complete entry
    // with the defaults filled in. A bad value throws out of this method.
    m.device_state[StateKey(d.id)] = ToJson(FromJson(jd.at("health")));
  }

  bool Check(const Machine& m, std::string* why) const override {
    for (const auto& [key, value] : m.device_state) {
      // rfind with position 0 tests for the prefix only; entries of other devices are skipped.
      if (key.rfind(std::string(kKind) + "/", 0) != 0) continue;
      try {
        FromJson(value);
      } catch (const std::exception& e) {
        *why = key + ": " + e.what();
        return false;
      }
    }
    return true;
  }

  Answer Ata(CallContext& ctx, AtaCall& call) override {
    if (call.disk->sas) return Answer::NotMine;
    NvlIdePassthroughRequest& r = *call.request;
    Profile p = Load(ctx.m, call.disk->id);
    // IDENTIFY is handled before the signature test below, since it does not carry the S.M.A.R.T.
    // values in the LBA registers.
    if (r.command == 0xEC) return Identify(ctx, call, p);
    if (r.command != 0xB0 || r.lba_mid != 0x4F || r.lba_high != 0xC2) return Answer::NotMine;
    // These two modes fail ENABLE as well, so a guest command cannot turn them into "enabled".
    if (p.smart == "unsupported" || p.smart == "no-answer") {
      call.status = -1;
      return Answer::Done;
    }
    const bool enabled = p.smart == "enabled";
    switch (r.features) {
      case 0xD8: case 0xD9:
        // Enabling and disabling alter the stored profile, so they fail when the machine may not
        // be written.
        if (!ctx.writable) {
          call.status = -1;
          return Answer::Done;
        }
        p.smart = r.features == 0xD8 ? "enabled" : "disabled";
        ctx.m.device_state[StateKey(call.disk->id)] = ToJson(p);
        ctx.changed = true;
        call.status = 0;
        return Answer::Done;
      case 0xD0: case 0xD1:
        // Leaving the switch leads to the aborted status below, as for an unknown feature. ENABLE
        // and DISABLE are handled above without this test, so a disabled disk can be enabled
        // again.
        if (!enabled) break;
        FillSmartBlock(p, r.features == 0xD1, r.data);
        call.status = 0;
        return Answer::Done;
      case 0xDA: {
        if (!enabled) break;
        bool exceeded = false;
        for (const Attribute& a : p.attributes) exceeded = exceeded || (a.threshold && a.value < a.threshold);
        // The verdict travels in the registers, not in the status: the 4F/C2 signature comes back
        // unchanged when all is well and as F4/2C when a threshold is exceeded. The command
        // succeeds either way.
        r.out_lba_mid = exceeded ? 0xF4 : 0x4F;
        r.out_lba_high = exceeded ? 0x2C : 0xC2;
        call.status = 0;
        return Answer::Done;
      }
      default: break;
    }
    call.status = -1;  // aborted command
    return Answer::Done;
  }

  // The result follows the disk's failed flag alone; attributes and the "smart" setting are not
  // consulted.
  Answer SmartPerDevice(CallContext& ctx, Disk& d, int* status) override {
    (void)ctx;
    *status = d.failed ? -1 : 0;
    return Answer::Done;
  }

  Answer Scsi(CallContext& ctx, ScsiCall& call) override {
    // A call may come without a disk, so the pointer is tested before its type.
    if (!call.disk || !call.disk->sas) return Answer::NotMine;
    const NvlScsiPassthroughRequest& r = *call.request;
    Profile p = Load(ctx.m, call.disk->id);
    std::vector<uint8_t> data;
    uint8_t status = kGood;
    switch (r.cdb[0]) {
      case 0x4D:  // LOG SENSE(10)
        // The mask drops the page-control bits, so current, default and other value sets all get
        // the same page.
        if (!LogPage(p, r.cdb[2] & 0x3F, data)) {
          status = kCheckCondition;
          data.clear();
        }
        break;
      case 0x1A: case 0x5A: {  // MODE SENSE(6) / (10)
        const bool ten = r.cdb[0] == 0x5A;
        // Only the informational-exceptions page exists. A mode10 disk refuses the 6-byte form,
        // which obliges the caller to use the 10-byte one.
        if ((r.cdb[2] & 0x3F) != 0x1C || (!ten && p.mode10)) {
          status = kCheckCondition;
          break;
        }
        data = ModeData(p, ten);
        break;
      }
      case 0x15: case 0x55: {  // MODE SELECT(6) / (10)
        const bool ten = r.cdb[0] == 0x55;
        const size_t head = ten ? 8 : 4;
        // Requiring four bytes beyond the header also keeps the reads of the descriptor length
        // below inside the buffer.
        if ((!ten && p.mode10) || call.data_out_length < head + 4 || !ctx.writable) {
          status = kCheckCondition;
          break;
        }
        // Block descriptors sent by the caller are skipped. In form 6 a length byte of 8 puts the
        // page at 4 + 8 = 12.
        const size_t block = ten ? (static_cast<size_t>(call.data_out[6]) << 8 | call.data_out[7])
                                 : call.data_out[3];
        const size_t at = head + block;
        // The flags are in the page's third byte, so at + 3 bytes must be present before it is
        // read.
        if (at + 3 > call.data_out_length || (call.data_out[at] & 0x3F) != 0x1C) {
          status = kCheckCondition;
          break;
        }
        // Just these two flags are kept; the rest of the page sent is ignored and ModeData goes on
        // reporting its fixed bytes.
        p.dexcpt = (call.data_out[at + 2] & 0x08) != 0;
        p.ewasc = (call.data_out[at + 2] & 0x10) != 0;
        ctx.m.device_state[StateKey(call.disk->id)] = ToJson(p);
        ctx.changed = true;
        break;
      }
      case 0x03:  // REQUEST SENSE: fixed format, the pending exception when reporting is on
        data.assign(18, 0);
        data[0] = 0x70;
        // Additional length: the 18 bytes less the 8 up to and including this one.
        data[7] = 10;
        // With DEXCPT set or no ASC pending, the reply carries no sense. Reading does not clear
        // the exception; it stays until set-ie changes it.
        if (!p.dexcpt && p.asc) {
          data[2] = 0x01;  // recovered error
          data[12] = p.asc;
          data[13] = p.ascq;
        }
        break;
      case 0x37: {  // READ DEFECT DATA(10), grown list
        const uint8_t format = r.cdb[2] & 0x07;
        // The request must ask for the grown list (bit 0x08) in address format 4 or 5.
        if (!(r.cdb[2] & 0x08) || (format != 4 && format != 5)) {
          status = kCheckCondition;
          break;
        }
        data.assign(4, 0);
        data[1] = static_cast<uint8_t>(0x08 | format);
        // Only the 4-byte header is returned. Its length tells the number of defects at 8 bytes
        // each, so 3 defects give 24, but no descriptors follow.
        PutBe(&data[2], std::min<uint32_t>(p.defects, 8191) * 8u, 2);
        break;
      }
      default: return Answer::NotMine;
    }
    return ReplyScsi(call, status, data.data(), static_cast<uint32_t>(data.size()));
  }

  // Handles the nvlsim commands: args[1] is the command and args[2] the disk. A false return sets
  // *why and comes before anything is stored.
  bool Command(Machine& m, uint64_t, const std::vector<std::string>& args, std::string* why) override {
    const std::string command = args.size() > 1 ? args[1] : "";
    // Counts the whole argument vector, including the program's own entry and the command name.
    auto need = [&](size_t n, const char* usage) {
      if (args.size() == n) return true;
      *why = usage;
      return false;
    };
    if (command == "add-bad-sectors") {
      if (!need(5, "add-bad-sectors DISK LBA COUNT")) return false;
      Disk* d = ResolveDisk(m, args[2], why);
      uint64_t lba = 0, count = 0;
      if (!d) return false;
      // The order matters: once lba is below the capacity, the subtraction cannot wrap, and
      // comparing count with the remainder avoids overflow in lba + count. With capacity 1000 and
      // LBA 990, a count of 10 passes and 11 is refused.
      if (!ParseNumber(args[3], UINT64_MAX, &lba) || !ParseNumber(args[4], 1u << 20, &count) || count == 0 ||
          lba >= d->capacity || count > d->capacity - lba) {
        *why = "LBA and COUNT must name sectors of the disk (COUNT 1..1048576)";
        return false;
      }
      // Sectors already listed are skipped, so overlapping ranges leave one entry per sector. The
      // list belongs to the Disk, not to its health profile.
      for (uint64_t s = lba; s < lba + count; ++s)
        if (std::find(d->bad_sectors.begin(), d->bad_sectors.end(), s) == d->bad_sectors.end()) d->bad_sectors.push_back(s);
      return true;
    }
    if (command == "set-verify-pace") {
      if (!need(4, "set-verify-pace DISK SECTORS_PER_SECOND")) return false;
      Disk* d = ResolveDisk(m, args[2], why);
      if (!d) return false;
      uint64_t pace = 0;
      if (!ParseNumber(args[3], kMaxVerifyPace, &pace)) {
        *why = "SECTORS_PER_SECOND is a number 0..1000000000 (0: at once)";
        return false;
      }
      // The whole profile is loaded and stored again so that the other settings survive.
      Profile p = Load(m, d->id);
      p.verify_pace = pace;
      m.device_state[StateKey(d->id)] = ToJson(p);
      return true;
    }
    if (command != "set-smart" && command != "set-temp" && command != "set-ie") {
      *why = "set-smart DISK ID VALUE, set-temp DISK C, set-ie DISK ASC ASCQ, add-bad-sectors DISK LBA COUNT or "
             "set-verify-pace DISK SECTORS_PER_SECOND";
      return false;
    }
    if (!need(command == "set-temp" ? 4 : 5, "set-smart DISK ID VALUE, set-temp DISK C or set-ie DISK ASC ASCQ"))
      return false;
    Disk* d = ResolveDisk(m, args[2], why);
    if (!d) return false;
    if (command == "set-smart" && d->sas) {
      // A SAS disk answers with log pages, never with S.M.A.R.T. attributes: the value would be
      // kept where nothing reads it.
      *why = "disk " + args[2] + " is a SAS disk: it has no S.M.A.R.T. attributes (set-temp and set-ie change it)";
      return false;
    }
    Profile p = Load(m, d->id);
    uint64_t a = 0, b = 0;
    // set-temp has a single value; b then stays 0 and is not used.
    if (!ParseNumber(args[3], 255, &a) || (args.size() == 5 && !ParseNumber(args[4], 255, &b))) {
      *why = "the values are numbers 0..255";
      return false;
    }
    if (command == "set-smart") {
      if (a == 0) {
        *why = "attribute ids are 1..255";
        return false;
      }
      auto it = std::find_if(p.attributes.begin(), p.attributes.end(), [&](const Attribute& x) { return x.id == a; });
      if (it == p.attributes.end()) {
        if (p.attributes.size() >= 30) {
          *why = "the disk keeps 30 attributes";
          return false;
        }
        p.attributes.push_back(Attribute{static_cast<uint8_t>(a), 100, 100, 0, 0});
        // push_back may move the elements and invalidate the old iterator, so it is taken afresh.
        it = p.attributes.end() - 1;
      }
      if (a == 194 || a == 190) {
        it->raw = b;  // temperature attributes: the value is degrees Celsius in the raw byte
        // Attribute 194 and the profile's temperature are kept in step here and in set-temp;
        // attribute 190 changes alone.
        if (a == 194) p.temperature = static_cast<int>(b);
      } else {
        it->value = static_cast<uint8_t>(b);
        // Worst only ever falls here: setting 50 and then 80 leaves value 80 and worst 50.
        it->worst = std::min(it->worst, it->value);
      }
    } else if (command == "set-temp") {
      // Attribute 194 is updated if the disk has it, but is not added when missing.
      p.temperature = static_cast<int>(a);
      for (Attribute& x : p.attributes)
        if (x.id == 194) x.raw = a;
    } else {
      // Both REQUEST SENSE and log page 0x2F report this pair; an ASC of 0 withdraws the
      // exception.
      p.asc = static_cast<uint8_t>(a);
      p.ascq = static_cast<uint8_t>(b);
    }
    m.device_state[StateKey(d->id)] = ToJson(p);
    return true;
  }

 private:
  // Lets the "ata-disk" device build the IDENTIFY data and then patches the S.M.A.R.T. words, so
  // that device must answer first. If it is absent or fails, the request is passed on as NotMine.
  Answer Identify(CallContext& ctx, AtaCall& call, const Profile& p) {
    if (p.smart == "no-answer") {
      call.status = -1;
      return Answer::Done;
    }
    SimDevice* base = FindDevice("ata-disk");
    if (!base || base->Ata(ctx, call) != Answer::Done || call.status != 0) return Answer::NotMine;
    uint8_t* data = call.request->data;
    if (p.smart == "unsupported") {
      PutWord(data, 82, 0);
      PutWord(data, 85, 0);
    } else {
      // Bit 0 of word 85 says whether S.M.A.R.T. is enabled. Bit 14 set with bit 15 clear in word
      // 87 marks the feature words as valid.
      PutWord(data, 85, p.smart == "enabled" ? 1 : 0);
      PutWord(data, 87, 0x4000);
    }
    return Answer::Done;
  }
};

}  // namespace

SimDevice* NewDiskHealth() { return new DiskHealth; }

// Looks the entry up directly instead of through Load, so a disk without one costs no parsing and
// no exception reaches the caller.
uint64_t DiskVerifyPace(const Machine& m, uint32_t disk) {
  const auto it = m.device_state.find(StateKey(disk));
  if (it == m.device_state.end()) return 0;
  try {
    return FromJson(it->second).verify_pace;
  } catch (const std::exception&) {
    return 0;  // a state that does not read was refused when the machine was loaded
  }
}

void WaitForVerify(uint64_t sectors, uint64_t pace) {
  // Also keeps the division below from dividing by zero.
  if (pace == 0 || sectors == 0) return;
  using Clock = std::chrono::steady_clock;
  // When the verifies of this thread so far are done at their pace. Time the thread spent
  // elsewhere is not made up for: a thread behind its pace starts again from now.
  thread_local Clock::time_point due{};
  // At 1000 sectors per second, back-to-back verifies of 4 sectors add 4 ms each: the first two
  // leave the thread 4 and 8 ms ahead and return at once, the third reaches 12 ms and sleeps until
  // due.
  const Clock::time_point now = Clock::now();
  if (due < now) due = now;
  // sectors < 2^32 and 10^9 < 2^30: the product fits in 64 bits.
  due += std::chrono::nanoseconds(sectors * 1000000000ull / pace);
  // Short verifies add up before the thread sleeps, so that many small ones keep the pace too.
  if (due - now >= kVerifyQuantum) std::this_thread::sleep_until(due);
}

}  // namespace nvlsim
