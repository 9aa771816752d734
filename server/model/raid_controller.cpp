/*
 * Turns driver answers into controller and channel objects, and searches a controller's flash for
 * an option-ROM version text. Building a controller builds its channels, and a channel resolves
 * the device ids it reads through the root's disk lookup, so the root must hold its disks before
 * it builds controllers. A failed read leaves the valid flag false, and the creator checks that
 * flag before it keeps the object.
 */
#include "server/model/raid_controller.h"

#include <cstring>
#include <vector>

#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_system.h"

namespace zb {

RaidChannel::RaidChannel(RaidSystem* owner, int controller, int channel)
    : root(owner), controllerIndex(controller), channelIndex(channel) {
  uint32_t ids[kMaxDisks] = {};
  int idCount = 0;
  NvlChannelInfoV2 v2;
  std::memset(&v2, 0, sizeof v2);
  if (DeviceApi::GetChannelInfoV2(0, controller, channel, &v2) == 0) {
    // All 15 slots are copied whatever they hold; the id check below drops the invalid ones, so a
    // gap neither shifts nor ends the list.
    for (int i = 0; i < kMaxDisks; ++i) ids[i] = v2.device_ids[i];
    idCount = kMaxDisks;
  } else {
    NvlChannelInfo v1;
    std::memset(&v1, 0, sizeof v1);
    if (DeviceApi::GetChannelInfo(0, controller, channel, &v1) != 0) return;
    ids[0] = v1.master_id;
    ids[1] = v1.slave_id;
    idCount = 2;
  }
  valid = true;
  for (int i = 0; i < idCount; ++i) {
    // Without a root no id can be resolved: the channel stays valid but lists no disks.
    if (!IsValidDeviceId(ids[i]) || root == nullptr) continue;
    PhysicalDisk* disk = root->FindDisk(ids[i]);
    if (disk != nullptr && deviceCount < kMaxDisks) disks[deviceCount++] = disk;
  }
}

RaidController::RaidController(RaidSystem* owner, int controller) : root(owner), controllerIndex(controller) {
  std::memset(&info, 0, sizeof info);
  if (DeviceApi::GetControllerInfoV2(0, controller, &info) != 0) return;
  valid = true;
  productName = ctrlinfo::ProductName(info);
  vendorName = ctrlinfo::VendorName(info);
  int channels_reported = ctrlinfo::ChannelCount(info);
  if (channels_reported > kMaxChannels) channels_reported = kMaxChannels;
  for (int c = 0; c < channels_reported; ++c) {
    RaidChannel* channel = new RaidChannel(root, controller, c);
    // Kept channels are packed, so a list position is not a channel number: if channel 0 fails and
    // channel 1 answers, channels[0] has channelIndex 1.
    if (channel->valid) {
      channels[channelCount++] = channel;
    } else {
      delete channel;
    }
  }
}

RaidController::~RaidController() {
  for (int i = 0; i < channelCount; ++i) delete channels[i];
}

bool RaidController::GetBiosVersion(std::string& text, bool& efiOut) {
  if (!valid || biosVersionCache == "X") return false;
  if (!biosVersionCache.empty()) {
    text = biosVersionCache;
    efiOut = efi;
    return true;
  }
  biosVersionCache = "X";  // a search without result is not repeated
  static const int kImageOffsets[] = {0, 0x10000, 0x70000, 0x20000, 0x100000};
  int image = -1;
  // The first offset that starts with 55 AA wins, in the listed order; a failed read only moves on
  // to the next offset.
  for (int offset : kImageOffsets) {
    unsigned char head[16] = {};
    if (DeviceApi::FlashReadBuf(0, controllerIndex, offset, head, sizeof head) == 0 && head[0] == 0x55 &&
        head[1] == 0xAA) {
      image = offset;
      break;
    }
  }
  if (image < 0) return false;

  unsigned char block[512];
  if (DeviceApi::FlashReadBuf(0, controllerIndex, image, block, sizeof block) != 0) return false;
  // Byte 2 of an option ROM is its length in 512-byte blocks: 0x40 means 64 blocks, or 32 KB. With
  // 0 or 1 only the block already read is searched.
  const int blocks = block[2];
  uint32_t signature = 0;
  std::memcpy(&signature, block + 4, sizeof signature);
  efi = signature == 0x00000EF1u;
  efiOut = efi;

  // The image (at most 255 blocks) is read block by block into one buffer and searched as a whole,
  // so a text split across two blocks is found.
  std::vector<unsigned char> image_bytes(block, block + sizeof block);
  for (int b = 1; b < blocks; ++b) {
    if (DeviceApi::FlashReadBuf(0, controllerIndex, image + 512 * b, block, sizeof block) != 0) return false;
    image_bytes.insert(image_bytes.end(), block, block + sizeof block);
  }
  constexpr size_t kMaxVersion = 16;
  // Looks for "v1." or "v2." and takes the digits and dots that follow: "v2.10.3 x" gives
  // "v2.10.3". The text is cut at 16 characters.
  for (size_t i = 0; i + 2 < image_bytes.size(); ++i) {
    if (image_bytes[i] != 'v' || (image_bytes[i + 1] != '1' && image_bytes[i + 1] != '2') || image_bytes[i + 2] != '.') {
      continue;
    }
    char version[kMaxVersion + 1] = {'v'};
    size_t length = 1;
    for (size_t j = i + 1; j < image_bytes.size() && length < kMaxVersion; ++j) {
      const unsigned char c = image_bytes[j];
      if (!((c >= '0' && c <= '9') || c == '.')) break;
      version[length++] = static_cast<char>(c);
    }
    biosVersionCache.assign(version, length);
    text = biosVersionCache;
    return true;
  }
  return false;
}

}  // namespace zb
