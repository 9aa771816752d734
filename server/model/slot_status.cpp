/*
 * Maps disk flags and array states to a slot status word and passes it to the enclosure runner.
 * Refresh reads a device record, walks an array down to its member disks, and for each disk reads
 * the records of the arrays it belongs to before mapping. The full refresh and the installed hooks
 * go through the same path, while GetSlotStatus shares the DiskStatus step and returns the word
 * instead of sending it.
 */
#include "server/model/slot_status.h"

#include <cstring>

#include "server/core/runtime/enclosure_runner.h"
#include "server/core/runtime/server_state.h"
#include "server/model/device_api.h"
#include "server/model/device_record.h"

namespace zb {

namespace {

constexpr int kMaxPhysicalDevices = 256;
constexpr int kArrayIdsPerDisk = 8;
// Member arrays nest one level in practice (RAID 1/0, RAID 5/0); a deeper walk stops here, so a
// record that names itself as its own member cannot recurse without end.
constexpr int kMaxArrayDepth = 4;

// One table row: when a bit of `from` is set, `to` is ORed into the word, so several rows may lead
// to the same slot bit.
struct BitMap {
  uint32_t from;
  uint32_t to;
};

constexpr BitMap kDiskBits[] = {
    {DiskFlag::Disabled, SlotBit::DiskDisabled},
    {DiskFlag::Uninitialized, SlotBit::Uninitialized},
    {DiskFlag::Spare, SlotBit::Spare},
};

constexpr BitMap kArrayBits[] = {
    {ArrayStateBit::Disabled, SlotBit::ArrayDisabled},
    {ArrayStateBit::NeedsRebuild, SlotBit::NeedsWork},
    {ArrayStateBit::Running, SlotBit::Task},
    {ArrayStateBit::Critical, SlotBit::Critical},
    {0x80, SlotBit::Critical},  // 0x80 has no name among the state bits: the bays show it as critical, as always
    {ArrayStateBit::Verifying, SlotBit::Verifying},
    {ArrayStateBit::ForegroundInit, SlotBit::Task},
    {ArrayStateBit::Transforming, SlotBit::Task},
    {ArrayStateBit::NeedsMigrating, SlotBit::NeedsWork},
    {ArrayStateBit::NeedsInit, SlotBit::NeedsWork},
};

bool Ready() { return ServerState.sepReady.load() == 1; }

// The record is zeroed first, so fields the call does not fill read as 0.
bool ReadInfo(uint32_t id, NvlDeviceInfoV4& info) {
  std::memset(&info, 0, sizeof info);
  return DeviceApi::GetDeviceInfoV4(0, id, &info) == 0;
}

// The status word of a disk whose record is `info`, extra bits included.
uint32_t DiskStatus(const NvlDeviceInfoV4& info, uint32_t extra) {
  const uint32_t flags = devinfo::DiskFlags(info);
  uint32_t states = 0;
  // A disabled disk skips the array reads because the mapping ignores array states for it anyway.
  // An array that cannot be read adds no bits.
  if ((flags & DiskFlag::Disabled) == 0) {
    for (int i = 0; i < kArrayIdsPerDisk; ++i) {
      const uint32_t arrayId = devinfo::DiskArrayId(info, i);
      NvlDeviceInfoV4 array;
      if (IsValidDeviceId(arrayId) && ReadInfo(arrayId, array)) states |= array.array.state;
    }
  }
  // The extra bits are ORed in after the mapping, so they do not displace the Ok bit: no flags, no
  // states and extra 0x40 give 0x41.
  return MapDeviceStateToSlotStatus(flags, states) | extra;
}

void Refresh(uint32_t id, uint32_t extra, int depth) {
  NvlDeviceInfoV4 info;
  if (!Ready() || !IsValidDeviceId(id) || !ReadInfo(id, info)) return;
  if (devinfo::Kind(info) == NVL_KIND_ARRAY) {
    // The first device has depth 0, so arrays at depths 0 to 3 are walked and one at depth 4 is
    // dropped; a disk at depth 4 is still sent.
    if (depth >= kMaxArrayDepth) return;
    const int members = info.array.member_count < 64 ? info.array.member_count : 64;
    // Members get 0 instead of `extra`, so extra bits given with an array id have no effect.
    for (int i = 0; i < members; ++i) Refresh(info.array.members[i], 0, depth + 1);
    return;
  }
  const uint32_t status = DiskStatus(info, extra);
  SendSlotStatus(devinfo::ControllerIndex(info), devinfo::Channel(info), status);
}

class SlotStatusWork : public SlotStatusHooks {
 public:
  // The zb:: prefix is needed in these overrides: without it the name would find the member itself
  // and recurse without end.
  void RefreshSlotStatus(uint32_t id, uint32_t extra) override { zb::RefreshSlotStatus(id, extra); }
  void RefreshAllSlotStatus() override { zb::RefreshAllSlotStatus(); }
  void SendSlotStatus(int controller, int slot, uint32_t status) override { zb::SendSlotStatus(controller, slot, status); }
};

}  // namespace

// With no disk flags and an array that is both running and verifying, the result is 0x4 | 0x20 =
// 0x24. Ok stands alone and is returned only when no other bit was set.
uint32_t MapDeviceStateToSlotStatus(uint32_t diskFlags, uint32_t arrayStates) {
  uint32_t status = 0;
  for (const BitMap& m : kDiskBits)
    if (diskFlags & m.from) status |= m.to;
  if ((diskFlags & DiskFlag::Disabled) == 0) {
    for (const BitMap& m : kArrayBits)
      if (arrayStates & m.from) status |= m.to;
  }
  return status != 0 ? status : SlotBit::Ok;
}

void SendSlotStatus(int controller, int slot, uint32_t status) {
  if (!Ready()) return;
  SendEnclosureSlotStatus(controller, slot, static_cast<int>(status));
}

void RefreshSlotStatus(uint32_t deviceId, uint32_t extraBits) { Refresh(deviceId, extraBits, 0); }

void RefreshAllSlotStatus() {
  if (!Ready()) return;
  if (DeviceApi::GetEnclosureCount(0, 0) >= 0) {
    uint32_t ids[kMaxPhysicalDevices];
    const int count = DeviceApi::GetPhysicalDevices(0, ids, kMaxPhysicalDevices);
    // The second bound keeps the loop inside ids even if the returned count is larger than the
    // buffer; a negative count sends nothing.
    for (int i = 0; i < count && i < kMaxPhysicalDevices; ++i)
      if (IsValidDeviceId(ids[i])) RefreshSlotStatus(ids[i], 0);
    return;
  }
  const int controllers = DeviceApi::GetControllerCount(0);
  for (int c = 0; c < controllers; ++c) {
    NvlControllerInfoV2 controller;
    std::memset(&controller, 0, sizeof controller);
    if (DeviceApi::GetControllerInfoV2(0, c, &controller) != 0 || controller.channel_count == 0) continue;
    for (int ch = 0; ch < controller.channel_count; ++ch) {
      NvlChannelInfo channel;
      std::memset(&channel, 0, sizeof channel);
      if (DeviceApi::GetChannelInfo(0, c, ch, &channel) != 0) continue;
      // The word 0 never comes out of the mapping, which gives at least Ok. The channel is read
      // again after it is sent, so a device that has appeared since then is still refreshed below.
      if (!IsValidDeviceId(channel.master_id) && !IsValidDeviceId(channel.slave_id)) {
        SendSlotStatus(c, ch, 0);
        std::memset(&channel, 0, sizeof channel);
        if (DeviceApi::GetChannelInfo(0, c, ch, &channel) != 0) continue;
      }
      if (IsValidDeviceId(channel.master_id)) RefreshSlotStatus(channel.master_id, 0);
      if (IsValidDeviceId(channel.slave_id)) RefreshSlotStatus(channel.slave_id, 0);
    }
  }
}

int GetSlotStatus(uint32_t deviceId, uint32_t extraBits) {
  if (!Ready() || !IsValidDeviceId(deviceId)) return -2;
  NvlDeviceInfoV4 info;
  if (!ReadInfo(deviceId, info)) return -1;
  return static_cast<int>(DiskStatus(info, extraBits));
}

void InstallSlotStatusHooks() {
  // Created at the first call and never deleted, so the pointer handed to DeviceApi stays valid
  // until the process ends; a repeated call installs the same object.
  static SlotStatusWork* work = new SlotStatusWork;
  DeviceApi::SetSlotStatusHooks(work);
}

}  // namespace zb
