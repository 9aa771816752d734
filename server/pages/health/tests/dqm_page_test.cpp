// dqm.cgi against simulated SATA and SAS disks: attributes, temperatures and their critical marks,
// the summary message and events, disks without S.M.A.R.T., the threshold and the switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/core/access/user_record.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/server_settings.h"
#include "server/core/runtime/server_state.h"
#include "server/events/log/event_log.h"
#include "server/model/device_record.h"
#include "server/model/health/disk_health.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/pages/arrays/tests/arrays_test_support.h"
#include "server/pages/health/dqm_page.h"
#include "server/views/tests/views_test_support.h"

namespace zb {

namespace {

using Doc = std::unique_ptr<PageDocument>;
using Params = std::map<std::string, std::string>;
using views_test::ChildText;

// Disks: 0 SATA at 40 C with a reallocated-sector count of 258; 1 SATA with S.M.A.R.T. switched
// off; 2 SATA without S.M.A.R.T.; 3 SATA that does not answer; 4 SAS.
const std::string& ScenarioFile() {
  // The scenario file is written on the first call only; later tests get the same path. The
  // temporary stream closes at the end of its statement, so the whole text is on disk before the
  // path is handed out.
  static const std::string path = [] {
    const std::string file = views_test::ModelTest::Folder() + "/dqm.json";
    std::ofstream(file)
        << "{\"clock\": \"manual\", \"drivers\": [{\"name\": \"nvliop\", \"version\": \"0x02010000\", "
           "\"controllers\": [{\"scsi_port\": 0, \"model\": \"ZephonBay 5805A\", \"channels\": 1, \"disks\": ["
           "{\"channel\": 0, \"slot\": 0, \"serial\": \"S0\", \"model\": \"ZB-HD1000S\", \"health\": {\"attributes\": ["
           "{\"id\": 5, \"value\": 90, \"threshold\": 10, \"raw\": 258}, {\"id\": 194, \"value\": 60, \"raw\": 40}]}},"
           "{\"channel\": 0, \"slot\": 1, \"serial\": \"S1\", \"health\": {\"smart\": \"disabled\"}},"
           "{\"channel\": 0, \"slot\": 2, \"serial\": \"S2\", \"health\": {\"smart\": \"unsupported\"}},"
           "{\"channel\": 0, \"slot\": 3, \"serial\": \"S3\", \"health\": {\"smart\": \"no-answer\"}},"
           "{\"channel\": 0, \"slot\": 4, \"serial\": \"S4\", \"sas\": true, \"model\": \"ZB-SAS600\"}"
           "], \"arrays\": []}]}]}";
    return file;
  }();
  return path;
}

// Manage() sends one request and Disk() and Info() find the parts of the answer, so a test changes
// the server state or the parameters and asks for a new document each time.
class DqmPageTest : public views_test::ModelTest {
 protected:
  const char* Scenario() const override { return ScenarioFile().c_str(); }
  void SetUp() override {
    Reload();
    ModelTest::SetUp();
    SetServerDriver("nvliop", 0);
    BuildDataPaths();
    DeleteEventLog(0);
    // The threshold is process-wide and the tests change it, so each test starts again from 140 F.
    // Disk 0 reads 40 C, which is 104 F, and so starts below it.
    ServerState.tempThreshold = 140;
  }
  // The request and the session end with this call, while the document lives on in the returned
  // pointer; checks may therefore read only the document and the server state.
  Doc Manage(const Params& params, uint32_t rights = DeviceRights) {
    auto request = arrays_test::Request(params);
    SessionInfo session = arrays_test::Session(rights);
    return Doc(ManageDqm(arrays_test::Handler(), request.get(), &session));
  }
  // Index 4 looks for the id "dskind_4". The result is null when the page lists no such disk, and
  // it points into `doc`, so it must not outlive it.
  static const tinyxml2::XMLElement* Disk(const PageDocument* doc, int index) {
    return views_test::Child(doc->root, "dsk_info", "id", ("dskind_" + std::to_string(index)).c_str());
  }
  // A SATA disk carries "smart_info" and a SAS disk "smart_info2", so the second name is tried
  // when the first is absent; null means that the disk or both elements are missing.
  static const tinyxml2::XMLElement* Info(const PageDocument* doc, int index) {
    const tinyxml2::XMLElement* disk = Disk(doc, index);
    if (disk == nullptr) return nullptr;
    const tinyxml2::XMLElement* info = disk->FirstChildElement("smart_info");
    return info != nullptr ? info : disk->FirstChildElement("smart_info2");
  }
};

TEST_F(DqmPageTest, SataAttributesTemperatureAndMarks) {
  Doc doc = Manage({});
  EXPECT_STREQ(doc->root->Attribute("title"), "DQM Management");
  const tinyxml2::XMLElement* disk = Disk(doc.get(), 0);
  ASSERT_NE(disk, nullptr) << views_test::Print(doc->root);
  EXPECT_EQ(views_test::ChildNames(disk),
            (std::vector<std::string>{"smart_info", "dskmodel", "ctlid", "port", "location", "raidmember", "badsector",
                                      "tempstatus"}));
  const tinyxml2::XMLElement* info = Info(doc.get(), 0);
  EXPECT_EQ(ChildText(info, "enable"), "true");
  EXPECT_EQ(ChildText(info, "status"), "OK");
  // The reading appears twice in different units: Celsius in the info element, Fahrenheit under
  // "tempstatus", where 40 * 9 / 5 + 32 gives 104.
  EXPECT_EQ(ChildText(info, "temperature"), "40");
  EXPECT_EQ(ChildText(disk->FirstChildElement("tempstatus"), "value"), "104");
  EXPECT_EQ(disk->FirstChildElement("tempstatus")->Attribute("critical"), nullptr);
  // 258 does not fit in one byte: a reader that kept only the low byte of the raw value would show
  // 2. The count alone sets no critical mark here; the attribute's value 90 is still above its
  // threshold 10.
  EXPECT_EQ(ChildText(disk->FirstChildElement("badsector"), "value"), "258");
  EXPECT_EQ(disk->FirstChildElement("badsector")->Attribute("critical"), nullptr);
  const tinyxml2::XMLElement* attribute = views_test::Child(info, "attribute", "id", "5");
  ASSERT_NE(attribute, nullptr);
  EXPECT_STREQ(attribute->Attribute("status"), "normal");
  EXPECT_EQ(ChildText(attribute, "value"), "90");
  EXPECT_EQ(views_test::Child(info, "attribute", "id", "c2"), nullptr);  // the temperature is no attribute
  EXPECT_EQ(ChildText(doc->root, "tempthreshold"), "140");
  EXPECT_TRUE(arrays_test::Messages(doc.get()).empty());

  // Lower the threshold below 104 F: the disk is hot and the page says so, but building it logs
  // nothing: the monitor's pass logs the warning once when it appears.
  CheckDiskHealthChanges();  // what the disks show now: nothing hot
  // An absent log counts as zero lines. Without the clamp, a first event would give a count of 1
  // against an expected -1 + 1 = 0.
  const int before = std::max(0, CountEventLines());  // -1: no log file yet
  ServerState.tempThreshold = 103;
  Doc hot = Manage({});
  const tinyxml2::XMLElement* status = Disk(hot.get(), 0)->FirstChildElement("tempstatus");
  EXPECT_STREQ(status->Attribute("critical"), "1");
  const std::string model = ChildText(Info(hot.get(), 0), "model");
  // Comparing the whole list also shows that no other disk of the scenario adds a message at this
  // threshold.
  EXPECT_EQ(arrays_test::Messages(hot.get()),
            std::vector<std::string>{"error: Disk " + model + " temperature is higher than threshold!"});
  EXPECT_EQ(std::max(0, CountEventLines()), before) << "building the page logged";
  CheckDiskHealthChanges();
  ASSERT_EQ(CountEventLines(), before + 1);
  EventRecord event;
  ASSERT_EQ(ReadEvent(0, &event, 0), 0);
  EXPECT_NE(std::string(event.text).find("temperature is higher than threshold."), std::string::npos) << event.text;

  // Views and passes while it stays hot show it and log nothing more; once it cooled down and is
  // hot again, the monitor logs it again.
  const int lines = CountEventLines();
  for (int view = 0; view < 3; ++view) {
    Doc again = Manage({});
    EXPECT_STREQ(Disk(again.get(), 0)->FirstChildElement("tempstatus")->Attribute("critical"), "1");
    CheckDiskHealthChanges();
  }
  EXPECT_EQ(CountEventLines(), lines);
  ServerState.tempThreshold = 140;
  // This pass has to run while the threshold is back at 140: it is where the monitor sees the disk
  // cooled down. Without it the disk would go from hot to hot and the last pass would log nothing.
  CheckDiskHealthChanges();
  ServerState.tempThreshold = 103;
  Doc hotAgain = Manage({});
  // The view comes before the pass to show that the page leaves both the log and the monitor's
  // pending change alone; the pass then adds exactly one line.
  EXPECT_EQ(CountEventLines(), lines);
  CheckDiskHealthChanges();
  EXPECT_EQ(CountEventLines(), lines + 1);
}

TEST_F(DqmPageTest, DisksWithoutSmartShowNotAvailable) {
  Doc doc = Manage({});
  EXPECT_EQ(ChildText(Info(doc.get(), 1), "enable"), "false");
  EXPECT_EQ(ChildText(Disk(doc.get(), 1), "temp"), "N/A");
  for (int index : {2, 3}) {
    EXPECT_EQ(ChildText(Info(doc.get(), index), "status"), "N/A") << index;
    EXPECT_EQ(Info(doc.get(), index)->FirstChildElement("attribute"), nullptr) << index;
  }
  // The SAS disk: its own info element, a defect count and a Fahrenheit reading.
  const tinyxml2::XMLElement* sas = Disk(doc.get(), 4);
  ASSERT_NE(sas, nullptr);
  ASSERT_NE(sas->FirstChildElement("smart_info2"), nullptr);
  EXPECT_NE(ChildText(sas->FirstChildElement("badsector"), "value"), "<missing>");
  // 32 is FahrenheitOf(0), the value that an unread temperature of zero would turn into. The
  // scenario gives this disk no readings, so no exact number is expected.
  EXPECT_NE(ChildText(sas->FirstChildElement("tempstatus"), "value"), "32");
}

TEST_F(DqmPageTest, ThresholdNeedsTheRightAndAValidValue) {
  // The refused texts cover both sides of the range (256, -5), characters before or after the
  // digits, and a number too large for 64 bits that must not wrap into range. Missing and empty
  // parameters give the same message. ArrayRights (0x7F) shares no bit with DeviceRights
  // (0x0F000000), so a valid 100 is refused there.
  const struct {
    const char* value;  // null: no temhold
    uint32_t rights;
    const char* message;
    int threshold;
  } cases[] = {
      {"120", DeviceRights, nullptr, 120},
      {"256", DeviceRights, "error: Invalid temperature threshold '256': a whole number from 0 to 255 is allowed.", 140},
      {"1000", DeviceRights, "error: Invalid temperature threshold '1000': a whole number from 0 to 255 is allowed.", 140},
      {"abc", DeviceRights, "error: Invalid temperature threshold 'abc': a whole number from 0 to 255 is allowed.", 140},
      {"", DeviceRights, "error: Invalid temperature threshold '': a whole number from 0 to 255 is allowed.", 140},
      {"-5", DeviceRights, "error: Invalid temperature threshold '-5': a whole number from 0 to 255 is allowed.", 140},
      {"1x", DeviceRights, "error: Invalid temperature threshold '1x': a whole number from 0 to 255 is allowed.", 140},
      {" 1", DeviceRights, "error: Invalid temperature threshold ' 1': a whole number from 0 to 255 is allowed.", 140},
      {nullptr, DeviceRights, "error: Invalid temperature threshold '': a whole number from 0 to 255 is allowed.", 140},
      {"99999999999999999999", DeviceRights,
       "error: Invalid temperature threshold '99999999999999999999': a whole number from 0 to 255 is allowed.", 140},
      {"100", ArrayRights, "error: Insufficient privilege!", 140},
      {"255", DeviceRights, nullptr, 255},
  };
  for (const auto& c : cases) {
    // Reset for each row: after the accepted 120, a refused row could not otherwise show that it
    // left 140 in place.
    ServerState.tempThreshold = 140;
    Params p = {{"func", "SetThreshold"}};
    if (c.value != nullptr) p["temhold"] = c.value;
    Doc doc = Manage(p, c.rights);
    EXPECT_EQ(ServerState.tempThreshold.load(), c.threshold) << (c.value ? c.value : "<none>");
    EXPECT_EQ(ChildText(doc->root, "tempthreshold"), std::to_string(c.threshold));
    const std::vector<std::string> messages = arrays_test::Messages(doc.get());
    if (c.message == nullptr) {
      EXPECT_TRUE(messages.empty());
    } else {
      EXPECT_EQ(messages.front(), c.message);
    }
  }
}

TEST_F(DqmPageTest, SmartSwitch) {
  // Disk ids come from the page itself, as a browser would send them back. The temporary document
  // lives to the end of the statement and the text is kept in a string of its own.
  const std::string off = ChildText(Info(Manage({}).get(), 1), "disk_id");
  const std::string unsupported = ChildText(Info(Manage({}).get(), 2), "disk_id");
  const std::string silent = ChildText(Info(Manage({}).get(), 3), "disk_id");
  Doc refused = Manage({{"func", "EnableSmart"}, {"devid", off}}, ArrayRights);
  EXPECT_EQ(ChildText(Info(refused.get(), 1), "enable"), "false");
  // The same func toggles: the first call switches disk 1 on, the second off again. It starts from
  // off because the refused request changed nothing.
  Doc on = Manage({{"func", "EnableSmart"}, {"devid", off}});
  EXPECT_EQ(ChildText(Info(on.get(), 1), "enable"), "true");
  Doc back = Manage({{"func", "EnableSmart"}, {"devid", off}});
  EXPECT_EQ(ChildText(Info(back.get(), 1), "enable"), "false");
  Doc none = Manage({{"func", "EnableSmart"}, {"devid", unsupported}});
  EXPECT_EQ(arrays_test::Messages(none.get()), std::vector<std::string>{"error: S.M.A.R.T is NOT supported."});
  EXPECT_EQ(none->root->FirstChildElement("dsk_info"), nullptr);
  Doc quiet = Manage({{"func", "EnableSmart"}, {"devid", silent}});
  EXPECT_EQ(arrays_test::Messages(quiet.get()), std::vector<std::string>{"error: Failed to get S.M.A.R.T information."});
}

// An expansion of "Data" over a third disk, paused: the target array the transform made is named as
// the array page names it ("Data (target)"), never by a name that no array card shows.
class DqmExpansionTest : public DqmPageTest {
 protected:
  const char* Scenario() const override {
    static const std::string path = [] {
      const std::string file = views_test::ModelTest::Folder() + "/dqm-expansion.json";
      std::ofstream(file)
          << "{\"clock\": \"manual\", \"drivers\": [{\"name\": \"nvliop\", \"version\": \"0x02010000\", "
             "\"controllers\": [{\"scsi_port\": 0, \"model\": \"ZephonBay 5805A\", \"channels\": 3, \"disks\": ["
             "{\"channel\": 0, \"serial\": \"E0\"}, {\"channel\": 1, \"serial\": \"E1\"}, {\"channel\": 2, \"serial\": \"E2\"}],"
             " \"arrays\": [{\"name\": \"Data\", \"level\": \"RAID 0\", \"members\": [0, 1],"
             " \"transform\": {\"level\": \"RAID 0\", \"members\": [0, 1, 2], \"name\": \"RAID_0_0\"}}]}]}]}";
      return file;
    }();
    return path.c_str();
  }
  // Array names of one disk in page order. A disk or list that is missing gives an empty vector,
  // so a comparison fails instead of a null being followed.
  static std::vector<std::string> Members(const PageDocument* doc, int index) {
    std::vector<std::string> names;
    const tinyxml2::XMLElement* disk = Disk(doc, index);
    const tinyxml2::XMLElement* list = disk != nullptr ? disk->FirstChildElement("raidmember") : nullptr;
    for (const tinyxml2::XMLElement* m = list != nullptr ? list->FirstChildElement("member") : nullptr; m != nullptr;
         m = m->NextSiblingElement("member")) {
      names.push_back(m->GetText() != nullptr ? m->GetText() : "");
    }
    return names;
  }
};

TEST_F(DqmExpansionTest, AnExpansionsTargetIsNamedAsTheArrayPageNamesIt) {
  RaidSystem* model = RaidSystem::GetInstance();
  ASSERT_EQ(model->Arrays().size(), 1u);
  ASSERT_EQ(model->Arrays()[0]->identifier, "Data");
  // Paused, as the scenario builds it (started by the resume of the array page).
  ASSERT_TRUE(static_cast<RaidArray*>(model->Arrays()[0])->HasFlags(ArrayStateBit::NeedsMigrating));
  Doc doc = Manage({});
  using Names = std::vector<std::string>;
  // Disk 2 belongs to the target alone, so its list is compared whole. Disks 0 and 1 belong to
  // both arrays, so for them only the presence of "Data" and the absence of the raw name are
  // checked.
  EXPECT_EQ(Members(doc.get(), 2), Names{"Data (target)"});
  for (int i : {0, 1}) {
    const Names names = Members(doc.get(), i);
    EXPECT_NE(std::find(names.begin(), names.end(), "Data"), names.end()) << i;
    EXPECT_EQ(std::find(names.begin(), names.end(), "RAID_0_0"), names.end()) << i;
  }
}

TEST(DqmText, Fahrenheit) {
  // 37 C is the row that tells truncation from rounding: 37 * 9 = 333, 333 / 5 = 66, plus 32 is
  // 98, while 98.6 rounded would be 99. The other rows come out whole.
  const std::pair<int, int> cases[] = {{37, 98}, {45, 113}, {0, 32}, {40, 104}, {100, 212}};
  for (const auto& [c, f] : cases) EXPECT_EQ(FahrenheitOf(c), f) << c;
}

}  // namespace

}  // namespace zb
