// A scripted port side for the enumeration tests: SCSI ports with registry names, probe answers
// and controllers that answer the control requests, a PCI device list, injected failures, and a
// log of every request (its port, code and input) with a check of the request layout.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "nvllink/model_table.h"
#include "nvllink/port_transport.h"

namespace nvllink::test {

struct FakeController {
  std::array<uint8_t, 76> driverInfo{};
  std::array<uint8_t, 88> controllerInfo{};  // byte 0 bit 7: ids from device entries; byte 81: bus
  uint32_t pciIds = 0;
  bool entryCountFails = false;
  // Device entries; an empty optional makes that entry's request fail.
  std::vector<std::optional<std::array<uint8_t, 256>>> entries;
};

struct FakeScsiPort {
  std::optional<std::string> registryDriver;  // nothing: the port has no registry key
  std::optional<uint32_t> probe = 0x100;       // nothing: the probe request fails
  std::map<uint32_t, FakeController> controllers;  // by controller index
};

struct FakeRequest {
  int port;
  uint32_t code;
  std::vector<uint32_t> input;  // the input as u32 words
};

class FakePortTransport : public PortTransport {
 public:
  int Open(int port, uint32_t* error) override;
  void Close(int handle) override;
  uint32_t Control(int handle, void* buffer, uint32_t length, uint32_t* returned) override;
  uint32_t RegistryDriver(int port, char out[36]) override;
  bool PciDevices(std::vector<PciDevice>& out, uint32_t* error) override;

  // Adds a controller of model table row `row` as controller `index` of the port, with a driver
  // information block naming `infoName` at offset 4 (and `infoTag` in byte 40, to tell drivers
  // apart). Rows with a subsystem id get a PCI device on `bus`; the others answer from device
  // entries.
  FakeController& AddController(int port, uint32_t index, int row, const std::string& infoName,
                                uint8_t bus, uint8_t infoTag = 0);
  // Sets the driver's registry name of a port (creating the port).
  FakeScsiPort& Port(int port) { return ports[port]; }

  // Makes the next `times` requests with `code` fail with `error`.
  void FailNext(uint32_t code, uint32_t error, int times);

  std::map<int, FakeScsiPort> ports;
  std::vector<PciDevice> pci;
  bool pciFails = false;
  std::vector<FakeRequest> requests;
  std::vector<std::string> layoutErrors;  // requests whose header broke the layout
  int sends = 0;

  int OpenHandles() const { return static_cast<int>(handles_.size()); }
  // The requests sent with `code` to `port`.
  std::vector<FakeRequest> RequestsFor(int port, uint32_t code) const;

 private:
  std::mutex lock_;
  std::map<int, int> handles_;  // handle -> port
  int nextHandle_ = 3;
  std::map<uint32_t, std::deque<uint32_t>> failures_;
};

// A decorator over another transport that fails chosen control codes a number of times first.
class FaultyTransport : public PortTransport {
 public:
  explicit FaultyTransport(PortTransport& inner) : inner_(inner) {}
  void FailNext(uint32_t code, uint32_t error, int times);
  int Open(int port, uint32_t* error) override { return inner_.Open(port, error); }
  void Close(int handle) override { inner_.Close(handle); }
  uint32_t Control(int handle, void* buffer, uint32_t length, uint32_t* returned) override;
  uint32_t RegistryDriver(int port, char out[36]) override { return inner_.RegistryDriver(port, out); }
  bool PciDevices(std::vector<PciDevice>& out, uint32_t* error) override {
    return inner_.PciDevices(out, error);
  }
  int injected = 0;  // failures handed out so far

 private:
  PortTransport& inner_;
  std::mutex lock_;
  std::map<uint32_t, std::deque<uint32_t>> failures_;
};

// A context over a transport that records the retry pauses and the console lines.
struct RecordingContext {
  explicit RecordingContext(PortTransport& transport);
  LinkContext ctx;
  std::vector<unsigned> pauses;
  std::string console;
};

}  // namespace nvllink::test
