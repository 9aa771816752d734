/* The SCSI port side of the simulated driver: what a host's SCSI port devices, their registry
 * entries and the PCI device list would tell. NvlLink's enumeration talks to it through its own
 * transport; nothing else calls it.
 *
 * All functions are C, thread-safe, and read the current simulated machine (scenario and state
 * folder) on each call, so a change made by another process is seen at once.
 */
#ifndef NVLIO_PORT_H
#define NVLIO_PORT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes a port request fails with (the Windows system error numbers the callers test). */
#define NVLPORT_ERROR_FILE_NOT_FOUND 2u  /* no such port */
#define NVLPORT_ERROR_INVALID_HANDLE 6u
#define NVLPORT_ERROR_GEN_FAILURE 31u    /* temporary driver failure: callers retry */
#define NVLPORT_ERROR_INVALID_PARAMETER 87u
#define NVLPORT_ERROR_NOT_SUPPORTED 50u

/* Opens SCSI port `port` (0 .. 63). Returns a handle >= 0, or -1 with *error set (error may be
 * null) when the port does not exist or the driver is lost. */
int nvlport_open(int port, uint32_t* error);

/* Closes a handle from nvlport_open. Unknown handles are ignored. */
void nvlport_close(int handle);

/* Sends one miniport control request. `buffer` holds the whole request: the 28-byte control header
 * (length 28, signature "NVL-CTRL", time-out, control code, return code, length), the u32 input
 * and output lengths, the input data and room for the output data; `length` is its size in bytes.
 * The driver fills the output data in place and sets *returned (may be null) to the number of
 * bytes it returned from the start of the buffer. Returns 0 on success, else a NVLPORT_ERROR_ code
 * (unknown control code, sizes that do not fit, a bad handle, or an injected failure). */
uint32_t nvlport_ioctl(int handle, void* buffer, uint32_t length, uint32_t* returned);

/* The "Driver" value of the port's registry key: copies at most 36 bytes (NUL-padded) into out.
 * Returns 0, or NVLPORT_ERROR_FILE_NOT_FOUND when the port has no key (out unchanged). */
uint32_t nvlport_registry_driver(int port, char out[36]);

/* One SCSI-adapter device of the PCI device list. */
typedef struct NvlPortPciDevice {
  uint32_t bus_number;
  char hardware_id[512]; /* e.g. "PCI\\VEN_1F3C&DEV_0001&SUBSYS_00011F3C&REV_01" */
} NvlPortPciDevice;

/* Lists the present SCSI-adapter devices: fills at most `max` entries, returns their number, or -1
 * when the list cannot be had. */
int nvlport_pci_devices(NvlPortPciDevice* out, int max);

#ifdef __cplusplus
}
#endif

#endif /* NVLIO_PORT_H */
