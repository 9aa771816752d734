#include "server/cli/admin/cli_set_command.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "nvlio/nvlio.h"
#include "server/cli/core/cli_device_table.h"
#include "server/cli/core/cli_level_limits.h"
#include "server/cli/core/cli_words.h"
#include "server/core/runtime/audible_alarm.h"
#include "server/core/runtime/server_settings.h"
#include "server/core/runtime/text_utils.h"
#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/health/ata_smart.h"

namespace zb {

namespace {

enum class Kind { YesNo, Byte, Delay, Spindown, Alarm, Beeper };

struct Parameter {
  const char* code;
  const char* name;
  const char* label;
  Kind kind;
  int low = 0;  // the accepted range of a number (yes/no kinds take y, yes, n or no)
  int high = 0;
};

// In the order in which "set" shows them and tests the words.
constexpr Parameter kParameters[] = {
    {"AR", "Auto Rebuild", "[AR] Auto Rebuild", Kind::YesNo},
    {"CE", "Continue Rebuilding on Error", "[CE] Continue Rebuild On Error", Kind::YesNo},
    {"AA", "Audible Alarm", "[AA] Audible Alarm", Kind::Alarm},
    {"RP", "Rebuild Priority", "[RP] Rebuild Priority", Kind::Byte, 0, 100},  // as the settings pages take it
    {"SS", "Staggered spinup", "[SS] Staggered spinup", Kind::YesNo},
    {"ND", "Number of drives per spinup", "[ND] Number of drives per spinup", Kind::Byte, 0, 255},
    {"DS", "Delay between spinup (seconds)", "[DS] Delay between spinup (seconds)", Kind::Delay, 0, 255},
    {"IT", "INT 13 support", "[IT] INT 13 support", Kind::YesNo},
    {"SE", "Stop On Error", "[SE] Stop On Error", Kind::YesNo},
    {"SB", "Single BCV entry", "[SB] Single BCV entry", Kind::YesNo},
    {"NC", "NCQ", "[NC] NCQ", Kind::YesNo},
    {"SG", "SGPIO", "[SG] SGPIO", Kind::YesNo},
    {"SD", "Spindown Idle Disk (minutes)", "[SD] Spindown Idle Disk (minutes)", Kind::Spindown, 0, 240},
    {"BP", nullptr, "[BP] Beeper", Kind::Beeper},
};

struct DiskSetting {
  const char* word;
  uint32_t mask;
  uint8_t NvlDeviceSettings::*field;
  uint8_t supported;
};

constexpr DiskSetting kDiskSettings[] = {
    {"tcq", NVL_SET_TCQ, &NvlDeviceSettings::tcq, NVL_FEAT_TCQ_SUPPORTED},
    {"ncq", NVL_SET_NCQ, &NvlDeviceSettings::ncq, NVL_FEAT_NCQ_SUPPORTED},
    {"wc", NVL_SET_WRITE_CACHE, &NvlDeviceSettings::write_cache, NVL_FEAT_WRITE_CACHE_SUPPORTED},
    {"ra", NVL_SET_READ_AHEAD, &NvlDeviceSettings::read_ahead, NVL_FEAT_READ_AHEAD_SUPPORTED},
};

constexpr int kDiskStateOffset = 148;

// True when the name of `word` (the text before its '=', or the whole word) is `name`, in any case:
// a word that only begins like a name ("nameless=", "cpu=") is not that name.
bool NameIs(const char* word, const char* name) {
  const char* equals = std::strchr(word, '=');
  const size_t length = equals != nullptr ? static_cast<size_t>(equals - word) : std::strlen(word);
  return length == std::strlen(name) && CompareNoCase(word, name, static_cast<int>(length)) == 0;
}
bool ValueIs(const char* value, const char* word) {
  return std::strlen(value) == std::strlen(word) && CompareNoCase(value, word, static_cast<int>(std::strlen(word))) == 0;
}

bool Yes(const char* value) { return std::tolower(static_cast<unsigned char>(value[0])) == 'y'; }

int32_t Fail(CliContext* c, const char* text) {
  c->output->Error(text);
  return -1;
}
int32_t FailBlank(CliContext* c, const char* text) {
  c->output->ErrorBlank(text);
  return -1;
}

const char* PriorityName(int value) {
  if (value <= 12) return "Lowest";
  if (value <= 37) return "Low";
  if (value <= 67) return "Medium";
  if (value <= 87) return "High";
  return "Highest";
}

// Reads the parameter; false when the driver does not report it.
bool ReadParameter(const char* name, int* value) {
  NvlControllerParameter p;
  std::memset(&p, 0, sizeof p);
  std::snprintf(p.name, sizeof p.name, "%s", name);
  if (DeviceApi::GetParameter(0, &p) != 0) return false;
  *value = p.value;
  return true;
}

void WriteParameter(const char* name, uint8_t value) {
  NvlControllerParameter p;
  std::memset(&p, 0, sizeof p);
  std::snprintf(p.name, sizeof p.name, "%s", name);
  p.value = value;
  SetControllerParameter(nullptr, &p);  // results are not tested
}

// A number of decimal digits only (no sign, at most 5 digits) from low to high, into *out.
bool BoundedNumber(const char* value, int low, int high, int* out) {
  const size_t n = std::strlen(value);
  if (n == 0 || n > 5 || std::strspn(value, "0123456789") != n) return false;
  // Digits only and at most five of them (checked above): the plain reading is exact here.
  const int number = DecimalAtoi(std::string(value));
  if (number < low || number > high) return false;
  *out = number;
  return true;
}

bool IsYesNo(const char* value) {
  for (const char* word : {"y", "yes", "n", "no"}) {
    if (std::strlen(value) == std::strlen(word) && CompareNoCase(value, word, static_cast<int>(std::strlen(word))) == 0) {
      return true;
    }
  }
  return false;
}

// The error line for a value the parameter does not take; true when the value is good.
bool CheckValue(CliContext* c, const Parameter& p, const char* value) {
  int number = 0;
  switch (p.kind) {
    case Kind::YesNo:
    case Kind::Alarm:
    case Kind::Beeper:
      if (IsYesNo(value)) return true;
      c->output->AppendF("ERROR: Param (%s) must be y or n!\n", p.code);
      return false;
    default:
      if (BoundedNumber(value, p.low, p.high, &number)) return true;
      c->output->AppendF("ERROR: Param (%s) must be a number from %d to %d!\n", p.code, p.low, p.high);
      return false;
  }
}

// Called only for a value CheckValue accepted (wholly a number in the parameter's range).
uint8_t ByteOf(const char* value) { return static_cast<uint8_t>(DecimalAtoi(std::string(value))); }

void SetOneParameter(CliContext* c, const Parameter& p, const char* value) {
  switch (p.kind) {
    case Kind::YesNo: WriteParameter(p.name, Yes(value) ? 1 : 0); break;
    case Kind::Byte: WriteParameter(p.name, ByteOf(value)); break;
    case Kind::Delay: {
      const uint8_t n = ByteOf(value);
      WriteParameter(p.name, n == 0 ? 1 : (n > 4 ? 4 : n));
      break;
    }
    case Kind::Spindown: {
      // Checked by CheckValue before: wholly a number in range.
      const int typed = DecimalAtoi(std::string(value));
      const int set = SpindownStep(typed);
      if (set == 0) {
        c->output->AppendF("Message: %s\n", "System disable the SD(Spindown Idle Disk).");
      } else if (set != typed) {
        c->output->AppendF("Message: System set the SD(Spindown Idle Disk) => %d.\n", set);
      }
      WriteParameter(p.name, static_cast<uint8_t>(set));
      break;
    }
    case Kind::Alarm:
      if (SetAudibleAlarm(nullptr, Yes(value) ? 1 : 0) == 0) SendAudibleAlarm(Yes(value) ? 0 : 1);
      break;
    case Kind::Beeper:
      if (!Yes(value)) {
        NvlDeviceSettings silence;
        std::memset(&silence, 0, sizeof silence);
        DeviceApi::SetDeviceInfoV2(0, 0, &silence);  // silences the beeper at once
      }
      SetAudibleAlarm(nullptr, Yes(value) ? 1 : 0);
      break;
  }
}

// The parameter a word names (its two letters, or them in brackets, at its start), or null.
const Parameter* FindParameter(const char* word) {
  for (const Parameter& p : kParameters) {
    const char bracketed[5] = {'[', p.code[0], p.code[1], ']', '\0'};
    if (NameIs(word, p.code) || NameIs(word, bracketed)) return &p;
  }
  return nullptr;
}

// Every word is checked before anything is written: a line with one bad word changes nothing.
int32_t SetParameters(CliContext* c) {
  if (CliRefuseRepeatedWords(c, 1) != 0) return -1;
  for (int i = 1; i < c->argc; ++i) {
    const char* word = c->argv[i];
    const Parameter* p = FindParameter(word);
    const char* value = GetOptionValue(word);
    if (p == nullptr) {
      return CliUnknownWord(c, "param", word, "set", "AR, CE, AA, RP, SS, ND, DS, IT, SE, SB, NC, SG, SD or BP, each with =value");
    }
    if (value == nullptr) {
      c->output->AppendF("ERROR: Param (%s) is need!\n", p->code);
      return -1;
    }
    if (!CheckValue(c, *p, value)) return -1;
  }
  for (int i = 1; i < c->argc; ++i) SetOneParameter(c, *FindParameter(c->argv[i]), GetOptionValue(c->argv[i]));
  return 0;
}

// Word 1 as a disk: its id and record, or the error line and false.
bool FindDisk(CliContext* c, uint32_t* id, NvlDeviceInfoV4* info) {
  const int32_t found = FindCliDeviceId(c->argv[1]);
  if (!IsValidDeviceId(found) || !ReadCliDeviceInfo(static_cast<uint32_t>(found), info) || info->kind != NVL_KIND_DISK) {
    FailBlank(c, "Invalid device id!");
    return false;
  }
  *id = static_cast<uint32_t>(found);
  return true;
}

int32_t SetInitDisk(CliContext* c) {
  uint32_t id = 0;
  NvlDeviceInfoV4 info;
  if (!FindDisk(c, &id, &info)) return -1;
  // A disk record has no state word of its own: this reads the bytes where an array record keeps its
  // state, with the array's bit names, as this command always has (drivers leave them 0 on a disk).
  uint32_t state = 0;
  std::memcpy(&state, reinterpret_cast<const uint8_t*>(&info) + kDiskStateOffset, sizeof state);
  if ((info.disk.flags & DiskFlag::Uninitialized) == 0 && (state & ArrayStateBit::NeedsInit) != 0 &&
      (state & (ArrayStateBit::ForegroundInit | ArrayStateBit::Running)) != 0) {
    return Fail(c, "Device need not initailize!");
  }
  if (DeviceApi::InitDisks(0, 1, &id) != 0) return Fail(c, "Can't init disk!");
  return 0;
}

int32_t SetDeviceParams(CliContext* c) {
  uint32_t id = 0;
  NvlDeviceInfoV4 info;
  if (!FindDisk(c, &id, &info)) return -1;
  // Every word is checked first: a line with one unknown, repeated or bad word changes nothing.
  if (CliRefuseRepeatedWords(c, 2) != 0) return -1;
  static const char* const kAllowed = "tcq=, ncq=, wc=, ra= or smart= with y or n";
  for (int i = 2; i < c->argc; ++i) {
    const char* word = c->argv[i];
    bool known = NameIs(word, "smart");
    for (const DiskSetting& s : kDiskSettings) known = known || NameIs(word, s.word);
    if (!known) return CliUnknownWord(c, "word", word, "set", kAllowed);
    const char* value = GetOptionValue(word);
    if (value == nullptr) return CliUnknownWord(c, "word", word, "set", kAllowed);
    if (IsYesNo(value)) continue;
    std::string key(word, static_cast<size_t>(value - 1 - word));
    c->output->AppendF("ERROR: Param (%s) must be y or n!\n", key.c_str());
    return -1;
  }
  NvlDeviceSettings settings;
  std::memset(&settings, 0, sizeof settings);
  settings.transfer_mode = info.disk.transfer_mode;
  for (int i = 2; i < c->argc; ++i) {
    const char* word = c->argv[i];
    const char* value = GetOptionValue(word);
    const DiskSetting* row = nullptr;
    for (const DiskSetting& s : kDiskSettings) {
      if (NameIs(word, s.word)) {
        row = &s;
        break;
      }
    }
    if (row != nullptr) {
      if ((info.disk.features & row->supported) == 0) continue;
      settings.mask = row->mask;
      settings.*(row->field) = Yes(value) ? 1 : 0;
      if (DeviceApi::SetDeviceInfoV2(0, id, &settings) != 0) return Fail(c, "Set device param Error.");
    } else if (Yes(value)) {  // smart, the one other word the check above lets through
      AtaSmartEnable(id);
    } else {
      AtaSmartDisable(id);
    }
  }
  return 0;
}

// Word 1 as an array: its id and record, or the error line and false.
bool FindArray(CliContext* c, uint32_t* id, NvlDeviceInfoV4* info) {
  const int32_t found = FindCliDeviceId(c->argv[1]);
  if (!IsValidDeviceId(found) || !ReadCliDeviceInfo(static_cast<uint32_t>(found), info) || info->kind != NVL_KIND_ARRAY) {
    FailBlank(c, "Invalid array id!");
    return false;
  }
  *id = static_cast<uint32_t>(found);
  return true;
}

int32_t RenameArray(CliContext* c, const char* name) {
  uint32_t id = 0;
  NvlDeviceInfoV4 info;
  if (!FindArray(c, &id, &info)) return -1;
  if ((info.array.state & ArrayStateBit::AnyTask) != 0) return Fail(c, "Array has active task.");
  NvlArrayInfoUpdate update;
  std::memset(&update, 0, sizeof update);
  update.mask = NVL_UPDATE_NAME;
  std::memcpy(update.name, name, std::min(std::strlen(name), sizeof update.name - 1));
  if (DeviceApi::SetArrayInfoUpdatingTasks(0, id, &update) != 0) return Fail(c, "Rename array failed.");
  return 0;
}

// The cache-policy mask of the array's level; -1 for a RAID type whose policies are not tested.
int32_t CachePolicyMask(const NvlDeviceInfoV4& info) {
  switch (info.array.raid_type) {
    case NVL_RAID_0: {
      const int composite = GetCompositeLevel(info);
      if (composite == 2) return CliLevelLimits.cacheMask[kCliRaid10];
      if (composite == 3) return CliLevelLimits.cacheMask[kCliRaid50];
      return CliLevelLimits.cacheMask[kCliRaid0];
    }
    case NVL_RAID_1: return CliLevelLimits.cacheMask[kCliRaid1];
    case NVL_RAID_5: return CliLevelLimits.cacheMask[kCliRaid5];
    case NVL_RAID_6: return CliLevelLimits.cacheMask[kCliRaid6];
    case NVL_RAID_3: return CliLevelLimits.cacheMask[kCliRaid3];
    case NVL_RAID_JBOD: return CliLevelLimits.cacheMask[kCliJbod];
    default: return -1;
  }
}

// The policy a cp= value names, exactly wt, wb or none in any case: false for anything else.
bool CachePolicyOf(const char* value, int* policy) {
  if (ValueIs(value, "wt")) *policy = kCliCacheWriteThrough;
  else if (ValueIs(value, "wb")) *policy = kCliCacheWriteBack;
  else if (ValueIs(value, "none")) *policy = kCliCacheNone;
  else return false;
  return true;
}

int32_t SetCachePolicy(CliContext* c, const char* word) {
  const char* value = GetOptionValue(word);
  if (value == nullptr) return Fail(c, "Invaild param!");
  int policy = 0;
  if (!CachePolicyOf(value, &policy)) return Fail(c, ("Unknown cache policy " + std::string(value) + ": give cp=wt, cp=wb or cp=none.").c_str());
  if (std::strchr(c->argv[1], '-') != nullptr) return Fail(c, "Can not set cache policy for sub-array.");
  uint32_t id = 0;
  NvlDeviceInfoV4 info;
  if (!FindArray(c, &id, &info)) return -1;
  if ((info.array.state & ArrayStateBit::AnyTask) != 0) return Fail(c, "Array has active task.");
  const int32_t mask = CachePolicyMask(info);
  if (mask >= 0 && (mask & (1 << policy)) == 0) return Fail(c, "Cache Policy not supported.");
  NvlVdevSettings settings;
  settings.tag0 = 1;
  settings.tag1 = 2;
  settings.tag2 = 1;
  settings.policy = static_cast<uint8_t>(policy);
  if (DeviceApi::SetVdevInfo(0, id, &settings) != 0) return Fail(c, "Set cache policy error.");
  return 0;
}

// name= and cp=, each at most once: every word is checked before anything changes, then the name
// and the cache policy are set in this order.
int32_t SetArray(CliContext* c) {
  if (CliRefuseRepeatedWords(c, 2) != 0) return -1;
  const char* name = nullptr;
  const char* policy = nullptr;
  int unused = 0;
  for (int i = 2; i < c->argc; ++i) {
    const char* word = c->argv[i];
    const char* value = GetOptionValue(word);
    if (NameIs(word, "name")) {
      if (value == nullptr) return Fail(c, "Invaild param!");
      name = value;
    } else if (NameIs(word, "cp")) {
      if (value == nullptr) return Fail(c, "Invaild param!");
      if (!CachePolicyOf(value, &unused)) {
        return Fail(c, ("Unknown cache policy " + std::string(value) + ": give cp=wt, cp=wb or cp=none.").c_str());
      }
      policy = word;
    } else {
      return CliUnknownWord(c, "word", word, "set", "name={name} and cp=[wt|wb|none]");
    }
  }
  if (name != nullptr && RenameArray(c, name) != 0) return -1;
  if (policy != nullptr) return SetCachePolicy(c, policy);
  return 0;
}

}  // namespace

int CompareNoCase(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i) {
    const int x = std::tolower(static_cast<unsigned char>(a[i]));
    const int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

int SpindownStep(int minutes) {
  if (minutes == 0) return 0;
  static const int kSteps[] = {10, 20, 30, 60, 120, 180};
  for (int step : kSteps) {
    if (minutes <= step) return step;
  }
  return 240;
}

void CliShowParameters(CliOutput* out) {
  out->Rule();
  out->Append("\t\tShow the system setable parameters.\n");
  out->Rule();
  for (const Parameter& p : kParameters) {
    if (p.name == nullptr) continue;
    const std::string code = p.code;
    if (code == "ND" || code == "DS") continue;  // shown under an enabled SS
    int value = 0;
    if (!ReadParameter(p.name, &value)) continue;
    if (code == "RP") {
      out->AppendF("%-40s%s\n", p.label, PriorityName(value));
    } else if (code == "SD") {
      if (value != 0) {
        out->AppendF("%-40s%d\n", p.label, value);
      } else {
        out->AppendF("%-40s%s\n", p.label, "Disable");
      }
    } else {
      out->AppendF("%-40s%s\n", p.label, value != 0 ? "Enable" : "Disable");
      if (code == "SS" && value != 0) {
        int n = 0;
        if (ReadParameter(kParameters[5].name, &n)) out->AppendF("%-40s%d\n", kParameters[5].label, n);
        if (ReadParameter(kParameters[6].name, &n)) out->AppendF("%-40s%d\n", kParameters[6].label, n);
      }
    }
  }
  out->AppendF("%-40s%s\n", "[BP] Beeper", GetAudibleAlarm(nullptr) != 0 ? "Enable" : "Disable");
  out->Rule();
}

int32_t CliSet(CliContext* c) {
  if (c->argc == 1) {
    CliShowParameters(c->output);
    return 0;
  }
  if (!BeginsWithDigit(c->argv[1])) return SetParameters(c);
  if (std::strchr(c->argv[1], '/') != nullptr) {
    if (c->argc < 3) return Fail(c, "Invaild param!");
    if (!NameIs(c->argv[2], "init")) return SetDeviceParams(c);
    if (c->argc > 3 || GetOptionValue(c->argv[2]) != nullptr) {
      return CliUnknownWord(c, "word", c->argv[c->argc > 3 ? 3 : 2], "set", "init alone");
    }
    return SetInitDisk(c);
  }
  if (c->argc < 3) return Fail(c, "Invaild param!");
  return SetArray(c);
}

}  // namespace zb
