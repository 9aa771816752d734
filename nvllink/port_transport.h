// The SCSI port side that the enumeration talks to: open a port, send a miniport control request,
// read a port's registry driver name, list the PCI SCSI adapters.
//
// PortTransport is an interface so that tests can wrap the real port side and inject failures;
// NvlioPortTransport is the one real implementation, over nvlio/nvlio_port.h (the simulated driver).
// LinkContext bundles a transport with the pause between retries and the console sink, so that
// tests neither sleep nor write to stdout.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "nvlio/nvlio_port.h"

namespace nvllink {

// System error numbers that the enumeration tests (same values as NVLPORT_ERROR_*).
constexpr uint32_t kErrorFileNotFound = NVLPORT_ERROR_FILE_NOT_FOUND;
constexpr uint32_t kErrorInvalidHandle = NVLPORT_ERROR_INVALID_HANDLE;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorGenFailure = NVLPORT_ERROR_GEN_FAILURE;
constexpr uint32_t kErrorInvalidParameter = NVLPORT_ERROR_INVALID_PARAMETER;

// One SCSI adapter of the PCI device list.
struct PciDevice {
  uint32_t busNumber = 0;
  std::string hardwareId;  // e.g. "PCI\VEN_....&DEV_....&SUBSYS_........&REV_.."
};

// The port side. Implementations must be callable from any thread.
class PortTransport {
 public:
  virtual ~PortTransport() = default;
  // Opens port `port`: a handle >= 0, or -1 with *error set (error may be null).
  virtual int Open(int port, uint32_t* error) = 0;
  // Closes a handle from Open; unknown handles are ignored.
  virtual void Close(int handle) = 0;
  // Sends one whole control request buffer (header, lengths, input, room for output) of `length`
  // bytes; the driver fills it in place and sets *returned (may be null) to the bytes returned from
  // the start of the buffer. Answers 0 or a system error number.
  virtual uint32_t Control(int handle, void* buffer, uint32_t length, uint32_t* returned) = 0;
  // The port's registry "Driver" value: copies at most 36 bytes into out and answers 0, or answers
  // kErrorFileNotFound when the port has no key (out unchanged).
  virtual uint32_t RegistryDriver(int port, char out[36]) = 0;
  // Lists the present SCSI adapters into out. Answers false (with *error set, may be null) when the
  // list cannot be had.
  virtual bool PciDevices(std::vector<PciDevice>& out, uint32_t* error) = 0;
};

// The real port side: the simulated driver of libnvlio. Stateless; one instance serves all threads.
class NvlioPortTransport final : public PortTransport {
 public:
  int Open(int port, uint32_t* error) override;
  void Close(int handle) override;
  uint32_t Control(int handle, void* buffer, uint32_t length, uint32_t* returned) override;
  uint32_t RegistryDriver(int port, char out[36]) override;
  bool PciDevices(std::vector<PciDevice>& out, uint32_t* error) override;
};

// What the enumeration needs from its surroundings. The transport is borrowed (not owned) and must
// outlive every call made with the context.
struct LinkContext {
  PortTransport* transport = nullptr;
  // Pause between retries of a failed control request, in milliseconds.
  std::function<void(unsigned)> pause;
  // The console lines the enumeration prints (each ends with "\n").
  std::function<void(const std::string&)> console;
};

// The context of the exports: the real transport, a real sleep, and stdout. Thread-safe.
LinkContext DefaultLinkContext();

}  // namespace nvllink
