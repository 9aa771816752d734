// PhysicalDisk: one disk of the model, with its display texts, status words, unplug predicate,
// S.M.A.R.T. commands and the progress samples of its surface check.
//
// Created by the root (RaidSystem) or, as an offline placeholder (id 0), by an array; see
// storage_device.h for ownership. Threads: under the root's rules; the S.M.A.R.T. commands only
// call the device library.
#pragma once

#include <cstdint>
#include <string>

#include "server/model/progress_samples.h"
#include "server/model/storage_device.h"

namespace zb {

// Condition-mask bits of a disk (GetStatusText).
namespace DiskCondition {
inline constexpr uint32_t Legacy = 0x1, Uninitialized = 0x2, FlagCondition = 0x4, Disabled = 0x8, Spare = 0x20,
                          Critical = 0x40, BadSector = 0x2000;
}

class PhysicalDisk : public StorageDevice {
 public:
  // Builds the disk and refreshes it; with the root's disk-cache reset flag set, the disk sample
  // cache is emptied first; then loads the disk's samples. Id 0 builds an offline placeholder.
  PhysicalDisk(RaidSystem* root, uint32_t id);
  // Does not save samples: the root saves the samples of all its disks once before it destroys them.
  ~PhysicalDisk() override;

  int Refresh() override;
  bool CanUnplug() override;
  void Accept(DeviceVisitor* visitor) override;
  void GetStatusText(std::string& text, uint32_t& mask, bool showCriticalMark) override;

  // -2 the IDENTIFY read failed; -1 S.M.A.R.T. not supported (or the model text contains
  // "WD My Book"); 0 supported but disabled; 1 enabled.
  int GetSmartState();
  // True when the command completed.
  bool EnableSmart();
  bool DisableSmart();
  // 0 good, 1 threshold exceeded, other: the pass-through error.
  int GetSmartStatus();
  // 0, or the pass-through error; the 512-byte buffer is written only on success.
  int ReadSmartData(unsigned char* buffer512);
  int ReadSmartThresholds(unsigned char* buffer512);
  int ReadIdentify(unsigned char* buffer512);

  // The name of the array the disk belongs to (parent id of the record), from the root's model
  // when it holds that array, else from the driver; empty when none or unreadable.
  void GetParentArrayName(std::string& out);
  // Progress of the running surface check in 1/20000, -1 when none runs.
  int GetCheckProgress();
  void SampleProgress();
  // Remaining seconds of the surface check, -1 when no estimate exists.
  int GetRemainingSeconds();
  void ResetProgressSamples();
  void LoadProgressSamples();
  // Stores the ring in the disk cache (or removes the record when the ring is empty). Placeholders
  // and disks that were never refreshed save nothing.
  void SaveProgressSamples();

  std::string deviceTypeText;
  std::string modelText;
  std::string totalFreeText;
  std::string largestFreeText;
  std::string transferModeText;
  std::string locationText;
  std::string firmwareText;
  std::string serialText;
  std::string sasAddressText;
  ProgressRing ring;
  bool is4kSector = false;

 private:
  int SmartCommand(uint8_t features, bool readsData, unsigned char* out512);
};

}  // namespace zb
