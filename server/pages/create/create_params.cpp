/*
 * Builds a creation record from the fields of a web request, one helper per field. The three
 * public parsers clear the record and then call the helpers in a fixed order, because later steps
 * use earlier results: the type selects the default name, the block size and the cache rules, and
 * the RAID 5/0 group size enters the block byte and later trims the member count. A helper that
 * refuses writes its text to the shared error string and returns false, which the parser passes
 * on. The helpers that fill the record are templates, so both layouts follow the same rules.
 */
#include "server/pages/create/create_params.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <type_traits>
#include <vector>

#include "server/core/http/file_kind.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/field_number.h"
#include "server/core/runtime/request_vocabulary.h"
#include "server/core/runtime/text_utils.h"
#include "server/model/device_record.h"
#include "server/model/raid_system.h"
#include "server/views/device_ids.h"

namespace zb {

namespace {

constexpr int kTypeRaid0 = 1, kTypeRaid5 = 3, kTypeRaid6 = 4, kTypeRaid3 = 5, kTypeRaid10 = 8,
              kTypeRaid01 = 9, kTypeRaid50 = 10;
constexpr int kDefaultBlockCode = 7;
// One table slot for each position 0 to 255 that a "check_<n>" name may carry.
constexpr int kPositions = 256;

// Returns false so that a caller can set the text and refuse in a single return statement.
bool Fail(std::string& error, const char* text) {
  error = text;
  return false;
}

bool Param(HttpRequest* request, const char* name, std::string* value) { return request->GetParam(name, value); }

// Types that are striped and so carry a block size.
bool HasBlockSize(int type) {
  return type == kTypeRaid0 || type == kTypeRaid5 || type == kTypeRaid6 || type == kTypeRaid3 ||
         type == kTypeRaid10 || type == kTypeRaid01 || type == kTypeRaid50;
}

// The record's capacity of members: 64 ids for the 380-byte third-generation layout, 16 for the
// earlier layouts.
template <class P>
constexpr int MaxMembers() {
  return std::is_same_v<P, NvlCreateArrayParamsV3> ? kMaxV3Members : kMaxLegacyMembers;
}

template <class P>
bool ReadType(HttpRequest* request, P& f, std::string& error) {
  std::string text;
  int value = 0;
  // A missing field and an unknown level give the same refusal. The match is exact: "raid 5" is
  // refused where "RAID 5" gives 3.
  if (!Param(request, "arraytype", &text) || !LookupRaidParam(&text, &value)) {
    return Fail(error, "Parameter error: arraytype must be one of the offered RAID levels.");
  }
  f.type = static_cast<uint8_t>(value);
  return true;
}

// The RAID 5 group size of a RAID 5/0: refused outside 2 to 15 before anything divides by it.
bool ReadGroup(HttpRequest* request, int* group, std::string& error) {
  std::string text;
  // The result is ignored on purpose: a missing field leaves the text empty, and ReadFieldNumber
  // refuses an empty text by the field's name.
  Param(request, "R5mem", &text);
  return ReadFieldNumber("R5mem", text, kMinRaid5Group, kMaxRaid5Group, group, &error);
}

template <class P>
bool ReadName(HttpRequest* request, P& f, std::string& error) {
  std::string name;
  if (!Param(request, "arrayname", &name)) return Fail(error, "Parameter error: arrayname must be given.");
  TrimString(name);
  // Needs f.type, so ReadType must have run. Trimming comes first, which makes a name of blanks
  // count as empty and get the default too.
  if (name.empty() || name == "Default") RaidSystem::GetInstance()->MakeDefaultArrayName(f.type, name);
  // The model's name check refuses what does not fit; the field keeps its terminating zero only
  // when the name is shorter than the field, as the driver expects.
  std::memcpy(f.name, name.data(), std::min<size_t>(name.size(), 16));
  return true;
}

template <class P>
void ReadInitMethod(HttpRequest* request, P& f) {
  std::string text;
  int value = 0;
  // Optional: a missing or unknown word leaves the flags as they are. The bits are OR-ed in
  // because ReadCache puts its own bits into the same byte.
  if (Param(request, "initmethod", &text) && LookupRaidParam(&text, &value)) f.flags |= static_cast<uint8_t>(value);
}

// The cache field of generations 2 and above.
template <class P>
bool ReadCache(HttpRequest* request, P& f, std::string& error) {
  const RaidSystem* root = RaidSystem::GetInstance();
  std::string text;
  const bool present = Param(request, "cache", &text);
  // Reads the three plain words. "None" sets no bit, so in the record it looks the same as a cache
  // field that was not sent.
  auto words = [&]() {
    if (text == "None") return true;
    if (text == "Write Through") {
      f.flags |= 0x04;
      return true;
    }
    if (text == "Write Back") {
      f.flags |= 0x08;
      return true;
    }
    return Fail(error, "Parameter error: cache must be None, Write Through or Write Back.");
  };
  // With per-type options the field may be absent whatever the level, but a word that is sent must
  // be one of the three.
  if (root->HasPerTypeOptions()) return present ? words() : true;
  // Without per-type options only these parity levels carry a cache mode; for the others the field
  // is ignored, even when its text is unknown.
  if (f.type != kTypeRaid5 && f.type != kTypeRaid6 && f.type != kTypeRaid3 && f.type != kTypeRaid50) return true;
  if (!present) return Fail(error, "Parameter error: cache must be given for this RAID level.");
  if (root->OptionsWithdrawn()) return words();
  int value = 0;
  if (!LookupRaidParam(&text, &value)) return Fail(error, "Parameter error: cache must be one of the offered cache modes.");
  f.flags |= static_cast<uint8_t>(value);
  return true;
}

// The chosen disks, ordered by the position in each "check_<n>" name. Every such field is read
// whole: a position that is not a number from 0 to 255 or a value that names no disk refuses the
// request by the field's name, never leaving the disk out or putting it at position 0. More than
// the record holds, or a disk named twice, is refused rather than cut.
template <class P>
bool ReadMembers(HttpRequest* request, P& f, std::string& error) {
  // Indexed by position, with 0 for an empty slot. The table puts the disks in numeric order,
  // whereas the field names sort as text, with "check_10" before "check_2".
  std::vector<uint32_t> table(kPositions, 0);
  static const std::string kPrefix = "check_";
  for (const auto& [name, value] : request->params) {
    if (name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    int position = 0;
    if (!ReadFieldNumber(name, name.substr(kPrefix.size()), 0, kPositions - 1, &position, &error)) return false;
    uint32_t id = 0;
    if (!ReadFieldId(name, value, 0xFFFFFFFEu, &id, &error)) return false;
    // An id of 0 has to be refused here: stored in the table it would read as an empty slot and
    // the disk would silently drop out.
    if (!IsValidDeviceId(id)) return Fail(error, FieldIdRefusal(name, value, 0xFFFFFFFEu).c_str());
    table[static_cast<size_t>(position)] = id;
  }
  int count = 0;
  std::vector<uint32_t> chosen;
  for (uint32_t id : table) {
    if (id == 0) continue;
    // Tested before the store below, so the count cannot run past the record's member array.
    if (count >= MaxMembers<P>()) {
      return Fail(error, ("Parameter error: at most " + std::to_string(MaxMembers<P>()) + " member disks are allowed.").c_str());
    }
    // A disk named twice is a malformed form, not a request the driver should judge.
    if (std::find(chosen.begin(), chosen.end(), id) != chosen.end()) {
      std::string disk;
      MakeDiskId(id, disk);
      return Fail(error, ("Parameter error: " + disk + " is chosen twice; each disk must be chosen once.").c_str());
    }
    chosen.push_back(id);
    // Gaps close up here: disks at positions 0, 2 and 7 become members 0, 1 and 2.
    f.members[count++] = id;
  }
  if (count == 0) return Fail(error, "Parameter error: no disk is chosen; at least one member disk must be chosen.");
  f.member_count = static_cast<uint8_t>(count);
  return true;
}

template <class P>
bool ReadCapacity(HttpRequest* request, P& f, bool requiredField, std::string& error) {
  std::string text;
  if (!Param(request, "capacity", &text)) {
    if (requiredField) return Fail(error, "Parameter error: capacity must be given (Maximum or a size in MB).");
    // Takes the same path as a "Maximum" that was sent, so the record gets 0.
    text = "Maximum";
  }
  uint64_t value = 0;
  if (!ParseCapacityText(text, &value)) return Fail(error, kInvalidCapacityText);
  f.capacity = value;
  return true;
}

// A RAID 5/0 counts whole groups only and needs at least two.
template <class P>
bool TrimToGroups(P& f, int group, std::string& error) {
  // Integer division drops the incomplete group: 7 disks in groups of 3 count as 6. The seventh id
  // stays in the member array but lies past the count. With 5 disks the count becomes 3, below the
  // required 6, and the request is refused. The group must not be 0, which ReadGroup has ensured.
  const int count = (f.member_count / group) * group;
  f.member_count = static_cast<uint8_t>(count);
  if (count < 2 * group) return Fail(error, kGroupMultipleText);
  return true;
}

}  // namespace

bool ParseCapacityText(std::string text, uint64_t* megabytes) {
  TrimString(text);
  if (text == "Maximum") {
    *megabytes = 0;
    return true;
  }
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying. For 18446744073709551615 the last step compares
    // 1844674407370955161 with the same number and passes; with a final digit of 6 the limit is
    // one lower and the text is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  // A typed "0" or "000" must not pass, since 0 in the record stands for the largest size.
  if (value == 0) return false;
  *megabytes = value;
  return true;
}

bool ParseCreateParamsV1(HttpRequest* request, NvlCreateArrayParams* params, std::string& error) {
  std::memset(params, 0, sizeof *params);
  auto& f = *params;
  if (!ReadType(request, f, error) || !ReadName(request, f, error)) return false;
  if (HasBlockSize(f.type)) {
    f.block_code = kDefaultBlockCode;
    std::string text;
    int value = 0;
    // This generation takes the block size from the "cache" field: "256K" gives 9, while a missing
    // or unknown text keeps the default 7.
    if (Param(request, "cache", &text) && LookupRaidParam(&text, &value)) f.block_code = static_cast<uint8_t>(value);
  }
  // RAID 0 and type 7, which the text "JBOD(Volume)" gives, take no initialisation method here.
  if (f.type != kTypeRaid0 && f.type != 7) ReadInitMethod(request, f);
  if (!ReadMembers(request, f, error)) return false;
  return ReadCapacity(request, f, false, error);
}

bool ParseCreateParams(HttpRequest* request, NvlCreateArrayParams* params, std::string& error) {
  std::memset(params, 0, sizeof *params);
  auto& f = *params;
  int group = 0;
  if (!ReadType(request, f, error)) return false;
  // Read early because the block byte below and TrimToGroups both need a group size within range.
  if (f.type == kTypeRaid50 && !ReadGroup(request, &group, error)) return false;
  if (!ReadName(request, f, error)) return false;
  if (HasBlockSize(f.type)) {
    f.block_code = kDefaultBlockCode;
    // The group size fills the upper four bits and the block code the lower four: a group of 3
    // gives 0x37, and the largest, 15, gives 0xF7, which still fits the byte.
    if (f.type == kTypeRaid50) f.block_code = static_cast<uint8_t>((group << 4) | kDefaultBlockCode);
    // OR-ed onto the default code, which makes 0x27.
    if (f.type == kTypeRaid10) f.block_code |= 0x20;
  }
  ReadInitMethod(request, f);
  if (!ReadCache(request, f, error) || !ReadMembers(request, f, error)) return false;
  if (f.type == kTypeRaid50 && !TrimToGroups(f, group, error)) return false;
  return ReadCapacity(request, f, true, error);
}

bool ParseCreateParamsV3(HttpRequest* request, NvlCreateArrayParamsV3* params, std::string& error) {
  std::memset(params, 0, sizeof *params);
  // Set after the clearing, which would otherwise wipe it; the record states its own length.
  params->size = sizeof *params;
  params->zero4 = 0;
  auto& f = *params;
  int group = 0;
  if (!ReadType(request, f, error)) return false;
  if (f.type == kTypeRaid50) {
    if (!ReadGroup(request, &group, error)) return false;
    params->r5_group = static_cast<uint8_t>(group);
  }
  if (!ReadName(request, f, error)) return false;
  std::string text;
  if (Param(request, "sectorsizeshift", &text)) {
    // A text other than the first three gives code 3, so an unknown size is not refused.
    params->sector_shift = text == "512B" ? 0 : text == "1k" ? 1 : text == "2k" ? 2 : 3;
  }
  if (HasBlockSize(f.type)) {
    int value = 0;
    if (!Param(request, "blocksize", &text)) {
      f.block_code = kDefaultBlockCode;
    } else if (LookupRaidParam(&text, &value)) {
      f.block_code = static_cast<uint8_t>(value);
    }
    // Added after the block code is settled, because the assignments above replace the whole byte.
    if (f.type == kTypeRaid50) f.block_code = static_cast<uint8_t>(f.block_code | (group << 4));
  }
  ReadInitMethod(request, f);
  if (!ReadCache(request, f, error)) return false;
  // The field is looked at only when the model reports a disk cache policy. Another word than
  // these two leaves both bits clear.
  if (RaidSystem::GetInstance()->DiskCachePolicy() != 0 && Param(request, "disk_cache", &text)) {
    if (text == "Disable") params->disk_cache |= 0x02;
    if (text == "Enable") params->disk_cache |= 0x01;
  }
  if (!ReadMembers(request, f, error)) return false;
  // Must follow ReadMembers, which sets the count that is trimmed here.
  if (f.type == kTypeRaid50 && !TrimToGroups(f, group, error)) return false;
  return ReadCapacity(request, f, true, error);
}

}  // namespace zb
