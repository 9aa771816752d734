/* Control of the simulated machine behind the device library: what tests (in-process) and the
 * nvlsim program use to step time and inject faults. Not a part of the device library's contract;
 * the server never calls these.
 *
 * All functions are C, thread-safe, act on the machine of the current state folder
 * (NVLIO_STATE_DIR) and return 0 on success or -1 with a reason in nvlsim_last_error(). Disks are
 * named by their device id. */
#ifndef NVLSIM_H
#define NVLSIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The reason of the calling thread's last failure ("" after a success). */
const char* nvlsim_last_error(void);

/* Moves the simulated clock forward by ms milliseconds; background work advances and ends with its
 * driver events. With NVLIO_CLOCK=manual (or "clock": "manual" in the scenario) this is the only way
 * time passes. */
int nvlsim_advance_clock(uint64_t ms);
/* Simulated time in ms into *ms. */
int nvlsim_clock(uint64_t* ms);

/* Faults of one disk: it fails (stays visible, disabled), is pulled out, or is put back in (a failed
 * disk comes back as a fresh disk without array data). Arrays turn critical or disabled; with the
 * controller parameter "Auto Rebuild" on, a spare takes over and a rebuild starts. */
int nvlsim_fail_disk(uint32_t disk);
int nvlsim_pull_disk(uint32_t disk);
int nvlsim_insert_disk(uint32_t disk);
/* Marks a disk or an array as used by the host (removal questions refuse it) or not. */
int nvlsim_set_in_use(uint32_t id, int in_use);

/* The driver instance (index in scenario order; -1: every instance) disappears or comes back. */
int nvlsim_lose_driver(int instance);
int nvlsim_restore_driver(int instance);

/* The next `count` calls of the library function `name` (e.g. "nvl_get_device_info_v4",
 * "nvlport_ioctl") fail; count 0 clears. Unknown names are refused. */
int nvlsim_fail_call(const char* name, int count);

/* Queues a driver event of `type` (1 to 255) for `device` with up to 32 data bytes (from byte 12 of
 * the event record) at the driver instance that owns the device (instance 0 when the id names no
 * disk or array), as the driver would report it. */
int nvlsim_push_event(uint8_t type, uint32_t device, const uint8_t* data, size_t length);

/* Throws the state away and builds the machine afresh from the scenario (NVLIO_SCENARIO). */
int nvlsim_reset(void);

/* Text picture of the machine into out (NUL-terminated, cut to size). Returns the length of the whole
 * text, or -1 (also when there is no state folder: none is made). */
int nvlsim_show(char* out, size_t size);

/* A command to the simulated device of this kind (e.g. "enclosure-processor"): args[0] names the
 * command, the rest are its arguments (count in all). Refused with a reason when the device does
 * not know the command or its arguments. */
int nvlsim_device_command(const char* kind, const char* const* args, int count);

/* After `chunks` more flash data writes (nvl_flash_write_buf or _v2 at an offset >= 0) the flash of
 * every controller takes no write at all, as when the writing process died in the middle of a save;
 * -1 lifts the stop. */
int nvlsim_stop_flash_after(int chunks);

/* Device id of the disk with this serial number into *id. */
int nvlsim_find_disk(const char* serial, uint32_t* id);

#ifdef __cplusplus
}
#endif

#endif /* NVLSIM_H */
