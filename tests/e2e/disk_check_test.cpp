// zbnode end to end with the simulated controller: a disk surface check started from the web GUI on
// a disk with bad sectors, watched half done through the progress poll while other pages are
// served, ended with its repairs and events; the command interpreter's disk detail with the
// simulated disks' health values; the health pass (at start-up, then from a scheduled task) raising
// each finding once per pass.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/zbnode_machine.h"

namespace {

using namespace std::chrono_literals;
using zb::test::CountOf;
using zb::test::HttpResponse;
using zb::test::XmlElementText;

using zb::test::ReadAll;

// The disk check runs through the simulated scan: a longer wait than the shared default.
template <typename F>
bool Eventually(F check, std::chrono::milliseconds timeout = 30s, std::chrono::milliseconds step = 50ms) {
  return zb::test::Eventually(check, timeout, step);
}

// The command interpreter's reply with the page's escapes undone.
std::string ReplyText(const std::string& body) {
  const std::string text = XmlElementText(body, "res");
  std::string out;
  const std::pair<const char*, char> escapes[] = {
      {"&#x0A;", '\n'}, {"&#x09;", '\t'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
  for (size_t i = 0; i < text.size();) {
    bool done = false;
    for (const auto& [escape, c] : escapes) {
      const std::string e(escape);
      if (text.compare(i, e.size(), e) == 0) {
        out += c;
        i += e.size();
        done = true;
        break;
      }
    }
    if (!done) out += text[i++];
  }
  return out;
}

// Four disks of 1,048,576 sectors: CHK0 verifies 262,144 sectors a second (a whole check takes about
// 4 s), SAS1 reads 41 degrees, BAD2's reallocated-sector value is below its threshold, AIR3 reports
// only the airflow temperature (190) at 61 degrees.
const char kScenario[] = R"({"clock": "manual", "drivers": [{"name": "nvliop", "controllers": [
  {"scsi_port": 0, "model": "ZephonBay 5805A", "channels": 4, "disks": [
    {"channel": 0, "slot": 0, "model": "ZB-HD1000S", "serial": "CHK0", "sectors": 1048576,
     "health": {"verify_pace": 262144}},
    {"channel": 1, "slot": 0, "model": "ZB-SAS600", "serial": "SAS1", "sas": true, "sectors": 1048576,
     "health": {"temperature": 41}},
    {"channel": 2, "slot": 0, "model": "ZB-HD1000S", "serial": "BAD2", "sectors": 1048576,
     "health": {"attributes": [{"id": 1, "value": 100, "threshold": 6}, {"id": 5, "value": 20, "threshold": 36},
                               {"id": 194, "value": 65, "raw": 35}]}},
    {"channel": 3, "slot": 0, "model": "ZB-HD1000S", "serial": "AIR3", "sectors": 1048576,
     "health": {"attributes": [{"id": 9, "value": 98, "raw": 1200}, {"id": 190, "value": 40, "raw": 61}]}}
  ], "arrays": []}]}]})";

// The check's worker runs at the lowest priority: on a busy machine it may take much longer than
// its four seconds.
constexpr std::chrono::milliseconds kCheckTime = 180s;

class DiskCheckE2eTest : public zb::test::ZbnodeMachineTest {
 protected:
  void SetUp() override {
    ZbnodeMachineTest::SetUp();
    const std::string scenario = folder.Sub("check.json");
    ASSERT_TRUE(folder.WriteFile(scenario, kScenario));
    AddEnvironment("NVLZB_MONITOR_PASS_MS=100");
    UseScenario(scenario);
    ASSERT_TRUE(ResetSimulator());
  }
  // The device id of a disk (hexadecimal, as pages write it) from "nvlsim show".
  std::string DiskId(const std::string& serial) {
    std::string out;
    if (Sim({"show"}, &out) < 0) return "";
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find("disk 0x");
      if (at == std::string::npos || line.find("serial " + serial + " ") == std::string::npos) continue;
      return line.substr(at + 7, line.find(' ', at + 7) - (at + 7));
    }
    return "";
  }
  void StartServer() { ASSERT_TRUE(OpenSession()); }
  HttpResponse Post(const std::string& target, const std::string& body) {
    return ZbnodeMachineTest::Post(target, body, "", 15000);
  }
  std::string Command(const std::string& line) {
    return ReplyText(Post("/0/cli.cgi", "userid=" + sid_ + "&func=Sendcmd&cmd=" + line).body);
  }
  std::string Log() { return ReadAll(folder.SystemDir() + "/nvlzb_nvliop.log"); }
  // Starts a check without fixing on disk `id` and waits until checkdisktime.cgi shows it running
  // with at least 1 % done.
  void StartCheckAndWaitForProgress(const std::string& id);
  // Expects `log` to say once that the check it says was started stopped before its end, and never
  // that it completed.
  static void ExpectTheStartedCheckStoppedOnce(const std::string& log);
};

// One running check as checkdisktime.cgi reports it.
struct Progress {
  bool running = false;
  int percent = -1;
  std::string remaining;  // "hh:mm:ss", or "" while not known
};

Progress FindCheck(const std::string& xml, const std::string& diskId) {
  Progress p;
  for (size_t at = xml.find("<checkdisk>"); at != std::string::npos; at = xml.find("<checkdisk>", at + 1)) {
    const size_t end = xml.find("</checkdisk>", at);
    const std::string block = xml.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (XmlElementText(block, "diskid") != diskId) continue;
    p.running = true;
    p.percent = std::stoi(XmlElementText(block, "process"));
    p.remaining = XmlElementText(block, "remaining_time");
  }
  return p;
}

void DiskCheckE2eTest::ExpectTheStartedCheckStoppedOnce(const std::string& log) {
  const std::string startText = "Start to check disk(";
  const size_t s = log.find(startText);
  ASSERT_NE(s, std::string::npos) << log;
  const std::string where = log.substr(s + startText.size(), log.find(").", s) - s - startText.size());
  EXPECT_EQ(CountOf(log, "Stop checking disk(" + where + "),stopped before its end, "), 1u) << log;
  EXPECT_EQ(log.find("checking completed"), std::string::npos) << log;
}

void DiskCheckE2eTest::StartCheckAndWaitForProgress(const std::string& id) {
  ASSERT_EQ(Post("/0/devman.cgi", "userid=" + sid_ + "&func=ChkStart&devid=disk_" + id + "&fix=0").status, 200);
  ASSERT_TRUE(Eventually(
      [&] {
        const Progress p = FindCheck(Post("/0/checkdisktime.cgi", "userid=" + sid_).body, id);
        return p.running && p.percent >= 1;
      },
      kCheckTime, 100ms))
      << Log();
}

TEST_F(DiskCheckE2eTest, CheckFromWebGuiIsSeenHalfDoneAndRepairsWhatItCan) {
  // Bad sectors: two in one range, one in the middle, the very last sector. The first repair fails.
  ASSERT_EQ(Sim({"add-bad-sectors", "CHK0", "5000", "2"}), 0);
  ASSERT_EQ(Sim({"add-bad-sectors", "CHK0", "500000", "1"}), 0);
  ASSERT_EQ(Sim({"add-bad-sectors", "CHK0", "1048575", "1"}), 0);
  ASSERT_EQ(Sim({"fail-call", "nvl_rebuild_data_block_v2", "1"}), 0);
  const std::string id = DiskId("CHK0");
  ASSERT_FALSE(id.empty());
  StartServer();

  const HttpResponse started = Post("/0/devman.cgi", "userid=" + sid_ + "&func=ChkStart&devid=disk_" + id + "&fix=1");
  ASSERT_EQ(started.status, 200) << started.head;
  // The answer is the array page; the disk's element offers to stop its check.
  const size_t disk = started.body.find("id=\"disk_" + id + "\"");
  ASSERT_NE(disk, std::string::npos) << started.body;
  EXPECT_NE(started.body.find("<checkdisk des=\"Stop\"", disk), std::string::npos) << started.body;

  // Half done: the poll reports a percentage between 1 and 99 with a remaining time.
  Progress half;
  ASSERT_TRUE(Eventually(
      [&] {
        half = FindCheck(Post("/0/checkdisktime.cgi", "userid=" + sid_).body, id);
        return half.running && half.percent >= 1 && half.percent <= 99 && !half.remaining.empty();
      },
      kCheckTime, 100ms))
      << "last seen: " << half.percent << " " << half.remaining << "\n" << Log();
  ASSERT_EQ(half.remaining.size(), 8u);
  EXPECT_EQ(half.remaining[2], ':');
  EXPECT_EQ(half.remaining[5], ':');

  // Other pages are served while the check runs: the array page shows it under way.
  const HttpResponse page = Post("/0/arrman.cgi", "userid=" + sid_);
  ASSERT_EQ(page.status, 200);
  const size_t element = page.body.find("id=\"disk_" + id + "\"");
  ASSERT_NE(element, std::string::npos);
  const size_t check = page.body.find("<checkdisk des=\"Stop\" des2=\"doing\">", element);
  ASSERT_NE(check, std::string::npos) << page.body;
  const int shown = std::stoi(XmlElementText(page.body, "process", check));
  EXPECT_GE(shown, half.percent);
  EXPECT_LE(shown, 99);
  const Progress after = FindCheck(Post("/0/checkdisktime.cgi", "userid=" + sid_).body, id);
  EXPECT_TRUE(after.running) << "the check ended before the page came back";

  // The end: four found, three repaired (the first repair failed), each event once.
  ASSERT_TRUE(Eventually([&] { return Log().find("checking completed with") != std::string::npos; }, kCheckTime))
      << Log();
  const std::string log = Log();
  const std::string startText = "Start to check disk(";
  const size_t s = log.find(startText);
  ASSERT_NE(s, std::string::npos) << log;
  const std::string where = log.substr(s + startText.size(), log.find(") with fixing.", s) - s - startText.size());
  ASSERT_FALSE(where.empty());
  EXPECT_EQ(CountOf(log, "Start to check disk(" + where + ") with fixing."), 1u) << log;
  for (const char* lba : {"5000", "5001", "500000", "1048575"})
    EXPECT_EQ(CountOf(log, where + " found bad sector at " + lba + "!"), 1u) << lba << "\n" << log;
  EXPECT_EQ(CountOf(log, "Failed to repair sector 5000 " + where + "!"), 1u) << log;
  for (const char* lba : {"5001", "500000", "1048575"})
    EXPECT_EQ(CountOf(log, "Successed to repair sector " + std::string(lba) + " " + where + "!"), 1u) << lba;
  EXPECT_EQ(CountOf(log, "Disk(" + where +
                           ") checking completed with 4 bad sector(s) found,3 bad sector(s) have been fixed,"
                           "please recheck it again to confirm."),
            1u)
      << log;
  EXPECT_EQ(CountOf(log, "repair sector"), 4u);
  EXPECT_FALSE(FindCheck(Post("/0/checkdisktime.cgi", "userid=" + sid_).body, id).running);

  // The machine keeps the sector that could not be repaired, and the disk's bad-sector mark.
  const std::string kept = ReadAll(folder.StateDir() + "/disks/0x" + id + ".json");
  EXPECT_NE(kept.find("\"bad_sectors\":[5000]"), std::string::npos) << kept;
  EXPECT_NE(kept.find("\"bad_sector\":true"), std::string::npos) << kept;
}

TEST_F(DiskCheckE2eTest, StopFromWebGuiEndsARunningCheck) {
  const std::string id = DiskId("CHK0");
  ASSERT_FALSE(id.empty());
  // The pace from the shell: a whole check at 131,072 sectors a second takes about 8 s.
  ASSERT_EQ(Sim({"set-verify-pace", "0x" + id, "131072"}), 0);
  EXPECT_EQ(Sim({"set-verify-pace", "CHK0"}), 2);             // the pace is missing
  EXPECT_EQ(Sim({"set-verify-pace", "CHK0", "fast"}), 1);     // refused by the disk
  EXPECT_EQ(Sim({"set-verify-pace", "NOSUCH", "100"}), 1);
  StartServer();
  ASSERT_NO_FATAL_FAILURE(StartCheckAndWaitForProgress(id));
  const HttpResponse stopped = Post("/0/devman.cgi", "userid=" + sid_ + "&func=ChkStop&devid=disk_" + id);
  ASSERT_EQ(stopped.status, 200);
  // The answer shows the disk without a check: it offers a new one.
  const size_t disk = stopped.body.find("id=\"disk_" + id + "\"");
  ASSERT_NE(disk, std::string::npos) << stopped.body;
  EXPECT_NE(stopped.body.find("<checkdisk des=\"Start\"", disk), std::string::npos) << stopped.body;
  EXPECT_FALSE(FindCheck(Post("/0/checkdisktime.cgi", "userid=" + sid_).body, id).running);
  const std::string log = Log();
  ASSERT_NO_FATAL_FAILURE(ExpectTheStartedCheckStoppedOnce(log));
  EXPECT_EQ(log.find("not found any bad sector"), std::string::npos) << "a stopped check never reads as clean\n" << log;
}

// A switch to another driver stops the running check of the driver it leaves; the stop event tells
// how far the check came instead of reading as a clean disk.
TEST_F(DiskCheckE2eTest, DriverSwitchStopsARunningCheckAndSaysHowFar) {
  std::string text = kScenario;
  const std::string end = "], \"arrays\": []}]}";
  const size_t at = text.rfind(end);
  ASSERT_NE(at, std::string::npos);
  text.insert(at + end.size(), R"(, {"name": "zbsas", "controllers": [{"scsi_port": 1, "model": "ZephonBay 5862T",
    "channels": 1, "disks": [{"channel": 0, "model": "ZB-HD1000S", "serial": "OTH0", "sectors": 1048576}],
    "arrays": []}]})");
  ASSERT_TRUE(folder.WriteFile(folder.Sub("check.json"), text));  // the scenario SetUp named
  ASSERT_TRUE(ResetSimulator());
  const std::string id = DiskId("CHK0");
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(Sim({"set-verify-pace", "0x" + id, "65536"}), 0);  // about 16 s for the whole disk
  StartServer();
  ASSERT_NO_FATAL_FAILURE(StartCheckAndWaitForProgress(id));
  ASSERT_EQ(Post("/0/Switch.cgi", "userid=" + sid_ + "&switchname=zbsas&switchid=1").status, 200);
  std::string log;
  ASSERT_TRUE(Eventually([&] {
    log = Log();
    return log.find("Stop checking disk(") != std::string::npos;
  })) << log;
  const std::string head = "),stopped before its end, ";
  const size_t stop = log.find(head);
  ASSERT_NE(stop, std::string::npos) << log;
  const std::string rest = log.substr(stop + head.size(), log.find('\r', stop) - stop - head.size());
  unsigned long long checked = 0;
  char tail[64] = {};
  ASSERT_EQ(std::sscanf(rest.c_str(), "%llu of 1048576 sectors checked, %63[^\n]", &checked, tail), 2) << rest;
  EXPECT_GT(checked, 0u) << rest;
  EXPECT_LT(checked, 1048576u) << rest;
  EXPECT_STREQ(tail, "no bad sector found in them.");
  EXPECT_EQ(log.find("not found any bad sector"), std::string::npos) << log;
  EXPECT_EQ(log.find("checking completed"), std::string::npos) << log;
}

// A server stop (a restart's first half) ends a running check: the log says it stopped and how far
// it came, once, instead of the check vanishing without a word.
TEST_F(DiskCheckE2eTest, ServerStopEndsARunningCheckWithItsEvent) {
  const std::string id = DiskId("CHK0");
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(Sim({"set-verify-pace", "0x" + id, "16384"}), 0);  // about 64 s for the whole disk
  StartServer();
  ASSERT_NO_FATAL_FAILURE(StartCheckAndWaitForProgress(id));
  ASSERT_TRUE(StopServer());
  ExpectTheStartedCheckStoppedOnce(Log());
}

TEST_F(DiskCheckE2eTest, QueryDeviceShowsTheDisksHealthValues) {
  ASSERT_EQ(Sim({"set-smart", "CHK0", "9", "70"}), 0);
  StartServer();
  // Device names of the interpreter, by model.
  const std::string list = Command("query devices");
  auto nameOf = [&](const std::string& model, int nth) {
    std::istringstream lines(list);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(model) == std::string::npos || line.find('/') == std::string::npos) continue;
      if (nth-- == 0) return line.substr(0, line.find('\t'));
    }
    return std::string();
  };
  const std::string sata = nameOf("ZB-HD1000S", 0), sas = nameOf("ZB-SAS600", 0);
  ASSERT_FALSE(sata.empty()) << list;
  ASSERT_FALSE(sas.empty()) << list;

  // SATA: the attribute rows with the disk's values and built-in names.
  const std::string ata = Command("query devices " + sata);
  EXPECT_NE(ata.find("Status: S.M.A.R.T OK.\n"), std::string::npos) << ata;
  auto row = [](unsigned id, const char* name, int threshold, int value, int worst, const char* verdict) {
    char line[160];
    std::snprintf(line, sizeof line, "%-3X %-30s %-10d %-10d %-10d %s\n", id, name, threshold, value, worst, verdict);
    return std::string(line);
  };
  const std::string rows[] = {
      row(1, "Raw Read Error Rate", 6, 100, 100, "OK"),
      row(5, "Reallocated Sector Ct", 36, 100, 100, "OK"),
      row(9, "Power On Hours", 0, 70, 70, "OK"),
      row(0xC2, "Temperature Celsius", 0, 65, 50, "OK"),
  };
  for (const std::string& r : rows) EXPECT_NE(ata.find(r), std::string::npos) << r << "\n" << ata;
  // A reallocated-sector value below its threshold: the disk's own status says it fails.
  ASSERT_EQ(Sim({"set-smart", "CHK0", "5", "30"}), 0);
  const std::string failing = Command("query devices " + sata);
  EXPECT_NE(failing.find("Status: S.M.A.R.T Failed.\n"), std::string::npos) << failing;
  EXPECT_EQ(failing.find("Reallocated Sector Ct"), std::string::npos) << failing;

  // SAS: status, temperature, reporting state and the log values of the simulated disk.
  auto padded = [](const std::string& name, const std::string& value) {
    return name + std::string(name.size() < 50 ? 50 - name.size() : 0, ' ') + "\t" + value + "\n";
  };
  std::string scsi = Command("query devices " + sas);
  EXPECT_NE(scsi.find("S.M.A.R.T Status OK.\t\tDevice Temperature: 41 (Celsius)\n"), std::string::npos) << scsi;
  const std::string lines[] = {
      padded("Exception Control and Warning:", "Enabled."),
      padded("Total read errors ", "6"),
      padded("Total uncorrected write errors ", "18"),
      padded("Non medium errors ", "2"),
      padded("Blocks sent to initiator ", "1000"),
      padded("I/O commands with size larger than segment size ", "5000"),
      padded("Power on time (minutes)", "72000"),
      padded("Remaining minutes until next internal test ", "1440"),
  };
  for (const std::string& line : lines) EXPECT_NE(scsi.find(line), std::string::npos) << line << "\n" << scsi;

  // Changed values are read afresh.
  ASSERT_EQ(Sim({"set-temp", "SAS1", "47"}), 0);
  ASSERT_EQ(Sim({"set-ie", "SAS1", "0x5d", "0x10"}), 0);
  scsi = Command("query devices " + sas);
  EXPECT_NE(scsi.find("S.M.A.R.T Status Failed.\t\tDevice Temperature: 47 (Celsius)\n"), std::string::npos) << scsi;
}

TEST_F(DiskCheckE2eTest, HealthPassRaisesEachFindingOncePerPass) {
  ASSERT_EQ(Sim({"set-ie", "SAS1", "0x5d", "0x10"}), 0);
  StartServer();
  // The pass goes through the disks in order; AIR3 is the last one.
  ASSERT_TRUE(Eventually([&] { return Log().find("AIR3") != std::string::npos; })) << Log();
  const std::string log = Log();
  // BAD2's reallocated sectors, AIR3's airflow temperature, SAS1's exception: one event each, none
  // for the healthy CHK0.
  const std::string findings[] = {
      "Disk 'ZB-SAS600-SAS1' (Location: Device_1_2) is  about to fail (check IE fail). ",
      "Disk 'ZB-HD1000S-BAD2' (Location: Device_1_3) is  about to fail because of bad sector critical.",
      "Disk 'ZB-HD1000S-AIR3' (Location: Device_1_4) temperature is higher than threshold.",
  };
  for (const std::string& f : findings) EXPECT_EQ(CountOf(log, f), 1u) << f << "\n" << log;
  EXPECT_EQ(CountOf(log, "Disk '"), 3u) << log;
  EXPECT_EQ(log.find("CHK0"), std::string::npos) << log;

  // A daily disk-health task due now runs the pass once more: each finding is logged once again.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  if (local.tm_min == 59 && local.tm_sec >= 55) {  // the task fires within its own hour only
    std::this_thread::sleep_for(std::chrono::seconds(61 - local.tm_sec));
    now = std::time(nullptr);
    localtime_r(&now, &local);
  }
  const HttpResponse added =
      Post("/0/task.cgi", "userid=" + sid_ + "&func=AddTask&tasktype=dqm&taskname=health&occurstype2=daily" +
                              "&start_hour=" + std::to_string(local.tm_hour) +
                              "&start_minute=" + std::to_string(local.tm_min) + "&start_second=0");
  ASSERT_EQ(added.status, 200);
  EXPECT_EQ(added.body.find("error"), std::string::npos) << added.body;
  ASSERT_TRUE(Eventually([&] { return CountOf(Log(), findings[2]) == 2; })) << Log();
  std::this_thread::sleep_for(500ms);  // five more scheduler ticks: the task does not fire again
  const std::string twice = Log();
  for (const std::string& f : findings) EXPECT_EQ(CountOf(twice, f), 2u) << f << "\n" << twice;
  EXPECT_EQ(CountOf(twice, "Disk '"), 6u) << twice;
}

}  // namespace
