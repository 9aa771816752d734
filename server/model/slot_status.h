// Enclosure slot status: keeps the enclosure's per-slot lights in step with the disks. For a
// physical disk it derives a status word from the disk's own flags and from the states of the
// arrays it belongs to, and hands it, with the disk's controller and channel bytes, to the enclosure
// script library (nvl_bayctl_set_status), whose ".apply" script drives the enclosure processor.
//
// Nothing is sent while the enclosure library is not ready (ServerState.sepReady is 0). The status
// goes to the library through the enclosure runner (core/runtime/enclosure_runner.h), which sends
// it from its own thread without making the caller wait for the script.
//
// Threads: page handlers, the device-library wrappers (through SlotStatusHooks), the monitor thread
// and the start-up thread call these; any thread may. Failures of device reads only leave the slot
// alone; nothing here reports an error.
#pragma once

#include <cstdint>

namespace zb {

// Slot-status bits.
namespace SlotBit {
inline constexpr uint32_t Ok = 0x1;
inline constexpr uint32_t DiskDisabled = 0x2;
inline constexpr uint32_t Task = 0x4;          // rebuild, initialisation, expansion or migration runs
inline constexpr uint32_t ArrayDisabled = 0x8;
inline constexpr uint32_t Critical = 0x10;
inline constexpr uint32_t Verifying = 0x20;
inline constexpr uint32_t Failed = 0x40;       // driver events of a failed disk or S.M.A.R.T. check
inline constexpr uint32_t Uninitialized = 0x80;
inline constexpr uint32_t Spare = 0x100;
inline constexpr uint32_t NeedsWork = 0x200;   // needs rebuild, migration or initialisation
inline constexpr uint32_t Plugged = 0x1000000;
inline constexpr uint32_t Removed = 0x2000000;
}  // namespace SlotBit

// The status word of a disk: its own flags (disabled 0x2, uninitialised 0x80, spare 0x100) and,
// only when the disk is not disabled, the OR of the states of its arrays (disabled 0x8, needs
// rebuild/migration/initialisation 0x200, task running 0x4, critical 0x10, verifying 0x20);
// 0x1 when no bit results. Pure.
uint32_t MapDeviceStateToSlotStatus(uint32_t diskFlags, uint32_t arrayStates);

// Hands (controller, slot, status) to nvl_bayctl_set_status through the enclosure runner; nothing
// when the library is not ready. The library's answer is not used.
void SendSlotStatus(int controller, int slot, uint32_t status);

// Recomputes and sends the status of one disk (with `extraBits` ORed in), or of every member of an
// array (member arrays in turn, at most a few levels deep). Nothing when the library is not ready,
// the id is 0 or 0xFFFFFFFF, or the device cannot be read. The disk's controller and channel bytes
// (44 and 45 of its record) name the slot.
void RefreshSlotStatus(uint32_t deviceId, uint32_t extraBits);

// Refreshes every disk: with enclosure support (an enclosure count of controller 0 of 0 or more)
// every disk the driver lists; otherwise channel by channel, where a channel without any device
// gets the word 0 before its devices (none) are refreshed.
void RefreshAllSlotStatus();

// The word a refresh of disk `deviceId` would send (extra bits ORed in), without sending it:
// -2 when the library is not ready or the id is 0 or 0xFFFFFFFF, -1 when the device cannot be read.
int GetSlotStatus(uint32_t deviceId, uint32_t extraBits);

// Installs the slot-status work of the device-library wrappers (DeviceApi::SetSlotStatusHooks).
// Called once at start-up, before other threads call the wrappers.
void InstallSlotStatusHooks();

}  // namespace zb
