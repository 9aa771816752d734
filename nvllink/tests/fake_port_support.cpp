/*
 * Answers control requests from scripted data, so enumeration can run without a driver. A handle
 * from Open leads Control back to its port; Control then checks the header, logs the request,
 * hands out a queued failure if there is one, and only after that looks up the controller and
 * copies its answer. Because logging comes before failing, failed sends show up in the log too.
 * AddController and RequestsFor do not take the lock, so call them while no request is running.
 * The decorator applies just the failure step in front of another transport, and the recording
 * context collects pauses and console text.
 */
#include "fake_port.h"

#include <cstdio>
#include <cstring>

#include "nvllink/miniport.h"

namespace nvllink::test {

int FakePortTransport::Open(int port, uint32_t* error) {
  std::lock_guard<std::mutex> g(lock_);
  if (ports.count(port) == 0) {
    if (error) *error = kErrorFileNotFound;
    return -1;
  }
  // Handles count up from 3 and are not reused, so a closed handle stays invalid even after later
  // opens.
  const int h = nextHandle_++;
  handles_[h] = port;
  return h;
}

void FakePortTransport::Close(int handle) {
  std::lock_guard<std::mutex> g(lock_);
  handles_.erase(handle);
}

uint32_t FakePortTransport::Control(int handle, void* buffer, uint32_t length, uint32_t* returned) {
  std::lock_guard<std::mutex> g(lock_);
  // Sends are counted before any check, so a request with an unknown handle or a broken header
  // counts here but does not reach the request log.
  ++sends;
  auto h = handles_.find(handle);
  if (h == handles_.end()) return kErrorInvalidHandle;
  if (length < sizeof(ControlRequestHeader)) {
    layoutErrors.push_back("short buffer");
    return kErrorInvalidParameter;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  ControlRequestHeader head;
  std::memcpy(&head, bytes, sizeof head);
  // The length field covers input, output and 8 more bytes, while the buffer is 36 bytes plus
  // input and output. Driver information with 4 bytes in and 76 out must therefore give 88 in the
  // header and a buffer of 116.
  if (head.headerLength != 28 || std::memcmp(head.signature, "NVL-CTRL", 8) != 0 ||
      head.timeout != 10 || head.returnCode != 0 || head.length != head.inLength + head.outLength + 8 ||
      length != 36 + head.inLength + head.outLength) {
    layoutErrors.push_back("bad header for code " + std::to_string(head.controlCode));
    return kErrorInvalidParameter;
  }
  const int port = h->second;
  FakeRequest req{port, head.controlCode, {}};
  // Input starts at byte 36. The bound drops a trailing piece shorter than a word, and memcpy
  // avoids relying on the alignment of the buffer.
  for (uint32_t i = 0; i + 4 <= head.inLength; i += 4) {
    uint32_t w;
    std::memcpy(&w, bytes + 36 + i, 4);
    req.input.push_back(w);
  }
  requests.push_back(req);

  auto f = failures_.find(head.controlCode);
  // Failures are queued per control code, not per port, and are used up in the order they were
  // added by whichever port asks next.
  if (f != failures_.end() && !f->second.empty()) {
    const uint32_t e = f->second.front();
    f->second.pop_front();
    return e;
  }

  uint8_t* out = bytes + 36 + head.inLength;
  auto answer = [&](const void* data, uint32_t size) -> uint32_t {
    // The caller's output length must match the answer exactly. The returned count runs from the
    // start of the buffer, so driver information reports 36 + 4 + 76 = 116.
    if (size != head.outLength) return kErrorInvalidParameter;
    std::memcpy(out, data, size);
    if (returned) *returned = 36 + head.inLength + size;
    return 0;
  };
  const FakeScsiPort& p = ports[port];
  if (head.controlCode == kCodeProbe) {
    if (!p.probe) return kErrorGenFailure + 1000;  // a hard failure, never retried
    return answer(&*p.probe, 4);
  }
  // From here on each code needs the controller index as its first input word; the probe above is
  // answered without one.
  if (req.input.empty()) return kErrorInvalidParameter;
  auto c = p.controllers.find(req.input[0]);
  if (c == p.controllers.end()) return kErrorInvalidParameter;
  const FakeController& ctl = c->second;
  switch (head.controlCode) {
    case kCodeDriverInfo: return answer(ctl.driverInfo.data(), 76);
    case kCodeControllerInfo: return answer(ctl.controllerInfo.data(), 88);
    case kCodePciIds: return answer(&ctl.pciIds, 4);
    case kCodeDeviceEntryCount: {
      if (ctl.entryCountFails) return kErrorInvalidParameter;
      const uint32_t n = static_cast<uint32_t>(ctl.entries.size());
      return answer(&n, 4);
    }
    case kCodeDeviceEntry: {
      if (req.input.size() < 2 || req.input[1] >= ctl.entries.size()) return kErrorInvalidParameter;
      const auto& e = ctl.entries[req.input[1]];
      if (!e) return kErrorInvalidParameter;
      return answer(e->data(), 256);
    }
    default: return kErrorInvalidParameter;
  }
}

uint32_t FakePortTransport::RegistryDriver(int port, char out[36]) {
  std::lock_guard<std::mutex> g(lock_);
  auto p = ports.find(port);
  if (p == ports.end() || !p->second.registryDriver) return kErrorFileNotFound;
  const std::string& name = *p->second.registryDriver;
  std::memset(out, 0, 36);
  // A name of 36 characters or more fills the field and leaves no terminator, so readers must
  // bound their reads.
  std::memcpy(out, name.data(), std::min<size_t>(name.size(), 36));
  return 0;
}

bool FakePortTransport::PciDevices(std::vector<PciDevice>& out, uint32_t* error) {
  std::lock_guard<std::mutex> g(lock_);
  if (pciFails) {
    if (error) *error = 13;
    return false;
  }
  out = pci;
  return true;
}

FakeController& FakePortTransport::AddController(int port, uint32_t index, int row,
                                                 const std::string& infoName, uint8_t bus,
                                                 uint8_t infoTag) {
  FakeController c;
  // The name starts at offset 4 of the 76-byte block, which leaves room for 72 bytes. The tag is
  // written afterwards into byte 40, so it replaces the 37th character of a longer name.
  std::memcpy(c.driverInfo.data() + 4, infoName.data(), std::min<size_t>(infoName.size(), 72));
  c.driverInfo[1] = 0x5A;  // the enumeration clears byte 1
  c.driverInfo[40] = infoTag;
  const ModelRow& m = ModelTable()[row];
  if (m.subsystemId != 0) {
    c.controllerInfo[81] = bus;
    c.pciIds = m.deviceId;
    char id[96];
    // The low half of the device id is the vendor and the high half the device: 0x05101F3C gives
    // VEN_1F3C&DEV_0510.
    std::snprintf(id, sizeof id, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_01", m.deviceId & 0xFFFF,
                  m.deviceId >> 16, m.subsystemId);
    pci.push_back(PciDevice{bus, id});
  } else {
    c.controllerInfo[0] = 0x80;
    std::array<uint8_t, 256> e{};
    // The id is stored low byte first, so 0x05101F3C becomes 3C 1F 10 05.
    e[40] = static_cast<uint8_t>(m.deviceId);
    e[41] = static_cast<uint8_t>(m.deviceId >> 8);
    e[42] = static_cast<uint8_t>(m.deviceId >> 16);
    e[43] = static_cast<uint8_t>(m.deviceId >> 24);
    c.entries.push_back(e);
  }
  ports[port].controllers[index] = c;
  // The reference is to the stored copy, so a test can go on editing it; adding other controllers
  // does not invalidate it.
  return ports[port].controllers[index];
}

void FakePortTransport::FailNext(uint32_t code, uint32_t error, int times) {
  std::lock_guard<std::mutex> g(lock_);
  for (int i = 0; i < times; ++i) failures_[code].push_back(error);
}

std::vector<FakeRequest> FakePortTransport::RequestsFor(int port, uint32_t code) const {
  std::vector<FakeRequest> out;
  for (const FakeRequest& r : requests)
    if (r.port == port && r.code == code) out.push_back(r);
  return out;
}

void FaultyTransport::FailNext(uint32_t code, uint32_t error, int times) {
  std::lock_guard<std::mutex> g(lock_);
  for (int i = 0; i < times; ++i) failures_[code].push_back(error);
}

uint32_t FaultyTransport::Control(int handle, void* buffer, uint32_t length, uint32_t* returned) {
  {
    // The lock ends before the request is passed on, so the inner transport runs without it. A
    // buffer too short for a header is also passed on, for the inner transport to judge.
    std::lock_guard<std::mutex> g(lock_);
    ControlRequestHeader head;
    if (length >= sizeof head) {
      std::memcpy(&head, buffer, sizeof head);
      auto f = failures_.find(head.controlCode);
      if (f != failures_.end() && !f->second.empty()) {
        const uint32_t e = f->second.front();
        f->second.pop_front();
        ++injected;
        return e;
      }
    }
  }
  return inner_.Control(handle, buffer, length, returned);
}

RecordingContext::RecordingContext(PortTransport& transport) {
  ctx.transport = &transport;
  // The pause is recorded and returns at once, so retries cost no time. Both callbacks hold this
  // object's address, so it must stay in place while the context is in use.
  ctx.pause = [this](unsigned ms) { pauses.push_back(ms); };
  ctx.console = [this](const std::string& line) { console += line; };
}

}  // namespace nvllink::test
