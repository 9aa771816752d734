// S.M.A.R.T., IDENTIFY and SCSI health functions against the simulated disks, and the disk-health
// pass with its events: a failing reallocated-sector attribute, hot SATA and SAS disks, a pending
// informational exception, each once per pass.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "nvlio/nvlsim.h"
#include "server/model/health/ata_smart.h"
#include "server/model/health/disk_health.h"
#include "server/model/health/scsi_health.h"
#include "server/model/tests/array_ops_fixture.h"

namespace zb {

namespace {

const bool kRegistered = model_test::RegisterFolderEnvironment();

// Disks: 0 SATA (profile below), 1 SATA with S.M.A.R.T. disabled, 2 SAS, 3 SAS that rejects the
// 6-byte MODE SENSE and lists only pages 0x03 and 0x2F, 4 SATA that does not answer IDENTIFY's
// S.M.A.R.T. words, 5 SATA without S.M.A.R.T.
std::string Scenario() {
  const char* sata =
      "\"health\": {\"attributes\": [{\"id\": 1, \"value\": 100, \"threshold\": 6}, "
      "{\"id\": 5, \"value\": 100, \"worst\": 99, \"threshold\": 36}, {\"id\": 194, \"value\": 60, \"threshold\": 0, "
      "\"raw\": 40}, {\"id\": 190, \"value\": 60, \"raw\": 70}]}";
  std::string s =
      "{\"clock\": \"manual\", \"drivers\": [{\"name\": \"nvliop\", \"version\": \"0x02010000\", "
      "\"controllers\": [{\"scsi_port\": 0, \"model\": \"ZephonBay 5805A\", \"channels\": 1, \"disks\": [";
  s += "{\"channel\": 0, \"slot\": 0, \"serial\": \"H0\", \"model\": \"ZB-HD1000S\", " + std::string(sata) + "},";
  s += "{\"channel\": 0, \"slot\": 1, \"serial\": \"H1\", \"health\": {\"smart\": \"disabled\"}},";
  s += "{\"channel\": 0, \"slot\": 2, \"serial\": \"H2\", \"sas\": true, \"model\": \"ZB-SAS600\"},";
  s += "{\"channel\": 0, \"slot\": 3, \"serial\": \"H3\", \"sas\": true, \"health\": {\"mode10\": true, "
       "\"log_pages\": [0, 3, 47], \"defects\": 31}},";
  s += "{\"channel\": 0, \"slot\": 4, \"serial\": \"H4\", \"health\": {\"smart\": \"no-answer\"}},";
  s += "{\"channel\": 0, \"slot\": 5, \"serial\": \"H5\", \"health\": {\"smart\": \"unsupported\"}}";
  s += "], \"arrays\": []}]}]}";
  return s;
}

class DiskHealthTest : public ops_test::OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    Load(Scenario());
    RaidSystem::GetInstance()->Invalidate();  // the pass reads the published root: build it anew
    ASSERT_NE(RaidSystem::GetInstance()->FindDisk(Disk(0)), nullptr);
  }
  static void Sim(const std::vector<std::string>& words) {
    std::vector<const char*> args;
    for (const std::string& w : words) args.push_back(w.c_str());
    ASSERT_EQ(nvlsim_device_command("disk-health", args.data(), static_cast<int>(args.size())), 0)
        << nvlsim_last_error();
  }
  static std::string Hex(uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", id);
    return text;
  }
  std::vector<std::string> PassEvents(int thresholdF = 140) {
    DeleteEventLog(0);
    CheckDiskHealthWithThreshold(thresholdF);
    std::vector<std::string> out;
    for (const ops_test::Posted& p : PostedSinceLoad()) out.push_back(std::string(1, p.type) + " " + p.text);
    return out;
  }
  std::string Identifier(int index) { return RaidSystem::GetInstance()->GetDisk(index)->identifier; }
  std::string Model(int index) { return RaidSystem::GetInstance()->GetDisk(index)->modelText; }
};

TEST_F(DiskHealthTest, AtaCommandsFollowTheProfile) {
  const uint32_t d0 = Disk(0);
  uint8_t data[512], thresholds[512];
  ASSERT_EQ(AtaSmartReadData(d0, data), 0);
  ASSERT_EQ(AtaSmartReadThresholds(d0, thresholds), 0);
  EXPECT_EQ(SmartDataAt(data, 1).id, 5);
  EXPECT_EQ(SmartDataAt(data, 1).value, 100);
  EXPECT_EQ(SmartDataAt(data, 1).worst, 99);
  EXPECT_EQ(SmartThresholdAt(thresholds, 1).threshold, 36);
  EXPECT_EQ(SmartDataAt(data, 2).raw[0], 40);
  EXPECT_EQ(AtaSmartReturnStatus(d0), 0);

  struct Case {
    int index;
    int state;
    int supported;
    int enabled;
  };
  for (const Case& c : {Case{0, 1, 1, 1}, Case{1, 0, 1, 0}, Case{4, -2, 0, 0}, Case{5, -1, 0, 0}}) {
    EXPECT_EQ(GetSmartState(Disk(c.index)), c.state) << c.index;
    EXPECT_EQ(AtaIsSmartSupported(Disk(c.index)), c.supported) << c.index;
    EXPECT_EQ(AtaIsSmartEnabled(Disk(c.index)), c.enabled) << c.index;
  }
  // A disabled disk answers no data; enabling it brings them back.
  uint8_t untouched[512];
  std::memset(untouched, 0x5A, sizeof untouched);
  EXPECT_NE(AtaSmartReadData(Disk(1), untouched), 0);
  EXPECT_EQ(untouched[0], 0x5A);
  ASSERT_EQ(AtaSmartEnable(Disk(1)), 0);
  EXPECT_EQ(GetSmartState(Disk(1)), 1);
  ASSERT_EQ(AtaSmartDisable(Disk(1)), 0);
  EXPECT_EQ(GetSmartState(Disk(1)), 0);

  // Attribute 5 below its threshold: RETURN STATUS answers the "threshold exceeded" signature.
  Sim({"set-smart", Hex(d0), "5", "20"});
  EXPECT_EQ(AtaSmartReturnStatus(d0), 1);

  std::string table;
  FormatSmartAttributes(d0, table);
  EXPECT_EQ(table,
            "1   Raw Read Error Rate            6          100        100        OK\n"
            "5   Reallocated Sector Ct          36         20         20         BAD\n"
            "C2  Temperature Celsius            0          60         60         OK\n"
            "BE  Unknown Attribute              0          60         60         OK\n");
  std::string error;
  FormatSmartAttributes(Disk(1), error);
  EXPECT_EQ(error, "Read data error!\n");
  std::string gone;
  FormatSmartAttributes(0x7777, gone);
  EXPECT_EQ(gone, "Get device information error.\n");
}

TEST_F(DiskHealthTest, ScsiPagesOfEachDisk) {
  const uint32_t sas = Disk(2), narrow = Disk(3);
  ScanScsiLogPages(narrow);
  EXPECT_EQ(GetScsiLogPageMask(), 0x11u);
  ScsiLogEntry e[16] = {};
  EXPECT_EQ(GetScsiErrorCounters(narrow, e, 16), 7);  // page 0x03 only
  EXPECT_EQ(e[0].key, 0x0300u);
  EXPECT_EQ(e[6].key, 0x0306u);
  ScanScsiLogPages(sas);
  EXPECT_EQ(GetScsiLogPageMask(), 0x18F3u);
  ScsiLogEntry f[16] = {};
  // Read and write pages, no verify entries (all counters 0), the non-medium count.
  EXPECT_EQ(GetScsiErrorCounters(sas, f, 16), 15);
  EXPECT_EQ(f[7].key, 0x0200u);
  EXPECT_EQ(f[14].key, 0x0600u);
  ScsiLogEntry three[3] = {};
  EXPECT_EQ(GetScsiErrorCounters(sas, three, 3), 3);
  EXPECT_EQ(GetScsiCacheStatistics(sas, f, 16), 5);
  EXPECT_EQ(GetScsiPowerOnTime(sas, f, 16), 2);
  EXPECT_EQ(f[0].value, 72000u);
  uint8_t current = 0, reference = 0;
  EXPECT_EQ(GetScsiTemperature(sas, &current, &reference), 0);
  EXPECT_EQ(current, 35);
  EXPECT_EQ(reference, 60);
  EXPECT_EQ(ScsiGetGrownDefectCount(narrow), 31);
  EXPECT_EQ(ScsiGetGrownDefectCount(sas), 0);

  // Reporting state through MODE SENSE(6), and on the disk that needs the 10-byte forms.
  for (uint32_t disk : {sas, narrow}) {
    EXPECT_EQ(GetScsiIeReportingState(disk), 1) << disk;
    EXPECT_EQ(DisableScsiIeReporting(disk), 0) << disk;
    EXPECT_EQ(GetScsiIeReportingState(disk), 0) << disk;  // kept by the disk
  }
  // A SATA disk answers MODE SENSE with a check condition: a failure, not mode data.
  uint8_t mode[64];
  EXPECT_EQ(ScsiModeSense(Disk(0), 0x1C, 0, mode, sizeof mode), -1);
  EXPECT_EQ(GetScsiIeReportingState(Disk(0)), -1);
  EXPECT_EQ(DisableScsiIeReporting(Disk(0)), -1);
}

TEST_F(DiskHealthTest, InformationalExceptionFromLogPageOrSense) {
  const uint32_t sas = Disk(2), narrow = Disk(3);
  uint8_t asc = 1, ascq = 1;
  ScanScsiLogPages(sas);
  EXPECT_EQ(CheckScsiIeStatus(sas, &asc, &ascq), 0);
  EXPECT_EQ(asc, 0);
  Sim({"set-ie", Hex(sas), "0x5d", "0x10"});
  EXPECT_EQ(CheckScsiIeStatus(sas, &asc, &ascq), 1);
  EXPECT_EQ(asc, 0x5D);
  EXPECT_EQ(ascq, 0x10);
  // Without the IE page in the mask the code comes from REQUEST SENSE.
  Sim({"set-ie", Hex(narrow), "0x0b", "0x01"});
  ScanScsiLogPages(Disk(0));  // a SATA disk: no pages
  EXPECT_EQ(GetScsiLogPageMask(), 0u);
  EXPECT_EQ(GetScsiIeStatus(narrow, &asc, &ascq), 1);
  EXPECT_EQ(asc, 0x0B);
  // Another sense code is no informational exception.
  Sim({"set-ie", Hex(narrow), "0x29", "0"});
  EXPECT_EQ(CheckScsiIeStatus(narrow, &asc, &ascq), 0);
  EXPECT_EQ(asc, 0x29);
}

TEST_F(DiskHealthTest, PassRaisesOneEventPerFailingDisk) {
  EXPECT_EQ(CelsiusToFahrenheit(59), 138);
  EXPECT_EQ(CelsiusToFahrenheit(60), 140);
  // Everything cool and sound: no events (190 at 70 C is not looked at while 194 exists).
  EXPECT_TRUE(PassEvents().empty());

  const uint32_t d0 = Disk(0), sas = Disk(2);
  Sim({"set-temp", Hex(d0), "60"});
  Sim({"set-temp", Hex(sas), "60"});
  const std::string sataHot = "W Disk '" + Model(0) + "' (Location: " + Identifier(0) + ") temperature is higher than threshold.";
  EXPECT_EQ(PassEvents(), std::vector<std::string>{sataHot});  // SATA at 140 F warns, SAS at 140 F not
  Sim({"set-temp", Hex(sas), "61"});
  EXPECT_EQ(PassEvents(), (std::vector<std::string>{
                              sataHot, "W Disk '" + Model(2) + "' (Location: " + Identifier(2) +
                                           ") temperature is higher than threshold."}));
  // A pending exception replaces the temperature warning of that disk; the reallocated-sector entry
  // comes before the hot temperature entry in this disk's table, so the error decides.
  Sim({"set-ie", Hex(sas), "0x5d", "0"});
  Sim({"set-smart", Hex(d0), "5", "20"});
  const std::string sataFailing =
      "E Disk '" + Model(0) + "' (Location: " + Identifier(0) + ") is  about to fail because of bad sector critical.";
  const std::string sasFailing = "W Disk '" + Model(2) + "' (Location: " + Identifier(2) + ") is  about to fail (check IE fail). ";
  EXPECT_EQ(PassEvents(), (std::vector<std::string>{sataFailing, sasFailing}));
  // No memory between passes: the next pass reports the same findings again, once each.
  EXPECT_EQ(PassEvents(), (std::vector<std::string>{sataFailing, sasFailing}));
  EXPECT_TRUE(ServerFlags::Test(ServerFlags::EventsToMail));
}

TEST_F(DiskHealthTest, EvaluateSmartBlocksRules) {
  auto block = [](std::vector<std::array<uint8_t, 3>> entries, bool thresholds) {
    std::vector<uint8_t> b(512, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
      b[2 + 12 * i] = entries[i][0];
      if (thresholds) b[2 + 12 * i + 1] = entries[i][1];
      else {
        b[2 + 12 * i + 3] = entries[i][1];
        b[2 + 12 * i + 5] = entries[i][2];
      }
    }
    return b;
  };
  struct Case {
    std::vector<std::array<uint8_t, 3>> data;  // id, value, raw[0]
    std::vector<std::array<uint8_t, 3>> thr;   // id, threshold
    int verdict;
  };
  const Case cases[] = {
      {{{5, 35, 0}}, {{5, 36, 0}}, 2},                     // below its threshold
      {{{5, 36, 0}}, {{5, 36, 0}}, 0},                     // equal is fine
      {{{194, 0, 60}}, {{194, 0, 0}}, 1},                  // 140 F reaches 140
      {{{194, 0, 59}}, {{194, 0, 0}}, 0},                  // 138 F
      {{{194, 0, 30}, {190, 0, 80}}, {{194, 0, 0}}, 0},    // 190 only without 194
      {{{190, 0, 60}}, {{190, 0, 0}}, 1},
      {{{194, 0, 70}, {5, 1, 0}}, {{194, 0, 0}, {5, 36, 0}}, 1},  // first entry decides
      {{{0, 0, 90}, {5, 1, 0}}, {{0, 0, 0}, {5, 36, 0}}, 2},      // empty entries skipped
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> data = block(c.data, false), thr = block(c.thr, true);
    EXPECT_EQ(EvaluateSmartBlocks(data.data(), thr.data(), 140), c.verdict);
  }
  EXPECT_EQ(EvaluateSmartAttributes(0x7777, 140), -1);
  EXPECT_EQ(EvaluateSmartAttributes(Disk(1), 140), -1);  // disabled: no blocks
  EXPECT_EQ(CheckDeviceSmart(Disk(0)), 0);
  EXPECT_EQ(CheckDeviceSmart(0x7777), -1);
}

}  // namespace

}  // namespace zb
