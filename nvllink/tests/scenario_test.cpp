// Enumeration against the simulated driver of the stand-in device library: its built-in scenario
// and the two-driver scenario, with failures injected into the port requests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <optional>

#include "fake_port.h"
#include "nvlio/nvlsim.h"
#include "nvllink/connection_settings.h"
#include "nvllink/enumeration.h"
#include "nvllink/miniport.h"
#include "nvllink/nvllink.h"
#include "platform/profile.h"
#include "tests/support/temp_folder.h"

namespace nvllink::test {
namespace {

const std::string kTwoDrivers = std::string(ZB_SOURCE_DIR) + "/nvlio/scenarios/two-drivers.json";

// One expected record. The ordinal is the 1-based place of the port among those of the same
// driver, and the count is how many ports that driver has.
struct Want {
  int port;
  const char* name;
  int ordinal;
  int count;
  const char* model;
};

class LinkScenarioTest : public zb::test::TempFolderTest {
 protected:
  // Points the simulated machine at this test's state folder and the given scenario (none: the
  // built-in one).
  void Use(const std::optional<std::string>& scenario) {
    // The environment is set before the reset, so that the reset acts on this test's folder and
    // scenario.
    setenv("NVLIO_STATE_DIR", folder.StateDir().c_str(), 1);
    if (scenario) {
      setenv("NVLIO_SCENARIO", scenario->c_str(), 1);
    } else {
      unsetenv("NVLIO_SCENARIO");
    }
    // A failed assertion here leaves only this helper; the calling test goes on.
    ASSERT_EQ(nvlsim_reset(), 0) << nvlsim_last_error();
  }
  // The environment belongs to the whole process, so a scenario left set would carry over into
  // later tests.
  void TearDown() override { unsetenv("NVLIO_SCENARIO"); }

  static void Expect(const DriverRecord* r, const std::vector<Want>& want, int size) {
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(i);
      // Only the present bit is compared; other flags may be set as well.
      EXPECT_EQ(r[i].flags & DRIVER_FLAG_PRESENT, DRIVER_FLAG_PRESENT);
      EXPECT_EQ(r[i].scsiPort, want[i].port);
      EXPECT_STREQ(r[i].driverName, want[i].name);
      EXPECT_EQ(r[i].driverOrdinal, want[i].ordinal);
      EXPECT_EQ(r[i].driverControllerCount, want[i].count);
      // A model name may fill all 36 bytes without a terminator, so its length is bounded before
      // the string is built.
      EXPECT_EQ(std::string(r[i].modelName, strnlen(r[i].modelName, 36)), want[i].model);
      EXPECT_EQ(r[i].driverInfo[1], 0);
      // The extra byte takes in the terminator, so a longer name with the same beginning does not
      // pass.
      EXPECT_EQ(std::memcmp(r[i].driverInfo + 4, want[i].name, strlen(want[i].name) + 1), 0);
    }
    // Records after the expected ones must have no flags, so the array has to be cleared either by
    // the caller or by the call under test.
    for (int i = static_cast<int>(want.size()); i < size; ++i) EXPECT_EQ(r[i].flags, 0u) << i;
  }

  NvlioPortTransport real;
};

const std::vector<Want> kDefaultRecords = {{0, "nvliop", 1, 1, "ZephonBay 5805A"}};
// The two drivers alternate over the ports: nvliop has 0 and 2, zbsas has 1 and 3. Ordinals
// therefore run 1, 1, 2, 2 in port order.
const std::vector<Want> kTwoDriverRecords = {{0, "nvliop", 1, 2, "ZephonBay 5805A"},
                                             {1, "zbsas", 1, 2, "ZephonBay 5862T"},
                                             {2, "nvliop", 2, 2, "ZephonBay 5236AS"},
                                             {3, "zbsas", 2, 2, "ZephonBay 5207TS"}};

TEST_F(LinkScenarioTest, RecordsOfTheScenarios) {
  struct Case {
    const char* name;
    std::optional<std::string> scenario;
    int count;
    std::vector<Want> want;
  };
  // With room for three records port 3 is dropped, and the count of zbsas falls from 2 to 1, since
  // a port that found no room is not counted.
  const Case cases[] = {
      {"built-in scenario", std::nullopt, 8, kDefaultRecords},
      {"two drivers", kTwoDrivers, 8, kTwoDriverRecords},
      {"two drivers, room for three", kTwoDrivers, 3,
       {{0, "nvliop", 1, 2, "ZephonBay 5805A"}, {1, "zbsas", 1, 1, "ZephonBay 5862T"},
        {2, "nvliop", 2, 2, "ZephonBay 5236AS"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Use(c.scenario);
    RecordingContext rec(real);
    DriverRecord r[DRIVER_RECORD_COUNT] = {};
    EXPECT_EQ(EnumerateServerDrivers(rec.ctx, r, c.count), static_cast<int>(c.want.size()));
    // The whole array is checked even when the call was given room for three, so a fourth record
    // marked as present would be noticed.
    Expect(r, c.want, DRIVER_RECORD_COUNT);
    EXPECT_TRUE(rec.pauses.empty());
    // The model of every record was told by its PCI ids.
    EXPECT_NE(rec.console.find("checkPortForZB did 5101f3c sub_devid 5011f3c\n"), std::string::npos)
        << rec.console;
  }
}

TEST_F(LinkScenarioTest, ServiceRecordsCarryThePortsOfTheProgramFolder) {
  Use(kTwoDrivers);
  DriverRecord r[DRIVER_RECORD_COUNT];
  // Here the export itself must clear the array: with this fill left in place, the unused records
  // would show nonzero flags.
  std::memset(r, 0xCD, sizeof r);
  EXPECT_EQ(GetDriversToServer(r, DRIVER_RECORD_COUNT), 4);
  Expect(r, kTwoDriverRecords, DRIVER_RECORD_COUNT);
  for (int i = 0; i < 4; ++i) {
    // The ports are compared with the first record and then with the file, not with fixed numbers,
    // because this fixture does not delete DrvSvr.ini and its values may come from earlier use.
    EXPECT_EQ(r[i].systemPort, r[0].systemPort);
    EXPECT_EQ(r[i].currentSystemPort, r[0].currentSystemPort);
    EXPECT_EQ(r[i].eventPort, r[0].eventPort);
    EXPECT_EQ(r[i].processId, 0u);
  }
  const std::string ini = GetDrvSvrIniPath();
  EXPECT_EQ(zb::platform::ProfileGetString(kConnectionSection, kKeySystemPort, "", ini),
            std::to_string(r[0].systemPort));
  EXPECT_EQ(zb::platform::ProfileGetString(kConnectionSection, kKeyEventPort, "", ini),
            std::to_string(r[0].eventPort));

  // One record per driver.
  DriverRecord d[DRIVER_RECORD_COUNT] = {};
  // The return value is 0 although two records are filled, so it is not a count. The end of the
  // list is the first record without flags.
  EXPECT_EQ(GetDrivers(d, DRIVER_RECORD_COUNT), 0);
  EXPECT_EQ(d[0].scsiPort, 0);
  EXPECT_STREQ(d[0].driverName, "nvliop");
  EXPECT_EQ(d[1].scsiPort, 1);
  EXPECT_STREQ(d[1].driverName, "zbsas");
  EXPECT_EQ(d[2].flags, 0u);
}

TEST_F(LinkScenarioTest, LostDriversLeaveTheirPortsOut) {
  Use(kTwoDrivers);
  // Losing driver 1 takes away ports 1 and 3. The remaining records close up into places 0 and 1
  // but keep their SCSI port numbers 0 and 2.
  ASSERT_EQ(nvlsim_lose_driver(1), 0) << nvlsim_last_error();
  RecordingContext rec(real);
  DriverRecord r[DRIVER_RECORD_COUNT] = {};
  EXPECT_EQ(EnumerateServerDrivers(rec.ctx, r, DRIVER_RECORD_COUNT), 2);
  Expect(r, {{0, "nvliop", 1, 2, "ZephonBay 5805A"}, {2, "nvliop", 2, 2, "ZephonBay 5236AS"}},
         DRIVER_RECORD_COUNT);

  // With -1 the remaining driver goes too, and enumeration then finds nothing and answers 0.
  ASSERT_EQ(nvlsim_lose_driver(-1), 0) << nvlsim_last_error();
  DriverRecord none[DRIVER_RECORD_COUNT] = {};
  EXPECT_EQ(EnumerateServerDrivers(rec.ctx, none, DRIVER_RECORD_COUNT), 0);
  EXPECT_EQ(none[0].flags, 0u);
}

TEST_F(LinkScenarioTest, FailuresInjectedIntoThePortRequests) {
  struct Case {
    const char* name;
    // Failures can be set in the simulated driver itself or in the wrapper in front of it; the
    // wrapper argument is unused in the first kind.
    std::function<void(FaultyTransport&)> inject;
    std::vector<Want> want;
    std::vector<unsigned> pauses;
    const char* console;  // a line the console must show, or null
  };
  // A port left out because of a failed request still counts for its driver: port 2 keeps ordinal
  // 2 of 2 although port 0 has no record. Four temporary failures use up the four sends of port 0,
  // so port 1 is answered normally, while a refused request is not retried and one failure is
  // enough. In the last case only one fetch of the PCI list fails, and the later ports are still
  // identified.
  const Case cases[] = {
      {"the driver fails twice, then answers",
       [](FaultyTransport&) { ASSERT_EQ(nvlsim_fail_call("nvlport_ioctl", 2), 0); },
       kTwoDriverRecords, {500, 500}, nullptr},
      {"driver information fails twice on the first port",
       [](FaultyTransport& f) { f.FailNext(kCodeDriverInfo, kErrorGenFailure, 2); },
       kTwoDriverRecords, {500, 500}, nullptr},
      {"driver information fails four times: that port is left out",
       [](FaultyTransport& f) { f.FailNext(kCodeDriverInfo, kErrorGenFailure, 4); },
       {{1, "zbsas", 1, 2, "ZephonBay 5862T"},
        {2, "nvliop", 2, 2, "ZephonBay 5236AS"},
        {3, "zbsas", 2, 2, "ZephonBay 5207TS"}},
       {500, 500, 500}, nullptr},
      {"controller information refused once: the first port is left out",
       [](FaultyTransport& f) { f.FailNext(kCodeControllerInfo, kErrorInvalidParameter, 1); },
       {{1, "zbsas", 1, 2, "ZephonBay 5862T"},
        {2, "nvliop", 2, 2, "ZephonBay 5236AS"},
        {3, "zbsas", 2, 2, "ZephonBay 5207TS"}},
       {}, nullptr},
      {"no PCI device list: the first port is not identified",
       [](FaultyTransport&) { ASSERT_EQ(nvlsim_fail_call("nvlport_pci_devices", 1), 0); },
       {{1, "zbsas", 1, 2, "ZephonBay 5862T"},
        {2, "nvliop", 2, 2, "ZephonBay 5236AS"},
        {3, "zbsas", 2, 2, "ZephonBay 5207TS"}},
       {}, "SetupDiGetClassDevs failed with error: 31\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Use(kTwoDrivers);
    FaultyTransport faulty(real);
    // The injection comes after the reset in Use and before the enumeration, so the failures meet
    // the first matching requests.
    c.inject(faulty);
    RecordingContext rec(faulty);
    DriverRecord r[DRIVER_RECORD_COUNT] = {};
    EXPECT_EQ(EnumerateServerDrivers(rec.ctx, r, DRIVER_RECORD_COUNT), static_cast<int>(c.want.size()));
    Expect(r, c.want, DRIVER_RECORD_COUNT);
    // Equal lists mean both the number of retries and the length of each pause are as expected.
    EXPECT_EQ(rec.pauses, c.pauses);
    if (c.console) {
      EXPECT_NE(rec.console.find(c.console), std::string::npos) << rec.console;
    }
    // Failures set in the simulated driver outlive the wrapper, which is new for each case. A
    // count of 0 clears what is left before the next case.
    nvlsim_fail_call("nvlport_ioctl", 0);
    nvlsim_fail_call("nvlport_pci_devices", 0);
  }
}

}  // namespace
}  // namespace nvllink::test
