// Controller and driver enumeration over the SCSI port devices.
//
// Every function takes the LinkContext (transport, retry pause, console) so that tests can run it
// against the simulated driver with injected failures. None keeps state between calls; all are
// safe to call from several threads at once (each call opens its own handles and its own object of
// the named mutex "nvlio2ioctlmutex", which keeps each control request apart from the requests of
// the device library and of other processes).
#pragma once

#include <cstdint>

#include "nvllink/nvllink.h"
#include "nvllink/port_transport.h"
#include "platform/named_mutex.h"

namespace nvllink {

constexpr const char* kIoctlMutexName = "nvlio2ioctlmutex";
constexpr int kKnownControllerPorts = 16;   // ports 0 to 15 are searched for known controllers
constexpr int kDistinctDriverPortLimit = 64; // the port side has no port above 63
constexpr uint32_t kDeviceEntryLimit = 1024; // device entries asked for at most, whatever the count
constexpr const char* kMakerDriverName = "nvliop"; // its requests always carry controller index 0

// Opens port `port` and sends the probe. Answers 0 when the port cannot be opened (*handle = -1);
// otherwise 1, with *probe the probe's answer, and *handle the open handle, or -1 (closed) when the
// probe failed. The caller closes an open handle.
int OpenScsiPort(const LinkContext& ctx, zb::platform::NamedMutex& mutex, int port, uint32_t* probe,
                 int* handle);

// The registry "Driver" value of the port into out (36 bytes, cleared first, so a port without a
// key gives the empty name). Answers 0 or kErrorFileNotFound.
uint32_t QueryScsiPortDriver(const LinkContext& ctx, int port, char out[DRIVER_NAME_SIZE]);

// The PCI subsystem id (subsystem id << 16 | subsystem vendor id) of the first SCSI adapter on PCI
// bus `bus` whose hardware id holds "SUBSYS_". Answers 0 and the id, or 1 when none (or the device
// list cannot be had; *subsystem unchanged then).
int QuerySubsystemIdByBus(const LinkContext& ctx, uint32_t bus, uint32_t* subsystem);

// Identifies the controller `index` behind `handle` by its PCI ids. Answers 1 and the model table
// row in *row, else 0. Prints "checkPortForZB did %x sub_devid %x\n" once the ids are known.
int checkPortForZB(const LinkContext& ctx, zb::platform::NamedMutex& mutex, uint32_t index,
                   int handle, int* row);

// Copies the driver name of the record's driver information (offset 4, or 0 with the old-interface
// flag) into its driver name, then replaces it with the port's registry "Driver" value when the
// port has a key. Names are cut to 35 characters and always NUL-terminated. Answers 0 or the
// registry error.
uint32_t SetRecordDriverName(const LinkContext& ctx, DriverRecord* record);

// Fills records with the known controllers of ports 0 to 15, in port order (present flag, SCSI port,
// driver information, ordinal, controller count, model name); at most `count`. The records are not
// zeroed. Answers the number filled; 0 (and the console line "Create nvlio2ioctlmutex failed, error
// %d\n") when the named mutex cannot be opened.
int EnumerateKnownControllers(const LinkContext& ctx, DriverRecord* records, int count);

// EnumerateKnownControllers, then SetRecordDriverName on every present record among `count`.
int EnumerateServerDrivers(const LinkContext& ctx, DriverRecord* records, int count);

// One record per distinct driver information block, ports 0, 1, ... for as long as they open
// (never beyond kDistinctDriverPortLimit). The records are not zeroed. Answers the number filled.
int EnumerateDistinctDrivers(const LinkContext& ctx, DriverRecord* records, int count);

// The body of the export GetDrivers: EnumerateDistinctDrivers, then SetRecordDriverName on every
// present record. Answers 0 or the registry error of the last present record without a key.
int GetDriversWith(const LinkContext& ctx, DriverRecord* records, int count);

}  // namespace nvllink
