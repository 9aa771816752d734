// Controller enumeration against a scripted port side: ordinals, controller indexes, counts, model
// rows, skipped ports, the record limit, driver names and the distinct-driver listing.
#include "nvllink/enumeration.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fake_port.h"
#include "nvllink/miniport.h"
#include "nvllink/model_table.h"

namespace nvllink::test {
namespace {

class LinkEnumerationTest : public ::testing::Test {
 protected:
  int Enumerate(int count = DRIVER_RECORD_COUNT) {
    // Clears the whole array, including the spare record, so a second run within a test does not
    // see flags from the first.
    std::memset(records, 0, sizeof records);
    return EnumerateServerDrivers(rec.ctx, records, count);
  }
  std::string Name(const DriverRecord& r) const { return std::string(r.driverName); }
  std::string Model(const DriverRecord& r) const {
    // The length is bounded by the field, so a model name may fill it completely. The driver name
    // above is read as a C string and has to end with a zero.
    return std::string(r.modelName, strnlen(r.modelName, sizeof r.modelName));
  }

  FakePortTransport fake;
  // Built from fake, which must therefore stay declared before it: members are initialised in the
  // order of declaration.
  RecordingContext rec{fake};
  // One record more than the default count, so a write just past the end can be noticed.
  DriverRecord records[DRIVER_RECORD_COUNT + 1];
};

// The ports of a driver are numbered from 1 in port order, and each of its records gets the total.
// Here zrdrv on ports 1 and 3 gets ordinals 1 and 2 with a count of 2 in both, while otherdrv on
// port 0 is counted apart. The controller index in a request is the ordinal less 1, and the absent
// port 2 does not end the search.
TEST_F(LinkEnumerationTest, TwoControllersOfOneDriverGetOrdinalsIndexesAndCount) {
  fake.Port(0).registryDriver = "otherdrv";
  fake.AddController(0, 0, 4, "otherdrv", 7, 2);
  fake.Port(1).registryDriver = "zrdrv";
  fake.AddController(1, 0, 0, "zrdrv", 1);
  fake.Port(3).registryDriver = "zrdrv";
  fake.AddController(3, 1, 1, "zrdrv", 2);

  ASSERT_EQ(Enumerate(), 3);
  EXPECT_TRUE(fake.layoutErrors.empty());
  EXPECT_EQ(fake.OpenHandles(), 0);

  struct Want {
    int port, ordinal, count;
    const char* model;
    const char* name;
  };
  const Want want[] = {{0, 1, 1, "ZephonBay 5207AS", "otherdrv"},
                       {1, 1, 2, "ZephonBay 5805A", "zrdrv"},
                       {3, 2, 2, "ZephonBay 5803A", "zrdrv"}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].flags, DRIVER_FLAG_PRESENT);
    EXPECT_EQ(records[i].scsiPort, want[i].port);
    EXPECT_EQ(records[i].driverOrdinal, want[i].ordinal);
    EXPECT_EQ(records[i].driverControllerCount, want[i].count);
    EXPECT_EQ(Model(records[i]), want[i].model);
    EXPECT_EQ(Name(records[i]), want[i].name);
    EXPECT_EQ(records[i].driverInfo[1], 0) << "byte 1 of the driver information is cleared";
    // The driver name is expected at offset 4 of the information block; the terminating zero is
    // left out of the comparison.
    EXPECT_EQ(std::memcmp(records[i].driverInfo + 4, want[i].name, strlen(want[i].name)), 0);
  }
  EXPECT_EQ(records[3].flags, 0u);

  // Every request to port 3 that names a controller names index 1.
  for (uint32_t code : {kCodeControllerInfo, kCodePciIds, kCodeDriverInfo}) {
    auto reqs = fake.RequestsFor(3, code);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(reqs.empty()) << std::hex << code;
    for (const FakeRequest& r : reqs) EXPECT_EQ(r.input.at(0), 1u) << std::hex << code;
  }
}

// For nvliop the ordinal and the controller index part ways: port 2 is its second port and gets
// ordinal 2, yet the requests name controller 0, where those for another driver would name 1.
TEST_F(LinkEnumerationTest, MakerDriverAlwaysAsksControllerZero) {
  fake.Port(0).registryDriver = "nvliop";
  fake.AddController(0, 0, 8, "nvliop", 1);
  fake.Port(1).registryDriver = "zrdrv";  // another driver between them does not count
  fake.AddController(1, 0, 9, "zrdrv", 3);
  fake.Port(2).registryDriver = "nvliop";
  fake.AddController(2, 0, 10, "nvliop", 2);

  ASSERT_EQ(Enumerate(), 3);
  EXPECT_EQ(records[2].scsiPort, 2);
  EXPECT_EQ(records[2].driverOrdinal, 2);
  EXPECT_EQ(records[2].driverControllerCount, 2);
  EXPECT_EQ(records[0].driverControllerCount, 2);
  EXPECT_EQ(records[1].driverControllerCount, 1);
  EXPECT_EQ(Model(records[2]), "ZephonBay 5805T");
  for (const FakeRequest& r : fake.RequestsFor(2, kCodeDriverInfo)) EXPECT_EQ(r.input.at(0), 0u);
  for (const FakeRequest& r : fake.RequestsFor(2, kCodeControllerInfo)) EXPECT_EQ(r.input.at(0), 0u);
}

TEST_F(LinkEnumerationTest, UnknownIdsGiveNoRecordAndTheConsoleLine) {
  fake.Port(4).registryDriver = "zrdrv";
  FakeController& c = fake.AddController(4, 0, 0, "zrdrv", 5);
  // The device id is in the upper half and the vendor id in the lower, so 0x12345678 belongs to
  // VEN_5678&DEV_1234. The subsystem 00C0FFEE of the one usable entry is printed in hex without
  // its leading zeros.
  c.pciIds = 0x12345678;
  fake.pci.clear();
  fake.pci.push_back(PciDevice{4, "PCI\\VEN_5678&DEV_1234&SUBSYS_0000ABCD&REV_01"});  // other bus
  fake.pci.push_back(PciDevice{5, "PCI\\VEN_5678&DEV_1234&REV_01"});                  // no SUBSYS_
  fake.pci.push_back(PciDevice{5, "PCI\\VEN_5678&DEV_1234&SUBSYS_00C0FFEE&REV_01"});

  EXPECT_EQ(Enumerate(), 0);
  EXPECT_NE(rec.console.find("Begin to enum device info\n"), std::string::npos);
  EXPECT_NE(rec.console.find("checkPortForZB did 12345678 sub_devid c0ffee\n"), std::string::npos)
      << rec.console;
  EXPECT_EQ(records[0].flags, 0u);
  EXPECT_EQ(fake.OpenHandles(), 0);
}

TEST_F(LinkEnumerationTest, PortsThatFailAreSkippedAndTheRestFound) {
  struct Case {
    const char* name;
    std::function<void(FakePortTransport&)> spoil;  // spoils port 2
  };
  // An invalid-parameter error drops the port at its first occurrence, while a general failure is
  // retried, so that row needs several in a row. FailNext names no port; the failures hit port 2
  // because it is asked before port 5.
  const Case cases[] = {
      {"probe answers 0", [](FakePortTransport& f) { f.Port(2).probe = 0u; }},
      {"probe answers all ones", [](FakePortTransport& f) { f.Port(2).probe = 0xFFFFFFFFu; }},
      {"probe fails", [](FakePortTransport& f) { f.Port(2).probe.reset(); }},
      {"controller information fails",
       [](FakePortTransport& f) { f.FailNext(kCodeControllerInfo, kErrorInvalidParameter, 1); }},
      {"PCI ids fail", [](FakePortTransport& f) { f.FailNext(kCodePciIds, kErrorInvalidParameter, 1); }},
      {"driver information fails",
       [](FakePortTransport& f) { f.FailNext(kCodeDriverInfo, kErrorInvalidParameter, 1); }},
      {"driver information fails four times",
       [](FakePortTransport& f) { f.FailNext(kCodeDriverInfo, kErrorGenFailure, 4); }},
      {"no controller behind the port", [](FakePortTransport& f) { f.Port(2).controllers.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own fake and context, so scripted failures that were not used up cannot
    // reach the next row.
    FakePortTransport f;
    f.Port(2).registryDriver = "zrdrv";
    f.AddController(2, 0, 0, "zrdrv", 1);
    f.Port(5).registryDriver = "zrdrv2";
    f.AddController(5, 0, 2, "zrdrv2", 2);
    // Must follow the set-up of both ports, since some rows replace or clear what was put there.
    c.spoil(f);
    RecordingContext r(f);
    DriverRecord out[DRIVER_RECORD_COUNT] = {};
    ASSERT_EQ(EnumerateServerDrivers(r.ctx, out, DRIVER_RECORD_COUNT), 1);
    // A skipped port leaves no gap: port 5 lands in the first record.
    EXPECT_EQ(out[0].scsiPort, 5);
    EXPECT_EQ(Model(out[0]), "ZephonBay 5603A");
    EXPECT_EQ(out[0].driverOrdinal, 1);
    EXPECT_EQ(out[1].flags, 0u);
    EXPECT_EQ(f.OpenHandles(), 0);
  }
}

TEST_F(LinkEnumerationTest, TemporaryFailuresOnAPortAreRetried) {
  fake.Port(0).registryDriver = "zrdrv";
  fake.AddController(0, 0, 3, "zrdrv", 1);
  fake.FailNext(kCodeDriverInfo, kErrorGenFailure, 2);
  fake.FailNext(kCodeProbe, kErrorGenFailure, 1);
  ASSERT_EQ(Enumerate(), 1);
  EXPECT_EQ(Model(records[0]), "ZephonBay 5607A");
  // Each failed attempt costs one pause of 500 ms before the retry: two for the driver information
  // and one for the probe.
  EXPECT_EQ(rec.pauses, (std::vector<unsigned>{500, 500, 500}));
}

TEST_F(LinkEnumerationTest, SixteenControllersStopAtTheLimitAndTheLastKeepsItsCount) {
  for (int p = 0; p < 16; ++p) {
    fake.Port(p).registryDriver = "zrdrv";
    // The third argument alternates between model rows 11 and 12, so the test also shows that
    // ordinals and counts go by driver and not by model.
    fake.AddController(p, static_cast<uint32_t>(p), 11 + p % 2, "zrdrv", static_cast<uint8_t>(p + 1));
  }
  ASSERT_EQ(Enumerate(8), 8);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].scsiPort, i);
    EXPECT_EQ(records[i].driverOrdinal, i + 1);
    // The count covers what was recorded, not what is installed: 8 of the 16 controllers, because
    // the ports from 8 on receive no request at all.
    EXPECT_EQ(records[i].driverControllerCount, 8);
  }
  EXPECT_EQ(records[8].flags, 0u) << "nothing beyond the count is written";
  for (const FakeRequest& r : fake.requests) EXPECT_LT(r.port, 8);
  EXPECT_EQ(fake.OpenHandles(), 0);

  // A count of 1 still gives that one record its count.
  ASSERT_EQ(Enumerate(1), 1);
  EXPECT_EQ(records[0].driverControllerCount, 1);
  EXPECT_EQ(records[1].flags, 0u);
  // No room: nothing.
  EXPECT_EQ(Enumerate(0), 0);
  EXPECT_EQ(EnumerateServerDrivers(rec.ctx, nullptr, 8), 0);
}

TEST_F(LinkEnumerationTest, ModelsKnownByDeviceEntries) {
  struct Case {
    const char* name;
    std::function<void(FakeController&)> change;
    bool found;
    const char* line;
  };
  // The expected console line takes its device id from the table, so it follows a change to row
  // 18. The subsystem id is printed as 0 here even when the model is found.
  const ModelRow& row18 = ModelTable()[18];
  char foundLine[80];
  std::snprintf(foundLine, sizeof foundLine, "checkPortForZB did %x sub_devid 0\n", row18.deviceId);
  // Device entries are tried in order until one answers, so a dead first entry does no harm. When
  // none answers, or their number cannot be read, the device id stays 0 and the port gives no
  // record.
  const Case cases[] = {
      {"first entry answers", [](FakeController&) {}, true, foundLine},
      {"first entry fails, second answers",
       [](FakeController& c) { c.entries.insert(c.entries.begin(), std::nullopt); }, true, foundLine},
      {"no entry answers",
       [](FakeController& c) { c.entries.assign(3, std::nullopt); }, false,
       "checkPortForZB did 0 sub_devid 0\n"},
      {"entry count fails", [](FakeController& c) { c.entryCountFails = true; }, false,
       "checkPortForZB did 0 sub_devid 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePortTransport f;
    f.Port(6).registryDriver = "zrdrv";
    c.change(f.AddController(6, 0, 18, "zrdrv", 1));
    RecordingContext r(f);
    DriverRecord out[DRIVER_RECORD_COUNT] = {};
    EXPECT_EQ(EnumerateServerDrivers(r.ctx, out, DRIVER_RECORD_COUNT), c.found ? 1 : 0);
    if (c.found) {
      EXPECT_EQ(Model(out[0]), "ZephonBay 5907V");
    }
    EXPECT_NE(r.console.find(c.line), std::string::npos) << r.console;
    EXPECT_EQ(r.console.find("Begin to enum device info"), std::string::npos)
        << "the PCI list is not asked on this path";
  }
}

TEST_F(LinkEnumerationTest, PciListFailureLeavesTheSubsystemUnknown) {
  fake.Port(0).registryDriver = "zrdrv";
  fake.AddController(0, 0, 0, "zrdrv", 1);
  fake.pciFails = true;
  // The controller answers and its device id is known, but row 0 also needs its subsystem id. With
  // that left at 0 no row matches, and the port is dropped.
  EXPECT_EQ(Enumerate(), 0);
  EXPECT_NE(rec.console.find("SetupDiGetClassDevs failed with error: 13\n"), std::string::npos);
  char line[80];
  std::snprintf(line, sizeof line, "checkPortForZB did %x sub_devid 0\n", ModelTable()[0].deviceId);
  EXPECT_NE(rec.console.find(line), std::string::npos) << rec.console;
}

TEST_F(LinkEnumerationTest, DriverNamesAreCutTerminatedAndNeverInherited) {
  const std::string longName(40, 'r');
  const std::string longInfo(72, 'i');
  fake.Port(0).registryDriver = longName;  // longer than the record holds
  fake.AddController(0, 0, 0, "zrdrv", 1, 1);
  // Port 2 has no registry key and follows this one on purpose. RegistryDriver leaves its buffer
  // unchanged when there is no key, so a buffer carried over from port 1 would hand the x's on.
  fake.Port(1).registryDriver = std::string(36, 'x');  // fills the registry buffer unterminated
  fake.AddController(1, 0, 1, "zrdrv", 2, 2);
  fake.AddController(2, 0, 2, "blockname", 3, 3);  // port 2: no registry key
  // Port 3: no key either, so it is the second port of the nameless driver (controller index 1).
  fake.AddController(3, 1, 3, longInfo, 4, 4);

  ASSERT_EQ(Enumerate(), 4);
  // Names are cut to 35 characters to leave room for the terminating zero, whether they come from
  // the registry (40 and 36 characters) or from the driver information (72).
  EXPECT_EQ(Name(records[0]), std::string(35, 'r'));
  EXPECT_EQ(Name(records[1]), std::string(35, 'x'));
  EXPECT_EQ(Name(records[2]), "blockname") << "a port without a key keeps its own name";
  EXPECT_EQ(Name(records[3]), std::string(35, 'i'));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(records[i].driverName[35], '\0');

  // With the old-interface flag the name comes from offset 0 of the block.
  DriverRecord old{};
  old.flags = DRIVER_FLAG_PRESENT | DRIVER_FLAG_OLD_INTERFACE;
  old.scsiPort = 9;  // no such port: no registry key
  std::memcpy(old.driverInfo, "oldname", 7);
  // The result reports the missing registry key, yet the name has been set from the driver
  // information, so this error does not mean that the record has no name.
  EXPECT_EQ(SetRecordDriverName(rec.ctx, &old), kErrorFileNotFound);
  EXPECT_EQ(Name(old), "oldname");
}

// Port 1 repeats the driver information of port 0 and port 2 fails the probe, so neither gives a
// record. A missing port ends this listing, whereas EnumerateServerDrivers goes on past it.
TEST_F(LinkEnumerationTest, DistinctDriversGiveOneRecordEach) {
  fake.Port(0).registryDriver = "zrdrv";
  fake.AddController(0, 0, 0, "zrdrv", 1, 1);
  fake.Port(1).registryDriver = "zrdrv";
  fake.AddController(1, 0, 1, "zrdrv", 2, 1);  // the same driver information
  fake.Port(2).registryDriver = "zrdrv";
  fake.Port(2).probe = 0u;  // not of the family
  fake.AddController(3, 0, 19, "unknown", 4, 3);  // no registry key: its name stays
  fake.Port(4).registryDriver = "nvliop";
  fake.AddController(4, 0, 2, "nvliop", 5, 4);
  // Port 5 is missing: the listing ends there, so port 6 is never seen.
  fake.Port(6).registryDriver = "late";
  fake.AddController(6, 0, 3, "late", 6, 5);

  DriverRecord out[DRIVER_RECORD_COUNT] = {};
  // The result is a status and not a count: three records are filled although it is an error
  // number. In the calls below, 0 likewise means no error and not an empty listing.
  EXPECT_EQ(GetDriversWith(rec.ctx, out, DRIVER_RECORD_COUNT), static_cast<int>(kErrorFileNotFound));
  EXPECT_EQ(out[0].scsiPort, 0);
  EXPECT_EQ(Name(out[0]), "zrdrv");
  EXPECT_EQ(out[1].scsiPort, 3);
  EXPECT_EQ(Name(out[1]), "unknown");
  EXPECT_EQ(out[2].scsiPort, 4);
  EXPECT_EQ(Name(out[2]), "nvliop");
  EXPECT_EQ(out[3].flags, 0u);
  EXPECT_EQ(fake.OpenHandles(), 0);

  // The count bounds the listing; all keys present answers 0.
  DriverRecord one[1] = {};
  EXPECT_EQ(GetDriversWith(rec.ctx, one, 1), 0);
  EXPECT_EQ(one[0].scsiPort, 0);
  EXPECT_EQ(GetDriversWith(rec.ctx, one, 0), 0);
}

TEST(LinkModelTable, EveryRowIsFoundByItsOwnIds) {
  const ModelRow* rows = ModelTable();
  for (int i = 0; i < kModelRowCount; ++i) {
    SCOPED_TRACE(rows[i].name);
    // Comparing with the row's own index also rules out two rows with the same pair of ids, since
    // one of them would be answered with the index of the other.
    EXPECT_EQ(FindModelRow(rows[i].deviceId, rows[i].subsystemId), i);
    EXPECT_EQ(rows[i].deviceId & 0xFFFF, kMakerVendorId);
    // A row may have 0 as its subsystem id, and then there is no vendor half to check.
    if (rows[i].subsystemId != 0) {
      EXPECT_EQ(rows[i].subsystemId & 0xFFFF, kMakerVendorId);
    }
  }
  EXPECT_STREQ(rows[0].name, "ZephonBay 5805A");
  EXPECT_STREQ(rows[19].name, "ZephonBay 5931V");
  // The device id alone does not identify row 0, and the pair 0, 0, which remains when no id could
  // be read, must not match a row.
  EXPECT_EQ(FindModelRow(rows[0].deviceId, 0), -1);
  EXPECT_EQ(FindModelRow(0, 0), -1);
}

}  // namespace
}  // namespace nvllink::test
