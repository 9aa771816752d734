// The state folder of the simulated machine: a change writes only the files whose content
// changed; a state that is inconsistent is refused with its path and set aside; a file whose
// writer died before its rename is read from its temporary file.
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "nvlio/sim_json.h"
#include "nvlio/sim_scenario.h"
#include "nvlio/tests/sim_fixture.h"

namespace {

using nvltest::SimTest;

class StateFiles : public SimTest {
 protected:
  std::string State(const std::string& name) const { return dir_ + "/state/" + name; }

  // Inode and modification time: a file that was rewritten (by a rename) has another inode.
  std::string Stamp(const std::string& name) const {
    struct stat st {};
    if (::stat(State(name).c_str(), &st) != 0) return "missing";
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_nsec);
  }

  std::string Slurp(const std::string& name) const {
    std::ifstream in(State(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  void Put(const std::string& name, const std::string& text) const {
    std::ofstream(State(name) + ".new", std::ios::binary) << text;
    ASSERT_EQ(std::rename((State(name) + ".new").c_str(), State(name).c_str()), 0);
  }

  static std::string DiskFile(uint32_t id) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "disks/0x%x.json", id);
    return buf;
  }
};

TEST_F(StateFiles, AChangeRewritesOnlyTheFilesItTouched) {
  const auto disks = Disks();
  ASSERT_EQ(disks.size(), 8u);
  const uint32_t array = Create(NVL_RAID_1, {disks[0], disks[1]}, "Pair", 20000000);
  ASSERT_TRUE(NVL_ID_VALID(array));
  const std::string state = Stamp("state.json"), member = Stamp(DiskFile(disks[0])),
                    other = Stamp(DiskFile(disks[5])), events = Stamp("events.bin");

  // Draining an event writes the event file only.
  ASSERT_EQ(nvlsim_pull_disk(disks[5]), 0);
  const std::string state_after_pull = Stamp("state.json");
  EXPECT_NE(Stamp("events.bin"), events);
  const std::string events_after_pull = Stamp("events.bin");
  NvlDriverEvent e;
  ASSERT_EQ(nvl_get_event(&e), 0);
  EXPECT_EQ(e.type, NVL_EVT_DISK_UNPLUG_PLUGIN);
  EXPECT_EQ(Stamp("state.json"), state_after_pull);
  EXPECT_NE(Stamp("events.bin"), events_after_pull);

  // A parameter change writes the state file, not the disks.
  NvlControllerParameter p;
  std::memset(&p, 0, sizeof p);
  std::strcpy(p.name, "Audible Alarm");
  p.value = 0;
  ASSERT_EQ(nvl_set_parameter(&p), 0);
  EXPECT_NE(Stamp("state.json"), state_after_pull);
  EXPECT_EQ(Stamp(DiskFile(disks[0])), member);
  EXPECT_NE(Stamp(DiskFile(disks[5])), other) << "the pull changed that disk";

  // A configuration-area write goes to the disk's own area file, nothing else.
  const std::string state_before = Stamp("state.json");
  NvlConfigRegAccess a;
  std::memset(&a, 0, sizeof a);
  a.device_id = disks[0];
  a.op = 1;
  std::memset(a.data, 0x42, 512);
  ASSERT_EQ(nvl_access_config_reg(&a), 0);
  EXPECT_EQ(Stamp("state.json"), state_before);
  EXPECT_EQ(Stamp(DiskFile(disks[0])), member);
  char config[32];
  std::snprintf(config, sizeof config, "config/0x%x.bin", disks[0]);
  EXPECT_EQ(Slurp(config).substr(0, 512), std::string(512, '\x42'));
  (void)state;
}

TEST_F(StateFiles, AnInconsistentStateIsRefusedWithItsPathAndSetAside) {
  const auto disks = Disks();
  const uint32_t array = Create(NVL_RAID_0, {disks[0], disks[1]}, "Gone", 20000000);
  ASSERT_TRUE(NVL_ID_VALID(array));
  const nlohmann::json good = nlohmann::json::parse(Slurp("state.json"));
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> damage;
  };
  const Case cases[] = {
      {"an array listing itself", [&](nlohmann::json& j) { j["arrays"][0]["members"][0] = array; }},
      {"an unknown member", [](nlohmann::json& j) { j["arrays"][0]["members"][1] = 0x7777; }},
      {"an unknown disk file", [](nlohmann::json& j) { j["disk_ids"].push_back(0x7777); }},
      {"a controller of an unknown instance", [](nlohmann::json& j) { j["controllers"][0]["instance"] = 5; }},
      {"a parent that does not list the array", [&](nlohmann::json& j) { j["arrays"][0]["parent"] = array; }},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(nvlsim_reset(), 0);
    ASSERT_TRUE(NVL_ID_VALID(Create(NVL_RAID_0, {disks[0], disks[1]}, "Gone", 20000000))) << c.what;
    nlohmann::json j = nlohmann::json::parse(Slurp("state.json"));
    c.damage(j);
    Put("state.json", j.dump());
    testing::internal::CaptureStderr();
    const auto arrays = Arrays();  // no crash, no half-read machine
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(State("state.json")), std::string::npos) << c.what << ": " << err;
    EXPECT_TRUE(arrays.empty()) << c.what << ": the scenario's initial state is used";
    EXPECT_EQ(Disks().size(), 8u) << c.what;
    EXPECT_EQ(nlohmann::json::parse(Slurp("state.json.bad")), j) << c.what << ": kept aside as it was";
  }
  (void)good;
}

TEST_F(StateFiles, AStateFileOfTheFirstFormatIsReadAndWrittenOutWhole) {
  const auto disks = Disks();
  ASSERT_TRUE(NVL_ID_VALID(Create(NVL_RAID_1, {disks[0], disks[1]}, "Old", 20000000)));
  ASSERT_EQ(nvlsim_pull_disk(disks[7]), 0);  // one pending event
  // The same machine as an earlier version wrote it: one file with the disks and events inside.
  nlohmann::json j = nlohmann::json::parse(Slurp("state.json"));
  j["format"] = 1;
  j["disks"] = nlohmann::json::array();
  for (uint32_t id : j.at("disk_ids")) {
    nlohmann::json d = nlohmann::json::parse(Slurp(DiskFile(id)));
    d["config"] = std::string(4096, id == disks[0] ? '5' : '0');
    d["staged"] = "";
    j["disks"].push_back(d);
  }
  j.erase("disk_ids");
  j["instances"][0]["events"] = nlohmann::json::array();
  NvlDriverEvent e{};
  e.type = NVL_EVT_DISK_UNPLUG_PLUGIN;
  e.device_id = disks[7];
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < sizeof e; ++i) {
    const uint8_t b = reinterpret_cast<const uint8_t*>(&e)[i];
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xF];
  }
  j["instances"][0]["events"].push_back(hex);
  std::filesystem::remove_all(State("disks"));
  std::filesystem::remove_all(State("config"));
  std::filesystem::remove(State("events.bin"));
  Put("state.json", j.dump());

  EXPECT_EQ(Disks().size(), 7u);  // read as it is
  EXPECT_EQ(nlohmann::json::parse(Slurp("state.json")).at("format"), 2) << "written out in today's files";
  // A change afterwards writes only its part; another process still reads the whole machine.
  NvlControllerParameter p;
  std::memset(&p, 0, sizeof p);
  std::strcpy(p.name, "Audible Alarm");
  ASSERT_EQ(nvl_set_parameter(&p), 0);
  std::string out, err;
  ASSERT_EQ(RunProgram({nvltest::NvlsimPath(), "show"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("\"Old\""), std::string::npos) << out;
  EXPECT_NE(out.find("1 pending events"), std::string::npos) << out;
  EXPECT_EQ(err.find("cannot be used"), std::string::npos) << err;
  char config[32];
  std::snprintf(config, sizeof config, "config/0x%x.bin", disks[0]);
  EXPECT_EQ(Slurp(config), std::string(2048, '\x55'));
  const auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].device_id, disks[7]);
}

TEST_F(StateFiles, AFileWhoseWriterDiedBeforeTheRenameIsReadFromItsTemporaryFile) {
  const auto disks = Disks();
  ASSERT_TRUE(NVL_ID_VALID(Create(NVL_RAID_0, {disks[0], disks[1]}, "Kept", 20000000)));
  // The state file moved to its temporary name, as between the removal and the rename.
  const std::string text = Slurp("state.json");
  ASSERT_EQ(std::rename(State("state.json").c_str(), State("state.json.tmp.99999").c_str()), 0);
  // Another process's view: re-read from the files.
  std::string out, err;
  EXPECT_EQ(RunProgram({nvltest::NvlsimPath(), "show"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("\"Kept\""), std::string::npos) << out;
}

}  // namespace

namespace {

TEST(StateText, TheCachedStateTextEqualsTheStateJson) {
  std::ifstream in(nvltest::ScenarioPath("array-states.json"));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  nvlsim::Machine m;
  std::string why;
  ASSERT_TRUE(nvlsim::BuildMachine(text, "test", 0, m, &why)) << why;
  nvlsim::CoreTextCache cache;
  EXPECT_EQ(nlohmann::json::parse(nvlsim::CoreToText(m, cache)), nvlsim::CoreToJson(m));
  // Changed, removed and added objects are written afresh; the others come from the cache.
  m.arrays.at(0).name = "Renamed";
  m.controllers.at(0).parameters["Audible Alarm"].value = 0;
  const nvlsim::Array gone = m.arrays.back();
  m.arrays.pop_back();
  EXPECT_EQ(nlohmann::json::parse(nvlsim::CoreToText(m, cache)), nvlsim::CoreToJson(m));
  EXPECT_EQ(cache.arrays.count(gone.id), 0u);
  m.arrays.push_back(gone);
  EXPECT_EQ(nlohmann::json::parse(nvlsim::CoreToText(m, cache)), nvlsim::CoreToJson(m));
}

}  // namespace
