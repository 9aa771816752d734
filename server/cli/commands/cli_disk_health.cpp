/*
 * Writes the health part of a disk's detail, by one of two paths that AppendDiskHealth picks from
 * the SAS flag. The ATA path asks the storage model for state, status and IDENTIFY data and stops
 * at the first answer that rules out attributes. The SCSI path takes its values from the installed
 * services, whose log scan has to run before the other questions. Both share the Services table.
 */
#include "server/cli/commands/cli_disk_health.h"

#include <cstdio>

#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

// The pointers are null until SetCliDiskHealthServices runs, so each call is preceded by a null
// test.
CliDiskHealthServices Services;

int AppendAtaHealth(uint32_t id, CliOutput* out) {
  PhysicalDisk* disk = RaidSystem::GetInstance()->FindDisk(id);
  // A disk the model does not know gets -2 and so takes the failure branch below. That branch
  // returns before `disk` is used again.
  const int state = disk != nullptr ? disk->GetSmartState() : -2;
  // Disabled and not supported count as valid answers and return 0; the later refusals return -1.
  if (state == 0) {
    out->Append("S.M.A.R.T Disabled\n");
    return 0;
  }
  if (state == -1) {
    out->Append("S.M.A.R.T Not Supported\n");
    return 0;
  }
  if (state < 0) {
    out->Append("S.M.A.R.T Failed\n");
    return -1;
  }
  out->AppendF("\t\t\t\t%s", "S.M.A.R.T Attributes\n");
  out->Append("Status: ");
  const int status = disk->GetSmartStatus();
  if (status == 1) {
    out->Append("S.M.A.R.T Failed.\n");
    return -1;
  }
  if (status != 0) {
    out->Append("S.M.A.R.T Unkonwn.\n");
    return -1;
  }
  out->Append("S.M.A.R.T OK.\n");
  out->Append("ID  Name                           Threshold  Value      Worst      Status\n");
  out->Rule();
  unsigned char identify[512];
  if (disk->ReadIdentify(identify) != 0) {
    out->Append("S.M.A.R.T is not supported on this disk.\n");
    return -1;
  }
  // IDENTIFY words are stored low byte first: word 82 is made of bytes 164 and 165. Bit 0 of word
  // 82 says that S.M.A.R.T. is supported, bit 0 of word 85 that it is enabled.
  auto word = [&](int n) { return static_cast<unsigned>(identify[2 * n] | (identify[2 * n + 1] << 8)); };
  if ((word(82) & 1) == 0) {
    out->Append("S.M.A.R.T is not supported on this disk.\n");
    return -1;
  }
  if ((word(85) & 1) == 0) {
    out->Append("S.M.A.R.T disabled on this disk.\n");
    return -1;
  }
  if (Services.formatSmartAttributes != nullptr) {
    std::string text;
    Services.formatSmartAttributes(id, &text);
    out->Append(text);
  }
  out->Rule();
  return 0;
}

int AppendScsiHealth(uint32_t id, CliOutput* out) {
  out->AppendF("\t\t\t\t%s", "S.M.A.R.T Attributes\n");
  out->Rule();
  if (Services.scanScsiLogPages != nullptr) Services.scanScsiLogPages(id);
  const int ie = Services.getScsiIeStatus != nullptr ? Services.getScsiIeStatus(id) : 0;
  out->Append(ie != 0 ? "S.M.A.R.T Status Failed.\t\t" : "S.M.A.R.T Status OK.\t\t");
  int temperature = 0;
  if (Services.getScsiTemperature == nullptr || Services.getScsiTemperature(id, &temperature) != 0) {
    out->Append("Device Temperature: --\n");
  } else {
    out->AppendF("Device Temperature: %d (Celsius)\n", temperature);
  }
  out->Rule();
  const int reporting = Services.getScsiIeReportingState != nullptr ? Services.getScsiIeReportingState(id) : -1;
  out->AppendF("%-50s\t%s\n", "Exception Control and Warning:", reporting == 1 ? "Enabled." : "Disabled.");
  if (Services.getScsiLogEntries != nullptr) {
    for (int page = 0; page < 3; ++page) {
      CliScsiLogEntry entries[25] = {};
      const int n = Services.getScsiLogEntries(id, page, entries, 25);
      // Bounded by the array as well as by the returned count; a count of 0 or less prints no
      // line.
      for (int i = 0; i < n && i < 25; ++i) {
        const char* name = Services.getScsiLogParameterName != nullptr
                               ? Services.getScsiLogParameterName(entries[i].key) : nullptr;
        char unnamed[32];
        if (name == nullptr) {
          // The number shows page and parameter code together: page 2, code 5 is printed as
          // 0x0205.
          std::snprintf(unnamed, sizeof unnamed, "Parameter 0x%04X", entries[i].key & 0xFFFFu);
          name = unnamed;
        }
        out->AppendF("%-50s\t%u\n", name, static_cast<unsigned>(entries[i].value & 0xFFFFFFFFu));
      }
    }
  }
  out->Rule();
  return 0;
}

}  // namespace

void SetCliDiskHealthServices(const CliDiskHealthServices& services) { Services = services; }

int AppendDiskHealth(uint32_t disk, uint32_t diskFlags, CliOutput* output) {
  if ((diskFlags & DiskFlag::Sas) == 0) return AppendAtaHealth(disk, output);
  return AppendScsiHealth(disk, output);
}

}  // namespace zb
