// The ATA commands the server sends to a SATA disk through the device library's IDE pass-through:
// the S.M.A.R.T. command (0xB0, its key 0x4F/0xC2 in LBA mid/high) with its features, and IDENTIFY.
// The disk objects of the model and the health module build their requests here, so both send
// the same bytes.
//
// Pure functions over values; any thread. Sending the request is the caller's business
// (DeviceApi::IdePassThrough).
#pragma once

#include <cstddef>
#include <cstdint>

#include "nvlio/nvlio.h"

namespace zb {

// The fields the builders write and the answer fields they read, at their places in the record
// (nvlio.h checks the size and the other places).
static_assert(sizeof(NvlIdePassthroughRequest) == 544);
static_assert(offsetof(NvlIdePassthroughRequest, device_id) == 0);
static_assert(offsetof(NvlIdePassthroughRequest, features) == 4);
static_assert(offsetof(NvlIdePassthroughRequest, sector_count) == 5);
static_assert(offsetof(NvlIdePassthroughRequest, lba_low) == 6);
static_assert(offsetof(NvlIdePassthroughRequest, lba_mid) == 7);
static_assert(offsetof(NvlIdePassthroughRequest, lba_high) == 8);
static_assert(offsetof(NvlIdePassthroughRequest, device) == 9);
static_assert(offsetof(NvlIdePassthroughRequest, command) == 10);
static_assert(offsetof(NvlIdePassthroughRequest, read_data11) == 11);
static_assert(offsetof(NvlIdePassthroughRequest, read_data12) == 12);
static_assert(offsetof(NvlIdePassthroughRequest, out_lba_mid) == 23);
static_assert(offsetof(NvlIdePassthroughRequest, out_lba_high) == 24);
static_assert(offsetof(NvlIdePassthroughRequest, data) == 32);

namespace AtaCommand {
inline constexpr uint8_t Smart = 0xB0, IdentifyDevice = 0xEC, IdentifyPacketDevice = 0xA1;
}
// The features (sub-commands) of the S.M.A.R.T. command.
namespace SmartFeature {
inline constexpr uint8_t ReadData = 0xD0, ReadThresholds = 0xD1, Enable = 0xD8, Disable = 0xD9, ReturnStatus = 0xDA;
}

// A S.M.A.R.T. request for the disk `deviceId` with `features`. A request that reads a block
// (`readsData`: read data, read thresholds) starts with every byte 0xFF and asks for the data;
// any other starts with every byte 0.
NvlIdePassthroughRequest AtaSmartRequest(uint32_t deviceId, uint8_t features, bool readsData);

// An IDENTIFY request (`command`: AtaCommand::IdentifyDevice or IdentifyPacketDevice) for one
// 512-byte block, every other byte 0.
NvlIdePassthroughRequest AtaIdentifyRequest(uint32_t deviceId, uint8_t command);

// The answer of a RETURN STATUS request: true when the disk gave the key back in LBA mid/high
// (no threshold exceeded), false when it did not.
bool AtaSmartStatusGood(const NvlIdePassthroughRequest& answered);

// The S.M.A.R.T. state that 512 bytes of IDENTIFY data tell: -1 not supported (word 82 bit 0, word
// 83 bits 15..14 = 01), 0 supported and disabled, 1 enabled (word 85 bit 0, word 87 bits 15..14 = 01).
int SmartStateOfIdentify(const uint8_t* identify512);

}  // namespace zb
