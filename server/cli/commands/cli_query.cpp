/*
 * Answers the query command with text tables of controllers, enclosures, disks and arrays.
 * CliQuery brings the device name table up to date and then hands over by subcommand; the handlers
 * walk that table or look a name up in it, so they depend on this order. Each device is read
 * afresh, turned into field texts by the shared formatters and printed through common row helpers.
 * In the lists, an entry that cannot be read is left out, while a single device or array that
 * cannot be found is an error.
 */
#include "server/cli/commands/cli_query.h"

#include <cstring>
#include <string>

#include "nvllink/nvllink.h"
#include "server/cli/commands/cli_disk_health.h"
#include "server/cli/commands/cli_query_fields.h"
#include "server/cli/core/cli_device_table.h"
#include "server/cli/core/cli_help.h"
#include "server/cli/core/cli_words.h"
#include "server/model/device_api.h"
#include "server/model/device_record.h"

namespace zb {

namespace {

// Used for the header and the rows alike, which keeps the columns aligned; a change of width here
// moves both.
constexpr const char* kArrayRow = "%-5s%13s%8s%14s%8s%8s%8s%16s\n";

// Lets any device through unless the listing is limited to one controller, in which case the
// device must belong to it.
bool Admitted(uint32_t id) {
  int index = 0;
  if (!ListsOneController(&index)) return true;
  return GetCliDeviceController(id) == index;
}

// A column of at least `width` characters that always ends with a blank, so that a long value never
// runs into the next column.
std::string Cell(const std::string& text, size_t width) {
  return text.size() < width ? text + std::string(width - text.size(), ' ') : text + " ";
}

void DiskRow(CliOutput* out, const char* name, const std::string& capacity, const std::string& free,
             const std::string& flag, const std::string& status, const std::string& model) {
  out->AppendF("%s\t%s%s%s%s%s\n", name, Cell(capacity, 14).c_str(), Cell(free, 13).c_str(), Cell(flag, 8).c_str(),
               Cell(status, 14).c_str(), model.c_str());
}

void DiskHeader(CliOutput* out) {
  DiskRow(out, "ID", "Capacity(GB)", "MaxFree(GB)", "Flag", "Status", "ModelNumber");
  out->Rule();
}

// Gives -1 in all cases, so that a handler can print its error and fail in one statement.
int32_t Refuse(CliOutput* out, const char* text) {
  out->Error(text);
  return -1;
}

void ArrayHeader(CliOutput* out) {
  out->AppendF(kArrayRow, "ID", "Capacity(GB)", "Type", "Status", "Block", "Sector", "Cache", "Name");
  out->Rule();
}

// The name column of an array row: "[parent]" for a member of another array, else the array's
// name. False when the parent cannot be read (the row is left out).
bool ArrayNameColumn(const NvlDeviceInfoV4& info, const ArrayFieldTexts& fields, std::string* column) {
  // An array inside another one, such as a RAID5 group of a RAID50, shows its parent's name in
  // brackets. The name is cut at 16 characters because the field may lack a terminator.
  const uint32_t parent = info.parent_id;
  if (!IsValidDeviceId(parent)) {
    *column = fields.name;
    return true;
  }
  NvlDeviceInfoV4 parentInfo;
  if (!ReadCliDeviceInfo(parent, &parentInfo)) return false;
  *column = "[" + std::string(parentInfo.array.name, strnlen(parentInfo.array.name, 16)) + "]";
  return true;
}

void ArrayRow(CliOutput* out, const char* name, const ArrayFieldTexts& f, const std::string& column) {
  out->AppendF(kArrayRow, name, f.capacity.c_str(), f.type.c_str(), f.status.c_str(), f.blockSize.c_str(),
               f.sectorSize.c_str(), f.cachePolicy.c_str(), column.c_str());
}

// Passing a null pointer to a %s conversion is undefined, so a device without a name prints as
// empty text.
const char* NameOrEmpty(const char* name) { return name != nullptr ? name : ""; }

}  // namespace

int32_t CliQuery(CliContext* c) {
  if (c->argc < 2) {
    GetCliHelp("query", c->output);
    return -1;
  }
  // Rebuilt unless the preparation of this very request just did it.
  if (!TakeFreshCliDeviceNames()) RefreshCliDeviceNames();
  const char* what = c->argv[1];
  if (std::strcmp(what, "controllers") == 0) return CliQueryControllers(c->output);
  // A name that names nothing answers an error line, so that a script tells it from an empty list.
  if (std::strcmp(what, "devices") == 0) {
    // Without a third word the whole list is printed, otherwise the details of the one named.
    // Arrays follow the same pattern below.
    if (c->argc < 3) return CliQueryDevices(c);
    return CliQueryDevice(c);
  }
  if (std::strcmp(what, "arrays") == 0) {
    if (c->argc < 3) return CliQueryArrays(c);
    return CliQueryArray(c);
  }
  if (std::strcmp(what, "enclosures") == 0) return CliQueryEnclosures(c);
  c->output->AppendF("ERROR: Unknown subcommand %s of query!\n", what);
  return -1;
}

int32_t CliQueryControllers(CliOutput* out) {
  const int count = DeviceApi::GetControllerCount(0);
  // No controller at all, or a failed count, gives -1 without a line of output.
  if (count < 1) return -1;
  out->WriteOver("");
  out->AppendF("%-27s\t%-10s\t%s\n", "ID", "Channel", "Name");
  const DriverRecord* row = ServedDriverRow();
  int only = 0;
  const bool one = ListsOneController(&only);
  for (int i = 0; i < count; ++i) {
    NvlControllerInfoV2 info;
    std::memset(&info, 0, sizeof info);
    // A controller that cannot be read is skipped, but the numbers of the others do not move,
    // since the ID column is the index plus one.
    if (DeviceApi::GetControllerInfoV2(0, i, &info) != 0) continue;
    if (one && i != only) continue;
    // Each controller by its own product name; the driver row's model only when it reports none.
    std::string name(info.product_name, strnlen(info.product_name, sizeof info.product_name));
    if (name.empty() && row != nullptr) name.assign(row->modelName, strnlen(row->modelName, sizeof row->modelName));
    out->AppendF("%-27d\t%-10d\t%s\n", i + 1, info.channel_count, name.c_str());
    out->Rule();
    // The longer record is requested only when the short one announces it; if that read fails, the
    // row stands without details.
    if (info.has_info_v3 != 0) {
      NvlControllerInfoV3 v3;
      std::memset(&v3, 0, sizeof v3);
      if (DeviceApi::GetControllerInfoV3(0, i, &v3) == 0) AppendControllerDetails(v3, out);
    }
  }
  return 0;
}

// Bits 0 to 8 of the valid mask each release one line, so a value the controller did not supply is
// left out rather than shown as zero.
void AppendControllerDetails(const NvlControllerInfoV3& info, CliOutput* out) {
  const uint32_t valid = info.valid_mask;
  auto label = [&](const char* text) { out->AppendF("%-27s\t", text); };
  if (valid & 0x1u) {
    label("IOP Model");
    out->AppendF("%s\n", std::string(info.iop_model, strnlen(info.iop_model, sizeof info.iop_model)).c_str());
  }
  if (valid & 0x2u) {
    label("SDRAM Size");
    // Bytes to megabytes: 268435456 >> 20 prints as 256M.
    out->AppendF("%dM\n", static_cast<int>(info.memory_size >> 20));
  }
  if (valid & 0x4u) {
    label("Battery Installed");
    out->AppendF("%s\n", info.battery_installed ? "Yes" : "No");
  }
  if (valid & 0x8u) {
    label("Battery Status");
    const int charge = info.battery_charge;
    // 255 is a special code rather than a percentage, so it is tested before the ranges. 1 to 99
    // print as a percentage, and what remains above 100 prints without a number.
    if (charge == 255) {
      out->Append("First Connected, Charging... \n");
    } else if (charge == 0) {
      out->Append("Charging... \n");
    } else if (charge == 100) {
      out->Append("Fully Charged\n");
    } else if (charge < 100) {
      out->AppendF("Charging %d%%\n", charge);
    } else {
      out->Append("Charging\n");
    }
  }
  if (valid & 0x10u) {
    label("Battery Voltage");
    out->AppendF("%d\n", static_cast<int>(info.battery_voltage));
  }
  if (valid & 0x20u) {
    label("Battery Backup Time");
    out->AppendF("%d\n", static_cast<int>(info.battery_backup_time));
  }
  if (valid & 0x40u) {
    label("Firmware Version");
    // The version bytes are stored lowest part first and printed in hexadecimal: bytes 1, 2, 3, 4
    // come out as v4.3.2.1.
    out->AppendF("v%x.%x.%x.%x\n", info.firmware_version[3], info.firmware_version[2], info.firmware_version[1],
                 info.firmware_version[0]);
  }
  if (valid & 0x80u) {
    label("Serial Number");
    out->AppendF("%s\n", std::string(info.serial, strnlen(info.serial, sizeof info.serial)).c_str());
  }
  if (valid & 0x100u) {
    label("Battary Temperature");
    switch (info.battery_temperature) {
      case 1: out->Append("Normal\n"); break;
      case 2: out->Append("High\n"); break;
      case 3: out->Append("Too High\n"); break;
      default: out->Append("Unknown\n"); break;
    }
  }
  // Not tied to a bit of the valid mask, so this line appears for each controller with details.
  out->AppendF("%-27s\t%s\n", "Battery MotherBoard Status", info.battery_module != 0 ? "Installed" : "Not installed");
  out->Rule();
}

int32_t CliQueryEnclosures(CliContext* c) {
  CliOutput* out = c->output;
  const int count = DeviceApi::GetEnclosureCount(0, 0);
  // Only a negative count is an error; with 0 enclosures the header is printed alone and the
  // result is 0.
  if (count < 0) {
    out->ErrorBlank("System NOT supported!");
    return -1;
  }
  out->AppendF("%-5s%-15s%-20s%s\n", "ID", "VendorID", "ProductID", "NumberOfPYH");
  out->Rule();
  for (int i = 0; i < count; ++i) {
    NvlEnclosureInfo info;
    std::memset(&info, 0, sizeof info);
    if (DeviceApi::GetEnclosureInfo(0, 0, i, &info) != 0) continue;
    // An offline enclosure gets a row with its number and no vendor or product, so that the
    // numbering stays visible.
    if (info.state == 1) {
      out->AppendF("%-5d%s\n", i + 1, "OFFLINE");
      continue;
    }
    const std::string vendor(info.vendor, strnlen(info.vendor, sizeof info.vendor));
    const std::string product(info.product_id, strnlen(info.product_id, sizeof info.product_id));
    out->AppendF("%-5d%-15s%-20s%d\n", i + 1, vendor.c_str(), product.c_str(), info.phy_count);
  }
  return 0;
}

int32_t CliQueryDevices(CliContext* c) {
  CliOutput* out = c->output;
  DiskHeader(out);
  for (const CliDeviceEntry& row : CliDeviceTable) {
    // The first id of 0 marks the end of the used rows; what follows is not looked at.
    if (row.deviceId == 0) break;
    if (!IsDiskName(row.name)) continue;
    NvlDeviceInfoV4 info;
    if (!ReadCliDeviceInfo(static_cast<uint32_t>(row.deviceId), &info)) continue;
    if (!Admitted(static_cast<uint32_t>(row.deviceId))) continue;
    DiskFieldTexts f;
    FormatDiskFields(info, &f);
    DiskRow(out, row.name, f.capacity, f.largestFree, f.membership, f.state, f.model);
  }
  out->Rule();
  return 0;
}

int32_t CliQueryDevice(CliContext* c) {
  CliOutput* out = c->output;
  // An array's name yields 0 here and is refused like an unknown one, so that this detail is
  // printed for disks only.
  const int32_t id = IsDiskName(c->argv[2]) ? FindCliDeviceId(c->argv[2]) : 0;
  NvlDeviceInfoV4 info;
  if (id == 0 || id == -1 || !ReadCliDeviceInfo(static_cast<uint32_t>(id), &info)) {
    return Refuse(out, "Invalid device id!");
  }
  DiskFieldTexts f;
  FormatDiskFields(info, &f);
  out->AppendF("%-20s%s\n", "Mode Number:", f.model.c_str());
  out->AppendF("%-20s%s\n", "Serial Number:", f.serial.c_str());
  out->AppendF("%-20s%s\n", "Firmware Version:", f.firmware.c_str());
  out->AppendF("%-16s%-20s", "Capacity(GB):  ", f.capacity.c_str());
  out->AppendF("%-16s%s\n", "TotalFree(GB):  ", f.totalFree.c_str());
  out->AppendF("%-16s%-20s", "Status:  ", f.membership.c_str());
  out->AppendF("%-16s%s\n", "Flag:  ", f.state.c_str());
  out->AppendF("%-16s%-20s", "Read Ahead:  ", f.readAhead.c_str());
  out->AppendF("%-16s%s\n", "Write Cache:  ", f.writeCache.c_str());
  out->AppendF("%-16s%-20s", "TCQ:  ", f.tcq.c_str());
  out->AppendF("%-16s%s\n", "NCQ:  ", f.ncq.c_str());
  out->Rule();
  // The health result becomes the result of the command: a disk whose S.M.A.R.T. data cannot be
  // had returns -1 even though its details were printed.
  return AppendDiskHealth(static_cast<uint32_t>(id), info.disk.flags, out);
}

int32_t CliQueryArrays(CliContext* c) {
  CliOutput* out = c->output;
  ArrayHeader(out);
  for (const CliDeviceEntry& row : CliDeviceTable) {
    if (row.deviceId == 0) break;
    // The table holds disks and arrays together; rows with a disk name and rows with the id -1 are
    // passed over.
    if (IsDiskName(row.name) || row.deviceId == -1) continue;
    NvlDeviceInfoV4 info;
    if (!ReadCliDeviceInfo(static_cast<uint32_t>(row.deviceId), &info)) continue;
    if (!Admitted(static_cast<uint32_t>(row.deviceId))) continue;
    ArrayFieldTexts f;
    FormatArrayFields(info, &f);
    std::string column;
    // A member array whose parent cannot be read is dropped from the list, since its name column
    // could not be filled.
    if (!ArrayNameColumn(info, f, &column)) continue;
    ArrayRow(out, row.name, f, column);
  }
  return 0;
}

int32_t CliQueryArray(CliContext* c) {
  CliOutput* out = c->output;
  const int32_t id = IsDiskName(c->argv[2]) ? 0 : FindCliDeviceId(c->argv[2]);
  NvlDeviceInfoV4 info;
  // The order of the tests matters: `info` is filled by ReadCliDeviceInfo, so its kind may be
  // examined only after that call has succeeded.
  if (id == 0 || id == -1 || !ReadCliDeviceInfo(static_cast<uint32_t>(id), &info) || info.kind != 1) {
    return Refuse(out, "Invalid array id!");
  }
  ArrayFieldTexts f;
  FormatArrayFields(info, &f);
  out->AppendF("%-16s%-20s", "ID:", c->argv[2]);
  out->AppendF("%-16s%-20s\n", "Name:", f.name.c_str());
  out->AppendF("%-16s%-20s", "Type:", f.type.c_str());
  out->AppendF("%-16s%-20s\n", "Status:", f.status.c_str());
  out->AppendF("%-16s%-20s", "Capacity(GB):", f.capacity.c_str());
  out->AppendF("%-16s%-20s\n", "BlockSize:", f.blockSize.c_str());
  out->AppendF("%-16s%-20s", "SectorSize:", f.sectorSize.c_str());
  out->AppendF("%-16s%-20s\n", "CachePolicy:", f.cachePolicy.c_str());
  out->AppendF("%-16s%-20s\n", "Progress:", f.progress.c_str());
  // Members that are arrays themselves are listed with array columns, plain disks with disk
  // columns.
  if (HasSubArrayMembers(static_cast<uint32_t>(id))) {
    ArrayHeader(out);
    // The bound of 64 keeps the index within the member list even if the reported count is larger.
    for (int m = 0; m < info.array.member_count && m < 64; ++m) {
      const uint32_t member = info.array.members[m];
      NvlDeviceInfoV4 memberInfo;
      if (!ReadCliDeviceInfo(member, &memberInfo)) continue;
      ArrayFieldTexts mf;
      FormatArrayFields(memberInfo, &mf);
      std::string column;
      if (!ArrayNameColumn(memberInfo, mf, &column)) continue;
      ArrayRow(out, NameOrEmpty(GetCliDeviceName(static_cast<int32_t>(member))), mf, column);
    }
  } else {
    DiskHeader(out);
    for (int m = 0; m < info.array.member_count && m < 64; ++m) {
      const uint32_t member = info.array.members[m];
      // A place without a valid id is a missing disk. It is reported by its position, counted from
      // 1, instead of being skipped.
      if (!IsValidDeviceId(member)) {
        out->AppendF("OFFLINE DISK %d\n", m + 1);
        continue;
      }
      NvlDeviceInfoV4 memberInfo;
      if (!ReadCliDeviceInfo(member, &memberInfo)) continue;
      DiskFieldTexts df;
      FormatDiskFields(memberInfo, &df);
      // Bit m belongs to member m: a mask of 4 marks the third disk. The 64-bit one is needed
      // because m can reach 63, too far for shifting a plain int.
      if (info.array.critical_members & (uint64_t{1} << m)) df.membership = "CRITICAL";
      DiskRow(out, NameOrEmpty(GetCliDeviceName(static_cast<int32_t>(member))), df.capacity, df.largestFree, df.state,
              df.membership, df.model);
    }
  }
  out->Rule();
  return 0;
}

}  // namespace zb
