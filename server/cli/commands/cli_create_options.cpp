/*
 * Turns the words of a create line into a filled creation record, or into error lines on the
 * context's output. ParseCreateOptions drives the rest: it finds the level word, has the words
 * checked by CreateWordsKnown, runs the parsers, compares their results with CliLevelLimits and
 * writes the record's fields only after the last check has passed. CliLevelLimits is only read
 * here, so it must hold the driver's limits beforehand. ParseCreateDisks leaves its ids in the
 * process-wide CliCreateMemberList, which CliCreateMemberCount and the final copy into the record
 * read, so no other disks= option may be parsed in between.
 */
#include "server/cli/commands/cli_create_options.h"

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "server/cli/core/cli_device_table.h"
#include "server/cli/core/cli_level_limits.h"
#include "server/cli/core/cli_words.h"
#include "server/core/runtime/field_number.h"
#include "server/model/device_record.h"
#include "server/model/raid_system.h"
#include "server/model/storage_device.h"

namespace zb {

uint32_t CliCreateMemberList[64];

namespace {

// The next number to try for a default name. All level prefixes share it, so RAID0_0 can be
// followed by RAID5_1.
int DefaultNameCounter = 0;

// Ties a level word to its two numberings: `type` is the code the parsers return and compare,
// `level` the index into the arrays of CliLevelLimits. They differ, so one must not be used for
// the other.
struct LevelWord {
  const char* word;
  int type;
  int level;           // CliLevel, or -1 for spare
  const char* prefix;  // default-name prefix
  // Null for spare, whose level of -1 keeps it out of the limit checks that print these two texts.
  const char* notSupported;
  const char* tooMany;
};

// Words are compared whole and with case, so "RAID1" does not match "RAID10" whatever the order of
// the rows, and "raid5" is no level word.
const LevelWord kLevelWords[] = {
    {"RAID0", 1, kCliRaid0, "RAID0_", "RAID0 NOT supported.", "Too many disks for RAID0."},
    {"RAID1", 2, kCliRaid1, "RAID1_", "RAID1 NOT supported.", "Too many disks for RAID1."},
    {"RAID3", 5, kCliRaid3, "RAID3_", "RAID3 NOT supported.", "Too many disks for RAID3."},
    {"RAID5", 3, kCliRaid5, "RAID5_", "RAID5 NOT supported.", "Too many disks for RAID5."},
    {"RAID6", 4, kCliRaid6, "RAID6_", "RAID6 NOT supported.", "Too many disks for RAID6."},
    {"JBOD", 7, kCliJbod, "JBOD_", "JBOD NOT supported.", "Too many disks for JBOD"},
    {"spare", kCliSpareType, -1, "SPARE_", nullptr, nullptr},
    {"RAID10", 0x12, kCliRaid10, "RAID10_", "RAID10 NOT supported.", "Too many disks for RAID10"},
    {"RAID50", 0x13, kCliRaid50, "RAID50_", "RAID50 NOT supported.", "Too many disks for RAID50"},
};

const LevelWord* LevelOfType(int type) {
  for (const LevelWord& l : kLevelWords) {
    if (l.type == type) return &l;
  }
  return nullptr;
}

// A prefix test that respects case: "initial" starts with "init". The parsers rely on
// CreateWordsKnown to have refused such longer keys.
bool StartsWith(const char* word, const char* key) { return std::strncmp(word, key, std::strlen(key)) == 0; }

// The first word that begins with `key`, or null.
const char* FirstWordWith(const CliContext* c, const char* key) {
  for (int i = 0; i < c->argc; ++i) {
    if (StartsWith(c->argv[i], key)) return c->argv[i];
  }
  return nullptr;
}

// True when an array of the model is named `name`.
bool ArrayNameTaken(const std::string& name) {
  for (StorageDevice* array : RaidSystem::GetInstance()->Arrays()) {
    if (array != nullptr && array->identifier == name) return true;
  }
  return false;
}

// True when `value` equals one of the words of `allowed` (ignoring case).
bool OneOf(const char* value, std::initializer_list<const char*> allowed) {
  for (const char* word : allowed) {
    if (strcasecmp(value, word) == 0) return true;
  }
  return false;
}

// True when `text` is one or more digits followed by nothing or by one of the letters of `units`.
bool DigitsWithUnit(const char* text, const char* units) {
  const char* p = text;
  while (*p >= '0' && *p <= '9') ++p;
  if (p == text) return false;
  // With "kK", "64k" passes because the digits stop at k and the text ends after it, while "64kb"
  // fails. The end of the text is tested first because strchr would also find the terminator of
  // `units`. Empty `units` admit digits alone.
  return *p == '\0' || (std::strchr(units, *p) != nullptr && p[1] == '\0');
}

// The refusal of a value of an option word, with what the option takes.
bool RefuseValue(CliOutput* out, const char* word, const char* allowed) {
  // The result is false in all cases, so that a caller can report and fail in one return
  // statement.
  out->AppendF("ERROR: Invalid value of %s: %s\n", word, allowed);
  return false;
}

// Every word after the command is the level word or an option word "key=value" of a key create
// knows, with a value that key takes: a mistyped key or value is refused rather than skipped, so
// that nothing is made with a default the user did not ask for.
bool CreateWordsKnown(CliContext* c) {
  CliOutput* out = c->output;
  bool levelSeen = false;
  for (int i = 1; i < c->argc; ++i) {
    const char* word = c->argv[i];
    bool isLevel = false;
    for (const LevelWord& l : kLevelWords) isLevel = isLevel || std::strcmp(word, l.word) == 0;
    // Only the first level word is taken here. A second one falls through to the key check, where
    // it matches no key and is refused.
    if (isLevel && !levelSeen) {
      levelSeen = true;
      continue;
    }
    const char* equals = std::strchr(word, '=');
    const std::string key = equals != nullptr ? std::string(word, equals) : std::string(word);
    const char* value = equals != nullptr ? equals + 1 : "";
    static const char* const kKeys[] = {"disks", "name", "src", "cp", "init", "capacity", "matrix", "bs", "sector"};
    bool knownKey = false;
    // The key must match in full, which is stricter than the prefix search of the parsers:
    // "capacityx=5" ends here.
    for (const char* k : kKeys) knownKey = knownKey || key == k;
    if (!knownKey) {
      CliUnknownWord(c, "word", word, "create");
      return false;
    }
    // The lists of disks and the name, and "init" without its '=', are refused where they are read.
    if (key == "disks" || key == "name" || (key == "init" && equals == nullptr)) continue;
    // Every other key stands for nothing without its value: "capacity" alone is no size.
    if (equals == nullptr) return RefuseValue(out, word, (key + " takes a value: " + key + "=...").c_str());
    if (key == "init") {
      // Whole words are required here because ParseCreateInitMode looks only at the first letter
      // of the value.
      if (!OneOf(value, {"foreground", "fg", "f", "background", "bg", "b", "keepdata", "keep", "k", "quickinit",
                         "quick", "q"})) {
        return RefuseValue(out, word, "init= takes foreground, background, keepdata or quickinit.");
      }
    } else if (key == "cp") {
      if (!OneOf(value, {"WB", "WT", "NONE"})) return RefuseValue(out, word, "cp= takes WB, WT or NONE.");
    } else if (key == "capacity") {
      if (!DigitsWithUnit(value, "MmGg")) {
        return RefuseValue(out, word, "capacity= takes a whole number of megabytes (M) or gigabytes (G).");
      }
    } else if (key == "bs") {
      if (!DigitsWithUnit(value, "kK")) return RefuseValue(out, word, "bs= takes a block size in kilobytes (64k).");
    } else if (key == "sector") {
      if (!OneOf(value, {"512b", "1k", "2k", "4k"})) return RefuseValue(out, word, "sector= takes 512B, 1k, 2k or 4k.");
    } else if (key == "matrix") {
      const char* star = std::strchr(value, '*');
      // Both sides of the first star need at least one digit and nothing else: "3*2" passes, while
      // "3*", "*2" and "3*2*2" are refused.
      if (star == nullptr || !DigitsWithUnit(std::string(value, star).c_str(), "") || !DigitsWithUnit(star + 1, "")) {
        return RefuseValue(out, word, "matrix= takes n*m, n disks in each of m sub-arrays.");
      }
    } else if (key == "src") {
      // The name table is rebuilt before the lookup, so that the name is resolved against the
      // current devices. FindCreateSource later looks up the same word without a refresh of its
      // own.
      RefreshCliDeviceNames();
      const int32_t id = FindCliDeviceId(value);
      if (id == 0 || id == -1) return RefuseValue(out, word, "src= takes the id of an existing array.");
    }
  }
  return true;
}

}  // namespace

void ResetCliDefaultNameCounter() { DefaultNameCounter = 0; }

int ParseCreateLevel(const CliContext* c) {
  for (int i = 0; i < c->argc; ++i) {
    for (const LevelWord& l : kLevelWords) {
      if (std::strcmp(c->argv[i], l.word) == 0) return l.type;
    }
  }
  return -1;
}

// Code j stands for 2^(j-1) kilobytes: "64k" loses its k, 64 equals 1 << 6, and the result is 7,
// the same code as the default.
int ParseCreateBlockSize(const CliContext* c) {
  const char* value = GetOptionValue(FirstWordWith(c, "bs"));
  if (value == nullptr) return 7;
  // "64x" is no block size: only a value wholly a number (with an optional k) is compared with the
  // sizes allowed.
  std::string text(value);
  if (!text.empty() && (text.back() == 'k' || text.back() == 'K')) text.pop_back();
  int64_t size = -1;
  // A value that is no number becomes -1, which equals none of the sizes below and so leads to the
  // error lines.
  if (!ReadFieldNumber(text, 0, INT32_MAX, &size)) size = -1;
  const int low = CliLevelLimits.capabilities.min_block_code;
  const int high = CliLevelLimits.capabilities.max_block_code;
  for (int j = low; j <= high && j < 32; ++j) {
    // The test of j keeps the shift count from going negative when the driver's lowest code is 0;
    // the bound of 32 in the loop keeps the sizes printed below within an int.
    if (j >= 1 && size == (1LL << (j - 1))) return j;
  }
  CliOutput* out = c->output;
  out->Error("bs(block size) value error or driver not supported!");
  out->Append("The possible bs(block size) are:\n");
  for (int j = low; j <= high && j < 32; ++j) {
    if (j >= 1) out->AppendF("%dk ", 1 << (j - 1));
  }
  out->Append("\n");
  out->ErrorBlank("Invalid param!");
  return -2;
}

// The code is the shift that turns 512 into the sector size: 4k is 512 << 3, hence 3.
int ParseCreateSectorSize(const CliContext* c) {
  const char* value = GetOptionValue(FirstWordWith(c, "sector"));
  if (value == nullptr) return 0;
  if (StartsWith(value, "512b") || StartsWith(value, "512B")) return 0;
  if (StartsWith(value, "1k") || StartsWith(value, "1K")) return 1;
  if (StartsWith(value, "2k") || StartsWith(value, "2K")) return 2;
  if (StartsWith(value, "4k") || StartsWith(value, "4K")) return 3;
  return 0;
}

bool ParseCreateDisks(const CliContext* c) {
  const char* value = GetOptionValue(FirstWordWith(c, "disks"));
  if (value == nullptr) return false;
  RefreshCliDeviceNames();
  // Clearing the whole list drops the ids of an earlier line and supplies the 0 that ends the
  // count in CliCreateMemberCount.
  std::memset(CliCreateMemberList, 0, sizeof CliCreateMemberList);
  if (std::strcmp(value, "*") == 0) {
    for (int i = 0; i < 64; ++i) {
      const CliDeviceEntry& row = CliDeviceTable[i];
      if (IsDiskName(row.name)) CliCreateMemberList[i] = static_cast<uint32_t>(row.deviceId);
    }
    return true;
  }
  std::string list(value);
  int pieces = 0;
  size_t start = 0;
  // Stops after 64 ids, the size of the list. Empty pieces take no place: "a,,b" stores two ids,
  // and a trailing comma gives one last empty piece that ends the loop.
  while (start <= list.size() && pieces < 64) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string piece = list.substr(start, comma - start);
    start = comma + 1;
    if (piece.empty()) {
      if (comma >= list.size()) break;
      continue;
    }
    const int32_t id = FindCliDeviceId(piece.c_str());
    // Ids stored before the unknown name stay in the list, so the list is not to be used after a
    // false result.
    if (id == 0 || id == -1) {
      c->output->Append("ERROR: Invalid disk id (");
      c->output->Append(piece);
      c->output->Append(").\n");
      return false;
    }
    CliCreateMemberList[pieces++] = static_cast<uint32_t>(id);
    if (comma >= list.size()) break;
  }
  return true;
}

// Relies on the ids standing without gaps from entry 0. A full list has no closing 0, and there
// the bound of 64 ends the count.
int CliCreateMemberCount() {
  int n = 0;
  while (n < 64 && IsValidDeviceId(CliCreateMemberList[n])) ++n;
  return n;
}

int ParseCreateInitMode(const CliContext* c) {
  for (int i = 0; i < c->argc; ++i) {
    if (!StartsWith(c->argv[i], "init")) continue;
    const char* value = GetOptionValue(c->argv[i]);
    if (value == nullptr) return -1;
    switch (value[0]) {
      case 'b': case 'B': return 2;
      case 'f': case 'F': return 1;
      case 'k': case 'K': return 0x80;
      case 'q': case 'Q': return 0;
      // Leaves only the switch: an unusable letter or an empty value lets the loop go on to a
      // later init word. If none helps, -2 tells the caller to choose the default of the level.
      default: break;
    }
  }
  return -2;
}

// A refused number returns 0 with *invalid set, and an absent option returns 0 with it clear, so
// the caller has to test *invalid and not the result.
uint64_t ParseCreateCapacity(const CliContext* c, bool* invalid) {
  *invalid = false;
  const char* value = GetOptionValue(FirstWordWith(c, "capacity"));
  if (value == nullptr) return 0;
  const char* p = value;
  while (*p == ' ' || *p == '\t') ++p;
  // strtoull accepts a minus sign and wraps the number round to a huge positive one, so the sign
  // is caught first.
  if (*p == '-') {
    *invalid = true;
    return 0;
  }
  // strtoull sets errno on overflow but does not clear it on success; an old ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long a = std::strtoull(p, &end, 10);
  if (end == p) return 0;  // no number: 0, as a plain 0 would give
  if (errno == ERANGE) {
    *invalid = true;
    return 0;
  }
  long double sectors;
  // Units are decimal and sectors have 512 bytes: a megabyte is 1000000 / 512 = 1953.125 sectors.
  // "500M" gives 976562.5, cut to 976562. A number without a letter counts as megabytes.
  if (std::strpbrk(value, "Mm") != nullptr) {
    if (a < 100) return 0;
    sectors = static_cast<long double>(a) * 1953.125L;
  } else if (std::strpbrk(value, "Gg") != nullptr) {
    sectors = static_cast<long double>(a) * 1953125.0L;
  } else {
    sectors = static_cast<long double>(a) * 1953.125L;
  }
  // Converting a floating value beyond the range of uint64_t is undefined, so the limit is tested
  // before the cast. 10000000000000G, about 1.95e19 sectors, is refused here.
  if (sectors >= 18446744073709551615.0L) {
    *invalid = true;
    return 0;
  }
  return static_cast<uint64_t>(sectors);
}

// Returns -1 for a missing option as well as for a value it does not recognise. The policies are
// small numbers that the caller also uses as bit positions in the driver's cache mask.
int ParseCreateCachePolicy(const CliContext* c) {
  for (int i = 0; i < c->argc; ++i) {
    if (!StartsWith(c->argv[i], "cp")) continue;
    const char* value = GetOptionValue(c->argv[i]);
    if (value == nullptr) return -1;
    if (StartsWith(value, "WT") || StartsWith(value, "wt")) return kCliCacheWriteThrough;
    if (StartsWith(value, "WB") || StartsWith(value, "wb")) return kCliCacheWriteBack;
    if (StartsWith(value, "NONE") || StartsWith(value, "none")) return kCliCacheNone;
  }
  return -1;
}

// *n and *m are written only when both counts are at most 64; otherwise the caller's values stay.
// A zero count is not refused here but gives the product 0.
int ParseCreateMatrix(const CliContext* c, int* n, int* m) {
  const char* value = GetOptionValue(FirstWordWith(c, "matrix"));
  // Both counts wholly numbers ("2x*3" is no matrix).
  if (value == nullptr) return -1;
  const std::string text(value);
  const size_t star = text.find('*');
  if (star == std::string::npos) return -1;
  int64_t a = 0, b = 0;
  if (!ReadFieldNumber(text.substr(0, star), 0, INT32_MAX, &a) || !ReadFieldNumber(text.substr(star + 1), 0, INT32_MAX, &b)) {
    return -1;
  }
  // Checked before multiplying, since two large counts would overflow an int. 4097 cannot equal a
  // member count, so the caller's comparison refuses it.
  if (a > 64 || b > 64) return 64 * 64 + 1;  // larger than any member count
  *n = static_cast<int>(a);
  *m = static_cast<int>(b);
  return *n * *m;
}

uint32_t FindCreateSource(const CliContext* c) {
  const char* word = FirstWordWith(c, "src");
  if (word == nullptr) return 0;
  return static_cast<uint32_t>(FindCliDeviceId(GetOptionValue(word)));
}

// On false the record holds only zeros, as its fields are filled after the last check, and
// *levelOut may not have been set.
bool ParseCreateOptions(CliContext* c, NvlCreateArrayParamsV3* record, int* levelOut) {
  CliOutput* out = c->output;
  std::memset(record, 0, sizeof *record);
  const int type = ParseCreateLevel(c);
  if (type < 0) {
    out->Error("Unknown operation!");
    return false;
  }
  if (!CreateWordsKnown(c)) return false;
  *levelOut = type;
  const LevelWord* level = LevelOfType(type);
  const int block = ParseCreateBlockSize(c);
  if (block < 0) return false;
  int sector = 0;
  // Without this capability the sector= option is not read and the record keeps code 0, 512 bytes.
  if (CliLevelLimits.capabilities.flags & NVL_CAPS_SECTOR_SIZE) sector = ParseCreateSectorSize(c);
  if (!ParseCreateDisks(c)) {
    out->ErrorBlank("Invalid param!");
    return false;
  }
  const int members = CliCreateMemberCount();

  std::string name;
  if (const char* word = FirstWordWith(c, "name")) {
    const char* value = GetOptionValue(word);
    name = value != nullptr ? value : "";
    // The name field holds 15 characters; a driver may take fewer.
    const int driverLimit = CliLevelLimits.capabilities.max_name_length;
    // A driver limit of 10 gives 10, while 0 or 20 gives 15.
    const size_t limit = driverLimit > 0 && driverLimit < 15 ? static_cast<size_t>(driverLimit) : 15;
    if (name.size() > limit) {
      out->AppendF("ERROR: The array name may have at most %zu characters.\n", limit);
      return false;
    }
  } else {
    // The counter moves past the names that arrays already have (after a restart it starts at 0
    // again), so that a default name is never refused as taken.
    do {
      char text[32];
      // Each number tried is used up, even if the creation fails later: with RAID5_0 taken, the
      // name becomes RAID5_1 and the next search starts at 2.
      std::snprintf(text, sizeof text, "%s%d", level != nullptr ? level->prefix : "UNKNOWN_", DefaultNameCounter++);
      name = text;
    } while (ArrayNameTaken(name));
  }

  int init = ParseCreateInitMode(c);
  if (init == -1) {
    out->Error("Init param Error!");
    return false;
  }
  // RAID0 and JBOD hold no redundant data to build, so foreground and background are refused for
  // them; quick and keep data pass.
  if ((init == 1 || init == 2) && (type == 1 || type == 7)) {
    out->Error("Init type NOT supported!");
    return false;
  }
  // Without a usable init word the parity levels (RAID3, RAID5, RAID6, RAID50) get foreground and
  // the others quick.
  if (init == -2) init = (type == 5 || type == 3 || type == 4 || type == 0x13) ? 1 : 0;

  bool invalidCapacity = false;
  const uint64_t capacity = ParseCreateCapacity(c, &invalidCapacity);
  if (invalidCapacity) {
    out->ErrorBlank("Invalid param!");
    return false;
  }
  int policy = ParseCreateCachePolicy(c);

  // Spare has level -1 and must stay out of this block, which uses the level as an array index.
  if (level != nullptr && level->level >= 0) {
    const int max = CliLevelLimits.maxMembers[level->level];
    if (max == 0) {
      out->Error(level->notSupported);
      return false;
    }
    if (members > max) {
      out->Error(level->tooMany);
      return false;
    }
    if (type == 3 && members < 3) {
      out->Error("Need more disk(s).");
      return false;
    }
    // Bit p of the mask is set when the level allows policy p. Without a cp= choice the first
    // allowed of write-back, write-through and none is taken; a given policy must have its bit
    // set.
    const int mask = CliLevelLimits.cacheMask[level->level];
    if (policy < 0) {
      if (mask & (1 << kCliCacheWriteBack)) {
        policy = kCliCacheWriteBack;
      } else if (mask & (1 << kCliCacheWriteThrough)) {
        policy = kCliCacheWriteThrough;
      } else if (mask & (1 << kCliCacheNone)) {
        policy = kCliCacheNone;
      } else {
        out->Error("Can not get a default cache policy.");
        return false;
      }
    } else if ((mask & (1 << policy)) == 0) {
      out->Error("Cache Policy not supported.");
      return false;
    }
  }
  // Reached with a negative policy only for a spare without cp=, since the block above either sets
  // one or fails.
  if (policy < 0) policy = 0;

  int recordType = type;
  int blockByte = block;
  int group = 0;
  if (type == 0x13) {
    int n = 0, m = 0;
    const int product = ParseCreateMatrix(c, &n, &m);
    if (product < 1) {
      out->Error("Need matrix.");
      return false;
    }
    // The matrix must use exactly the listed disks, and a RAID5 sub-array needs three. This also
    // covers RAID50, which the minimum check for type 3 above does not.
    if (product != members || n < 3) {
      out->Error("Matrix disks error!");
      return false;
    }
    // RAID50 is recorded under the RAID0 code with the sub-array size beside it. For matrix=3*2,
    // six disks and 64k blocks, the type is 1, the group 3 and the block byte 0x07 | 0x30 = 0x37.
    recordType = 1;
    group = n;
    blockByte = (block | (n << 4)) & 0xFF;
  } else if (type == 0x12) {
    int n = 0, m = 0;
    // A result other than -1 means that a matrix was readable, even one with a zero or oversized
    // count, and RAID10 takes none.
    if (ParseCreateMatrix(c, &n, &m) != -1) {
      out->Error("RAID10 can not set matrix!");
      return false;
    }
    recordType = 2;
  }

  record->size = sizeof *record;
  record->zero4 = 0;
  record->r5_group = static_cast<uint8_t>(group);
  record->sector_shift = static_cast<uint8_t>(sector);
  record->type = static_cast<uint8_t>(recordType);
  record->member_count = static_cast<uint8_t>(members);
  record->block_code = static_cast<uint8_t>(blockByte);
  // The initialisation mode uses bits 0, 1 and 7, and the policy starts at bit 2: foreground with
  // a policy of 1 gives 1 | 4 = 5.
  record->flags = static_cast<uint8_t>((init | (policy << 2)) & 0xFF);
  std::snprintf(record->name, sizeof record->name, "%s", name.c_str());
  record->capacity = capacity;
  // Copies as many bytes as the record's member array has, so that array must not grow beyond the
  // 64 entries of the list.
  std::memcpy(record->members, CliCreateMemberList, sizeof record->members);
  return true;
}

}  // namespace zb
