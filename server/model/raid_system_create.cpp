// Array creation: member and name checks, the capacity negotiation with the driver, the creation
// call by interface generation, default names and the member descriptions of result texts.
#include <algorithm>
#include <set>
#include <type_traits>

#include "server/model/array_naming.h"
#include "server/model/array_ops_support.h"
#include "server/model/creation_steps.h"
#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/operation_results.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

// Checks a creation record in stages, converts it to the form the driver takes, and hands the
// driver's answer to creation::Finish. Both creation calls run the disk check before the name,
// controller and capacity checks, and return kNoNewDevice when one refuses. The record is changed
// on the way: level 8 becomes 2, and the full check turns a capacity in megabytes into sectors, so
// a record that has passed must not go through the checks again. Default names and member
// descriptions are separate helpers that read the arrays and disks held by the root.
constexpr uint64_t kMinArraySectors = 195312;  // 100 MB
// Kept beside the sector count because the conversion rounds down: 195312 sectors are 99,999,744
// bytes, which would come back as 99 MB and not 100.
constexpr uint64_t kMinArrayMegabytes = 100;
constexpr char kUnknownInUseText[] = "Unknown error occured while checking if device can be removed safely.";
constexpr char kSameControllerText[] = "You can only create a RAID array with the disks on the same controller.";

// Sectors x 512 / 10^6 and MB x 10^6 / 512, without overflow for any 64-bit input.
uint64_t SectorsToMegabytes(uint64_t sectors) {
  // The product needs 128 bits because sectors * 512 leaves the 64-bit range from 2^55 sectors on.
  // The quotient fits again, since the divisor is larger than the factor. Fractions are dropped.
  return static_cast<uint64_t>(static_cast<unsigned __int128>(sectors) * 512 / 1000000);
}
// Rounds down as well, so a trip from sectors to megabytes and back can lose sectors; 200 MB gives
// exactly 390625.
uint64_t MegabytesToSectors(uint64_t megabytes) {
  const unsigned __int128 sectors = static_cast<unsigned __int128>(megabytes) * 1000000 / 512;
  // One megabyte is about 1953 sectors, so a huge request can exceed 64 bits even after the
  // division; it is held at the maximum instead of wrapping to a small capacity.
  return sectors > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(sectors);
}

// Members on different controllers when arrays may not span them (ids of unknown disks take no
// part); true when they share one.
bool MembersShareController(RaidSystem* root, const std::vector<uint32_t>& members) {
  if (root->CrossController() || root->ControllerCount() < 2 || members.empty()) return true;
  // -1 means that no known disk has been met yet, so the first one sets the controller the others
  // are compared with.
  int controller = -1;
  for (uint32_t id : members) {
    PhysicalDisk* disk = root->FindDisk(id);
    if (disk == nullptr) continue;
    const int c = devinfo::ControllerIndex(disk->info);
    if (controller >= 0 && c != controller) return false;
    controller = c;
  }
  return true;
}

// Checks the member limit, then the controllers, then whether the driver can let the disks go. The
// reason for a refusal goes into `text`, not into the root's result text, so the caller decides
// where to show it. The limit is looked up with the level as requested, which is why this check
// must run before level 8 is rewritten to 2.
template <class Params>
bool CheckDisks(RaidSystem* root, const Params* params, std::string& text) {
  int limit = 0;
  if (!RaidSystem::GetMaxArrayMembers(root, params->member_count, params->type, &limit)) {
    text = "This type of array only support " + std::to_string(limit) + " disks at most.";
    return false;
  }
  std::vector<uint32_t> members = arrayops::RecordMembers(*params);
  if (!root->CrossController() && root->ControllerCount() >= 2 && !members.empty()) {
    int previous = -1;
    for (uint32_t id : members) {
      PhysicalDisk* disk = root->FindDisk(id);
      // Stricter than MembersShareController, which skips unknown ids. This loop runs only when
      // several controllers exist and arrays may not span them.
      if (disk == nullptr) {
        text = "Disk does not exist.";
        return false;
      }
      const int c = devinfo::ControllerIndex(disk->info);
      if (previous >= 0 && c != previous) {
        text = kSameControllerText;
        return false;
      }
      previous = c;
    }
  }
  if (root->HotRemoval() && !members.empty()) {
    // The answer is 0 when no disk objects, negative when the question itself failed, and
    // otherwise the position, counted from 1, of the disk that is in use.
    const int answer = DeviceApi::QueryRemove(0, static_cast<uint32_t>(members.size()), members.data());
    if (answer < 0) {
      text = kUnknownInUseText;
      return false;
    }
    if (answer > 0) {
      std::string name;
      // An answer of 2 names members[1]. A position beyond the list, or a disk the root does not
      // know, leaves the name empty but still refuses.
      if (answer <= static_cast<int>(members.size())) {
        if (PhysicalDisk* disk = root->FindDisk(members[static_cast<size_t>(answer - 1)])) name = disk->identifier;
      }
      text = "Disk '" + name + "' can't be removed from the system. It is possible in use.";
      return false;
    }
  }
  return true;
}

// Works on the caller's record: on entry the capacity is in megabytes, with 0 asking for the
// largest possible, and after a successful capacity check it is in sectors. A refusal can also
// leave the level or a zero capacity already replaced. Without the capacity check the capacity
// stays exactly as it was given.
template <class Params>
bool CheckParams(RaidSystem* root, uint32_t source, Params* params, bool capacityCheck) {
  // Guards the fixed size of the record before its member list is read; the limit of the level
  // itself is tested in CheckDisks.
  if (params->member_count > arrayops::kMaxRecordMembers) {
    int limit = 0;
    RaidSystem::GetMaxArrayMembers(root, params->member_count, params->type, &limit);
    root->SetResultText("This type of array only support %i disks at most.", limit);
    return false;
  }
  if (!root->CheckArrayName(arrayops::RecordName(*params))) return false;
  if (!MembersShareController(root, arrayops::RecordMembers(*params))) {
    root->SetResultText("%s", kSameControllerText);
    return false;
  }
  // The driver is asked for level 8 as level 2. The capacity query below must already see the
  // rewritten level.
  if (params->type == 8) params->type = 2;
  if (!capacityCheck) return true;

  uint64_t max = 0;
  if constexpr (std::is_same_v<Params, NvlCreateArrayParamsV3>) {
    max = root->GetMaxArrayCapacityV3(source, params);
  } else {
    max = root->GetMaxArrayCapacity(source, params);
  }
  const uint64_t maxMB = SectorsToMegabytes(max);
  // A zero request becomes the rounded maximum, which the comparison with maxMB further down turns
  // into the exact sector count.
  if (params->capacity == 0) params->capacity = maxMB;
  uint64_t minimum = kMinArraySectors;
  uint64_t minMB = kMinArrayMegabytes;
  if (IsValidDeviceId(source)) {
    RaidArray* sourceArray = root->FindArray(source);
    if (sourceArray == nullptr) return false;
    // With a source array the new one must hold at least its data, so the source's own size
    // replaces the general 100 MB minimum.
    minimum = devinfo::Capacity(sourceArray->info);
    minMB = SectorsToMegabytes(minimum);
  }
  if (max == 0) {
    // The driver built no plan (too few disks for the level, no room on them): "0M" would read as
    // what the disks hold.
    root->SetResultText("The controller cannot build an array of this level on these disks. Need more disks.");
    return false;
  }
  if (maxMB < minMB) {
    root->SetResultText("The target array's capacity(%lluM) must be larger than the source one(%lluM). Need more disks.",
                        static_cast<unsigned long long>(maxMB), static_cast<unsigned long long>(minMB));
    return false;
  }
  const uint64_t requested = params->capacity;
  if (requested < minMB || requested > maxMB) {
    root->SetResultText("Capacity not in the range %llu(M) to %llu(M).", static_cast<unsigned long long>(minMB),
                        static_cast<unsigned long long>(maxMB));
    return false;
  }
  // A request at either end of the range takes the exact sector count, because the megabyte figure
  // has lost the remainder. A maximum of 1953525168 sectors is shown as 1000204 MB; converting
  // that back would give 1953523437 and waste 1731 sectors.
  if (requested == maxMB) {
    params->capacity = max;
  } else if (requested == minMB) {
    params->capacity = minimum;
  } else {
    params->capacity = MegabytesToSectors(requested);
  }
  return true;
}

// Collects the numbers of the default names of one level, and every name in use.
class DefaultNameNumberVisitor : public BasicDeviceVisitor {
 public:
  DefaultNameNumberVisitor(int level, bool letterNumbers) : level_(level), letters_(letterNumbers) {}
  void VisitArray(RaidArray* array) override {
    Take(array);
    // The target of a running transformation has a name of its own, which has to count as taken
    // too.
    if (RaidArray* target = array->GetTransformTarget()) Take(target);
  }
  // Both sets are needed: a name can equal a candidate without having been recognised as a default
  // name of this level.
  std::set<int> numbers;
  std::set<std::string> names;

 private:
  void Take(RaidArray* array) {
    const std::string& name = array->identifier;
    names.insert(name);
    int number = 0;
    if (GetDefaultArrayNamePrefix(level_, name, &number)) {
      numbers.insert(number);
      return;
    }
    // Names of eight characters carry the numbers 10 to 35 as one letter 'A' to 'Z'.
    const char* prefix = DefaultArrayNamePrefix(level_);
    if (letters_ && prefix != nullptr) {
      const std::string p(prefix);
      if (name.size() == p.size() + 1 && name.compare(0, p.size(), p) == 0 && name.back() >= 'A' && name.back() <= 'Z') {
        // The letter 'A' has code 65 and gives 10, 'Z' has code 90 and gives 35.
        // MakeDefaultArrayName adds the same 55 to write them.
        numbers.insert(name.back() - 55);
      }
    }
  }
  int level_;
  bool letters_;
};

// Compares whole names, case included. It holds a reference to the name, so the string must
// outlive the visitor.
class ArrayNameExistsVisitor : public BasicDeviceVisitor {
 public:
  explicit ArrayNameExistsVisitor(const std::string& name) : name_(name) {}
  void VisitArray(RaidArray* array) override {
    if (!found && array->identifier == name_) found = true;
  }
  bool found = false;

 private:
  const std::string& name_;
};

// Appends one member description; `disks` selects the DescribeMemberDisks form.
void Describe(RaidSystem* root, const uint32_t* ids, int count, int* counter, std::string& text, bool disks, int depth) {
  // Arrays are expanded into their members by recursion; the depth test allows the given list and
  // two levels below it, which also ends a chain of arrays that contain each other.
  if (ids == nullptr || count <= 0 || depth > 2) return;
  count = std::min(count, arrayops::kMaxRecordMembers);
  for (int i = 0; i < count; ++i) {
    const uint32_t id = ids[i];
    if (!IsValidDeviceId(id)) continue;
    if (PhysicalDisk* disk = root->FindDisk(id)) {
      const std::string& location = disk->locationText;
      const size_t slash = location.find('/');
      std::string item;
      // A location with a slash is shown as a port even in the disk form: "1/2" becomes "Port 2",
      // and "1/2/3" becomes "Port 2/3".
      if (slash == std::string::npos && disks) {
        item = "Disk " + std::to_string(counter != nullptr ? *counter : 0) + ":" + disk->modelText + ", " + location;
      } else {
        item = "Port " + (slash == std::string::npos ? location : location.substr(slash + 1));
      }
      // The text may already hold descriptions from an earlier call. A separator is added only
      // when it does not end with one, so calls can be chained on the same string.
      if (!text.empty() && !(text.size() >= 2 && text.compare(text.size() - 2, 2, "; ") == 0)) text += "; ";
      text += item;
      // The counter belongs to the caller and runs on through nested arrays and later calls, so
      // disks are numbered without gaps; skipped ids do not use up a number.
      if (counter != nullptr) ++*counter;
    } else if (RaidArray* array = root->FindArray(id)) {
      uint32_t members[arrayops::kMaxRecordMembers];
      const int n = devinfo::MemberCount(array->info);
      for (int m = 0; m < n; ++m) members[m] = devinfo::MemberId(array->info, m);
      Describe(root, members, n, counter, text, disks, depth + 1);
    }
  }
}

// The controller byte of a new array's events: its first member's.
uint8_t MembersController(const std::vector<uint32_t>& members) {
  return members.empty() ? 0 : arrayops::ControllerByte(members[0]);
}

// Arrays made from the earlier records get the creation record on their members and are reported
// by ports in an event; those of the third-generation record by disks in a notification.
constexpr creation::Report kCreateReport{"", true, false, false};
constexpr creation::Report kCreateReportV3{"", false, true, true};

}  // namespace

// The limit is written even when the count is refused, because the callers put it into their
// message. Without a root, or for a level not listed here, it is 16.
bool RaidSystem::GetMaxArrayMembers(const RaidSystem* root, int count, int level, int* limit) {
  int maximum = 16;
  if (root != nullptr) {
    switch (level) {
      case 1: maximum = root->maxMembersRaid0; break;
      case 2: maximum = root->maxMembersRaid1; break;
      case 3: maximum = root->maxMembersRaid5; break;
      case 4: maximum = root->maxMembersRaid6; break;
      case 5: maximum = root->maxMembersRaid3; break;
      case 7: maximum = root->maxMembersJbod; break;
      case 8: maximum = root->maxMembersRaid10; break;
      case 9: maximum = root->maxMembersRaid01; break;
      case 10: maximum = root->maxMembersRaid50; break;
      default: break;
    }
  }
  // A record lists at most 64 members, whatever the driver reports.
  maximum = std::min(maximum, arrayops::kMaxRecordMembers);
  if (limit != nullptr) *limit = maximum;
  return count <= maximum;
}

bool RaidSystem::CheckCreateArrayDisks(const NvlCreateArrayParams* params, std::string& text) {
  return params != nullptr && CheckDisks(this, params, text);
}

bool RaidSystem::CheckCreateArrayDisksV3(const NvlCreateArrayParamsV3* params, std::string& text) {
  return params != nullptr && CheckDisks(this, params, text);
}

bool RaidSystem::CheckArrayName(const std::string& name) {
  // A root without a positive name length falls back to 8. The width of the record's name field
  // caps the result, so an accepted name fits the record.
  const int maximum = std::min<int>(maxNameLength > 0 ? maxNameLength : 8, static_cast<int>(arrayops::kRecordNameWidth));
  if (name.empty() || static_cast<int>(name.size()) > maximum) {
    SetResultText("Array name length error (1--%d).", maximum);
    return false;
  }
  for (char c : name) {
    // The ranges are spelled out so that only ASCII letters and digits pass, whatever the locale.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) {
      SetResultText("%s", "Array name can only contain ''-'',''_'',letters and numbers.");
      return false;
    }
  }
  ArrayNameExistsVisitor visitor(name);
  VisitArrays(&visitor);
  if (visitor.found) {
    SetResultText("%s", "Array name already exists. Please input a different one.");
    return false;
  }
  return true;
}

bool RaidSystem::CheckCreateArrayParams(uint32_t source, NvlCreateArrayParams* params) {
  if (params == nullptr) return false;
  // With the first interface generation the capacity question is skipped, and the capacity is
  // passed on in the unit the caller used.
  return CheckParams(this, source, params, !UsesInterfaceV1());
}

bool RaidSystem::CheckCreateArrayParamsV3(uint32_t source, NvlCreateArrayParamsV3* params) {
  if (params == nullptr) return false;
  return CheckParams(this, source, params, true);
}

// Stands in for CheckParams on the quick path, so it has to make the same change from level 8 to
// 2. The capacity is not touched.
bool RaidSystem::CheckSameControllerV3(NvlCreateArrayParamsV3* params) {
  if (params == nullptr) return false;
  if (!MembersShareController(this, arrayops::RecordMembers(*params))) {
    SetResultText("%s", kSameControllerText);
    return false;
  }
  if (params->type == 8) params->type = 2;
  return true;
}

uint64_t RaidSystem::GetMaxArrayCapacity(uint32_t source, const NvlCreateArrayParams* params) {
  if (params == nullptr) return 0;
  // ToDriverForm changes the record in place. The query works on a copy because the caller's
  // record is still being checked and is converted later, just before the creation call.
  NvlCreateArrayParams copy = *params;
  creation::ToDriverForm(copy, perTypeOptions, creation::FlagRule::kRaid0AndJbod);
  uint64_t capacity = 0;
  // A failed query is reported as 0, which CheckParams treats as no possible plan.
  if (DeviceApi::CalcMaxArrayCapacity(0, static_cast<int>(source), &copy, &capacity) != 0) return 0;
  return capacity;
}

uint64_t RaidSystem::GetMaxArrayCapacityV3(uint32_t source, const NvlCreateArrayParamsV3* params) {
  if (params == nullptr) return 0;
  NvlCreateArrayParamsV3 copy = *params;
  creation::ToDriverForm(copy, perTypeOptions, creation::FlagRule::kRaid0AndJbod);
  uint64_t capacity = 0;
  if (DeviceApi::CalcMaxArrayCapacityV2(0, static_cast<int>(source), &copy, &capacity) != 0) return 0;
  return capacity;
}

uint32_t RaidSystem::CreateArray(NvlCreateArrayParams* params) {
  if (params == nullptr) return kNoNewDevice;
  // The checks that change nothing come first, whoever calls: counts, controller, in-use answer.
  std::string refusal;
  if (!CheckCreateArrayDisks(params, refusal)) {
    SetResultText("%s", refusal.c_str());
    return kNoNewDevice;
  }
  if (!CheckCreateArrayParams(0, params)) return kNoNewDevice;
  // Clears whatever an earlier operation left, so that old text is not taken for the outcome of
  // this creation.
  SetResultText("%s", "");
  // The conversion comes after the checks, which read the record in the caller's form, and it
  // alters that record for good.
  creation::ToDriverForm(*params, perTypeOptions, creation::FlagRule::kRaid0);
  const std::vector<uint32_t> members = arrayops::RecordMembers(*params);
  const uint32_t id = DeviceApi::CreateArrayV2(0, params);
  return creation::Finish(this, params, id, members, MembersController(members), kCreateReport);
}

// With quickCheck the capacity is neither checked nor converted, so the caller must supply it in
// the form the driver expects; otherwise it is given in megabytes.
uint32_t RaidSystem::CreateArrayV3(NvlCreateArrayParamsV3* params, bool quickCheck) {
  if (params == nullptr) return kNoNewDevice;
  std::string refusal;
  if (!CheckCreateArrayDisksV3(params, refusal)) {
    SetResultText("%s", refusal.c_str());
    return kNoNewDevice;
  }
  if (quickCheck) {
    // The quick form skips the capacity question, never the name rules.
    if (params->member_count > arrayops::kMaxRecordMembers || !CheckArrayName(arrayops::RecordName(*params)) ||
        !CheckSameControllerV3(params)) {
      return kNoNewDevice;
    }
  } else if (!CheckCreateArrayParamsV3(0, params)) {
    return kNoNewDevice;
  }
  SetResultText("%s", "");
  creation::ToDriverForm(*params, perTypeOptions, creation::FlagRule::kKept);
  const std::vector<uint32_t> members = arrayops::RecordMembers(*params);
  const uint32_t id = DeviceApi::CreateArrayV3(0, params);
  return creation::Finish(this, params, id, members, MembersController(members), kCreateReportV3);
}

// A level without a prefix yields "Unknown". With a name length of 8 the number is held to one
// character: after 0 to 9 are used, the next name ends in 'A'.
void RaidSystem::MakeDefaultArrayName(int level, std::string& out) {
  const char* prefix = DefaultArrayNamePrefix(level);
  if (prefix == nullptr) {
    out = "Unknown";
    return;
  }
  const bool letters = maxNameLength == 8;
  DefaultNameNumberVisitor visitor(level, letters);
  VisitArrays(&visitor);
  auto textOf = [&](int n) -> std::string {
    if (letters && n > 9) return std::string(1, static_cast<char>(n + 55));
    return std::to_string(n);
  };
  // The lowest number that no default name of the level uses and whose name no array has; with
  // eight-character names only the numbers up to 35 ('Z') can be written.
  int fallback = -1;
  for (int n = 0; n < 100000; ++n) {
    if (visitor.numbers.count(n) != 0) continue;
    // Remembers the first free number, even if its name turns out to be taken, for the case that
    // the search ends without a candidate.
    if (fallback < 0) fallback = n;
    if (letters && n > 35) break;
    const std::string candidate = std::string(prefix) + textOf(n);
    if (visitor.names.count(candidate) == 0) {
      out = candidate;
      return;
    }
  }
  // Reached when no candidate was free. The number is written in decimal here even with
  // eight-character names: with 0 to 35 all in use, the name ends in "36".
  out = std::string(prefix) + std::to_string(fallback < 0 ? 0 : fallback);
}

void RaidSystem::DescribeMemberPorts(const uint32_t* ids, int count, int* counter, std::string& text) {
  Describe(this, ids, count, counter, text, false, 0);
}

void RaidSystem::DescribeMemberDisks(const uint32_t* ids, int count, int* counter, std::string& text) {
  Describe(this, ids, count, counter, text, true, 0);
}

}  // namespace zb
