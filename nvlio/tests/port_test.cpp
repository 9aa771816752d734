// The SCSI port side of the simulated driver: port devices, registry driver names, the PCI device
// list and the miniport control requests that the enumeration sends.
#include <fstream>

#include "nvlio/nvlio_port.h"
#include "nvlio/sim_models.h"
#include "nvlio/tests/sim_fixture.h"

namespace {

using nvltest::SimTest;

constexpr uint32_t kProbe = 0x3702400, kDriverInfo = 0x3702408, kControllerInfo = 0x37024BC, kPciIds = 0x370259C,
                   kEntryCount = 0x37024F4, kEntry = 0x37024F8;

struct Reply {
  uint32_t error = 0;
  uint32_t returned = 0;
  std::vector<uint8_t> out;
  uint32_t U32(size_t at = 0) const {
    uint32_t v = 0;
    std::memcpy(&v, out.data() + at, 4);
    return v;
  }
  std::string Text(size_t at) const { return std::string(reinterpret_cast<const char*>(out.data() + at)); }
};

// Builds the request buffer as the enumeration does and sends it.
Reply Ioctl(int handle, uint32_t code, std::vector<uint32_t> in, uint32_t out_len) {
  const uint32_t in_len = static_cast<uint32_t>(in.size() * 4);
  std::vector<uint8_t> buf(36 + in_len + out_len, 0);
  auto put = [&](size_t at, uint32_t v) { std::memcpy(buf.data() + at, &v, 4); };
  put(0, 28);
  std::memcpy(buf.data() + 4, "NVL-CTRL", 8);
  put(12, 10);
  put(16, code);
  put(24, in_len + out_len + 8);
  put(28, in_len);
  put(32, out_len);
  for (size_t i = 0; i < in.size(); ++i) put(36 + 4 * i, in[i]);
  Reply r;
  r.error = nvlport_ioctl(handle, buf.data(), static_cast<uint32_t>(buf.size()), &r.returned);
  r.out.assign(buf.begin() + 36 + in_len, buf.end());
  return r;
}

class DefaultPorts : public SimTest {};

TEST_F(DefaultPorts, TheDriverAnswersItsControlRequests) {
  uint32_t err = 99;
  const int h = nvlport_open(0, &err);
  ASSERT_GE(h, 0);
  EXPECT_EQ(err, 0u);
  const Reply probe = Ioctl(h, kProbe, {}, 4);
  ASSERT_EQ(probe.error, 0u);
  EXPECT_NE(probe.U32(), 0u);
  EXPECT_NE(probe.U32(), 0xFFFFFFFFu);
  EXPECT_EQ(probe.returned, 36u + 4u);

  const Reply info = Ioctl(h, kDriverInfo, {0}, 76);
  ASSERT_EQ(info.error, 0u);
  EXPECT_EQ(info.Text(4), "nvliop");
  EXPECT_EQ(info.returned, 36u + 4u + 76u);

  const Reply ctl = Ioctl(h, kControllerInfo, {0}, 88);
  ASSERT_EQ(ctl.error, 0u);
  EXPECT_EQ(ctl.out[0] & 0x80, 0) << "PCI ids come from the PCI device list";
  EXPECT_EQ(ctl.Text(4), "ZephonBay 5805A");
  EXPECT_EQ(ctl.out[81], 3) << "PCI bus number";

  const Reply ids = Ioctl(h, kPciIds, {0}, 4);
  ASSERT_EQ(ids.error, 0u);
  EXPECT_EQ(ids.U32(), 0x0510u << 16 | nvlsim::kMakerVendorId);
  nvlport_close(h);
  EXPECT_EQ(Ioctl(h, kProbe, {}, 4).error, NVLPORT_ERROR_INVALID_HANDLE) << "a closed handle";

  char name[36];
  std::memset(name, 'x', sizeof name);
  ASSERT_EQ(nvlport_registry_driver(0, name), 0u);
  EXPECT_STREQ(name, "nvliop");
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(nvlport_registry_driver(1, name), NVLPORT_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(name[0], 'x') << "left as it was";

  NvlPortPciDevice devs[8];
  const int n = nvlport_pci_devices(devs, 8);
  ASSERT_GE(n, 2);
  bool found = false;
  for (int i = 0; i < n; ++i)
    if (std::string(devs[i].hardware_id).find("SUBSYS_05011F3C") != std::string::npos) {
      found = true;
      EXPECT_EQ(devs[i].bus_number, 3u);
    }
  EXPECT_TRUE(found);
  EXPECT_EQ(nvlport_pci_devices(devs, 1), 1) << "never more than asked";
  EXPECT_EQ(nvlport_pci_devices(nullptr, 1), -1);
}

TEST_F(DefaultPorts, BadRequestsAndMissingPortsFail) {
  uint32_t err = 0;
  for (int port : {1, 15, 64, -1}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(nvlport_open(port, &err), -1);
    EXPECT_EQ(err, NVLPORT_ERROR_FILE_NOT_FOUND);
  }
  EXPECT_EQ(nvlport_open(7, nullptr), -1) << "the error pointer may be null";
  const int h = nvlport_open(0, nullptr);
  ASSERT_GE(h, 0);
  struct Case {
    const char* what;
    size_t at;       // byte of the request to spoil
    uint32_t value;  // u32 written there
    uint32_t expected;
  };
  const Case cases[] = {
      {"header length", 0, 27, NVLPORT_ERROR_INVALID_PARAMETER},
      {"signature", 4, 0x41414141, NVLPORT_ERROR_INVALID_PARAMETER},
      {"length of the rest", 24, 9, NVLPORT_ERROR_INVALID_PARAMETER},
      {"output larger than the buffer", 32, 4096, NVLPORT_ERROR_INVALID_PARAMETER},
      {"unknown control code", 16, 0x3702999, NVLPORT_ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> buf(36 + 4 + 76, 0);
    const uint32_t head[] = {28, 0, 0, 10, kDriverInfo, 0, 4 + 76 + 8, 4, 76};
    std::memcpy(buf.data(), head, sizeof head);
    std::memcpy(buf.data() + 4, "NVL-CTRL", 8);
    std::memcpy(buf.data() + c.at, &c.value, 4);
    if (c.at == 32) {  // keep the rest-length consistent so that only the size is wrong
      const uint32_t rest = 4 + c.value + 8;
      std::memcpy(buf.data() + 24, &rest, 4);
    }
    uint32_t returned = 77;
    EXPECT_EQ(nvlport_ioctl(h, buf.data(), static_cast<uint32_t>(buf.size()), &returned), c.expected);
    EXPECT_EQ(returned, 0u);
  }
  EXPECT_EQ(nvlport_ioctl(h, nullptr, 100, nullptr), NVLPORT_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Ioctl(h, kDriverInfo, {1}, 76).error, NVLPORT_ERROR_INVALID_PARAMETER)
      << "the maker's driver takes controller index 0 only";
  EXPECT_EQ(Ioctl(h, kDriverInfo, {0}, 10).error, NVLPORT_ERROR_INVALID_PARAMETER) << "answer too small";
  EXPECT_EQ(Ioctl(h, kEntry, {0, 0}, 256).error, NVLPORT_ERROR_INVALID_PARAMETER) << "no device entries";
  nvlport_close(h);
  nvlport_close(12345);  // unknown handles are ignored
}

TEST_F(DefaultPorts, InjectedGeneralFailuresThenSuccess) {
  const int h = nvlport_open(0, nullptr);
  ASSERT_GE(h, 0);
  ASSERT_EQ(nvlsim_fail_call("nvlport_ioctl", 2), 0);
  EXPECT_EQ(Ioctl(h, kProbe, {}, 4).error, NVLPORT_ERROR_GEN_FAILURE);
  EXPECT_EQ(Ioctl(h, kProbe, {}, 4).error, NVLPORT_ERROR_GEN_FAILURE);
  EXPECT_EQ(Ioctl(h, kProbe, {}, 4).error, 0u);
  ASSERT_EQ(nvlsim_lose_driver(0), 0);
  EXPECT_EQ(Ioctl(h, kProbe, {}, 4).error, NVLPORT_ERROR_FILE_NOT_FOUND);
  uint32_t err = 0;
  EXPECT_EQ(nvlport_open(0, &err), -1);
  NvlPortPciDevice devs[4];
  EXPECT_EQ(nvlport_pci_devices(devs, 4), 1) << "only the other maker's adapter is left";
  ASSERT_EQ(nvlsim_restore_driver(0), 0);
  EXPECT_EQ(Ioctl(h, kProbe, {}, 4).error, 0u);
  nvlport_close(h);
}

TEST_F(DefaultPorts, PlainModelsNameTheirDeviceInTheirEntries) {
  const std::string path = dir_ + "/plain.json";
  std::ofstream(path) << R"({"drivers": [{"name": "nvliop", "controllers": [
      {"scsi_port": 4, "model": "ZephonBay 5931V", "disks": []}]}]})";
  setenv("NVLIO_SCENARIO", path.c_str(), 1);
  ASSERT_EQ(nvlsim_reset(), 0) << nvlsim_last_error();
  const int h = nvlport_open(4, nullptr);
  ASSERT_GE(h, 0);
  const Reply ctl = Ioctl(h, kControllerInfo, {0}, 88);
  ASSERT_EQ(ctl.error, 0u);
  EXPECT_EQ(ctl.out[0], 0x80);
  const Reply count = Ioctl(h, kEntryCount, {0}, 4);
  ASSERT_EQ(count.error, 0u);
  EXPECT_EQ(count.U32(), 1u);
  const Reply entry = Ioctl(h, kEntry, {0, 0}, 256);
  ASSERT_EQ(entry.error, 0u);
  uint16_t vendor = 0, device = 0;
  std::memcpy(&vendor, entry.out.data() + 40, 2);
  std::memcpy(&device, entry.out.data() + 42, 2);
  EXPECT_EQ(vendor, nvlsim::kMakerVendorId);
  EXPECT_EQ(device, 0x0590);
  EXPECT_EQ(Ioctl(h, kEntry, {0, 1}, 256).error, NVLPORT_ERROR_INVALID_PARAMETER);
  nvlport_close(h);
}

class TwoDrivers : public SimTest {
 protected:
  const char* Scenario() const override { return "two-drivers.json"; }
};

TEST_F(TwoDrivers, ControllerIndexesFollowTheDriverOfEachPort) {
  struct Case {
    int port;
    const char* driver;
    uint32_t index;
    const char* product;  // null: the request is refused
  };
  const Case cases[] = {
      {0, "nvliop", 0, "ZephonBay 5805A"}, {2, "nvliop", 0, "ZephonBay 5236AS"}, {2, "nvliop", 1, nullptr},
      {1, "zbsas", 0, "ZephonBay 5862T"},  {3, "zbsas", 1, "ZephonBay 5207TS"},  {3, "zbsas", 0, "ZephonBay 5862T"},
      {3, "zbsas", 2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.port) + "/" + std::to_string(c.index));
    char name[36] = {0};
    ASSERT_EQ(nvlport_registry_driver(c.port, name), 0u);
    EXPECT_STREQ(name, c.driver);
    const int h = nvlport_open(c.port, nullptr);
    ASSERT_GE(h, 0);
    const Reply ctl = Ioctl(h, kControllerInfo, {c.index}, 88);
    if (c.product) {
      ASSERT_EQ(ctl.error, 0u);
      EXPECT_EQ(ctl.Text(4), c.product);
    } else {
      EXPECT_EQ(ctl.error, NVLPORT_ERROR_INVALID_PARAMETER);
    }
    nvlport_close(h);
  }
}

TEST_F(TwoDrivers, DriverInformationIsTheSameOnEveryPortOfADriver) {
  auto block = [](int port, uint32_t index) {
    const int h = nvlport_open(port, nullptr);
    EXPECT_GE(h, 0);
    Reply r = Ioctl(h, kDriverInfo, {index}, 76);
    nvlport_close(h);
    EXPECT_EQ(r.error, 0u);
    r.out[1] = 0;  // as the enumeration clears it
    return r.out;
  };
  EXPECT_EQ(block(0, 0), block(2, 0));
  EXPECT_EQ(block(1, 0), block(3, 1));
  EXPECT_NE(block(0, 0), block(1, 0));
  NvlPortPciDevice devs[8];
  int maker = 0;
  const int n = nvlport_pci_devices(devs, 8);
  for (int i = 0; i < n; ++i) maker += std::string(devs[i].hardware_id).find("VEN_1F3C") != std::string::npos;
  EXPECT_EQ(maker, 4);
  // The server of the second driver sees only that driver's controllers and disks.
  ASSERT_EQ(nvl_dev_init("\\\\.\\scsi3:", 1), 0);
  EXPECT_EQ(nvl_get_controller_count(0), 2);
  char name[32];
  EXPECT_EQ(nvl_get_driver_name(nullptr, name, sizeof name), 3);
  EXPECT_STREQ(name, "zbsas");
  EXPECT_EQ(Disks().size(), 8u);
  NvlDeviceInfoV4 d = Info(Disks().back());
  EXPECT_EQ(d.disk.controller, 1);
  EXPECT_TRUE(d.disk.flags & NVL_DISK_SAS);
}

}  // namespace
