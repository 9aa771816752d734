// RaidController and RaidChannel: a controller of the model with its channels, and the disks seen
// on each channel.
//
// Owned by the root (RaidSystem); a controller owns its channels; a channel lists disks that the
// root owns. Threads: under the root's rules.
#pragma once

#include <string>

#include "nvlio/nvlio.h"

namespace zb {

class RaidSystem;
class PhysicalDisk;

class RaidChannel {
 public:
  static constexpr int kMaxDisks = 15;
  // Reads the channel's device ids (15 from the second form, else 2 from the first); invalid when
  // both reads fail. Each valid id that the root resolves to a disk is listed, in order.
  RaidChannel(RaidSystem* root, int controllerIndex, int channelIndex);
  RaidChannel(const RaidChannel&) = delete;
  RaidChannel& operator=(const RaidChannel&) = delete;

  RaidSystem* root;
  int controllerIndex;
  int channelIndex;
  int deviceCount = 0;
  bool valid = false;
  PhysicalDisk* disks[kMaxDisks] = {};  // not owned
};

class RaidController {
 public:
  static constexpr int kMaxChannels = 64;
  // Invalid until the controller information can be read; then the product and vendor texts are
  // taken and a channel is built for each of the reported channels (at most 64; invalid ones are
  // dropped).
  RaidController(RaidSystem* root, int controllerIndex);
  ~RaidController();  // deletes the channels
  RaidController(const RaidController&) = delete;
  RaidController& operator=(const RaidController&) = delete;

  // The option-ROM version text found in the controller's flash and whether the ROM is an EFI ROM.
  // Probed once per object: a controller without an option ROM answers false and never reads the
  // flash again. False with text untouched on an invalid controller or a failed read.
  bool GetBiosVersion(std::string& text, bool& efi);

  std::string biosVersionCache;  // empty: not probed yet; "X": probed and none found
  bool efi = false;
  RaidSystem* root;
  int controllerIndex;
  int channelCount = 0;
  bool valid = false;
  RaidChannel* channels[kMaxChannels] = {};  // owned
  NvlControllerInfoV2 info;
  std::string productName;
  std::string vendorName;
};

}  // namespace zb
