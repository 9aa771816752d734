// Fixture of the interpreter tests: a fresh simulated machine per test (manual clock), the model
// root over it, the event log of the test's folder, and Run() that prepares the interpreter and
// runs one command line the way cli.cgi does. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "nvlio/nvlsim.h"
#include "server/cli/cli_interpreter.h"
#include "server/cli/core/cli_device_table.h"
#include "server/core/access/user_record.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/server_state.h"
#include "server/events/log/event_log.h"
#include "server/events/log/event_record.h"
#include "server/model/raid_system.h"
#include "server/model/tests/model_test_env.h"
#include "server/model/tests/sim_session.h"

namespace zb {

namespace cli_test {

inline constexpr uint32_t kAllRights = 0xFFFFFFFFu;

// Driver capabilities for LoadDisks: block codes 5 to 11, names of up to 16 characters, RAID 0 (up
// to 16 disks) and RAID 1 (2 disks) with every cache policy, then `moreTypes` (further entries of
// the type list, each with its leading ", ").
inline std::string CapsWithRaid0And1(const std::string& moreTypes) {
  return "{\"min_block\": 5, \"max_block\": 11, \"max_name_length\": 16, \"types\": ["
         "{\"level\": \"RAID 0\", \"max_members\": 16, \"cache\": 7}, {\"level\": \"RAID 1\", \"max_members\": 2, "
         "\"cache\": 7}" + moreTypes + "]}";
}

struct Reply {
  int result = 0;
  std::string text;
};

class CliSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("NVLIO_CLOCK", "manual", 1);
    SetServerDriver("nvliop", 0);
  }
  void TearDown() override { session_.reset(); }

  // A fresh machine from the scenario text ("" the built-in one) with an empty event log.
  void Load(const std::string& scenario) {
    session_.reset();
    session_ = std::make_unique<model_test::SimSession>(model_test::FolderEnvironment::Folder().Path(), scenario);
    ASSERT_TRUE(session_->Opened());
    BuildDataPaths();
    DeleteEventLog(0);
    RaidSystem::GetInstance()->Invalidate();
    ASSERT_TRUE(RaidSystem::GetInstance()->IsValid());
  }
  // A machine of `disks` disks, one per port (named 1/1, 1/2, ...), these arrays and capabilities.
  void LoadDisks(int disks, const std::vector<model_test::ArraySpec>& arrays = {}, const std::string& caps = "",
                 const std::string& diskExtra = "") {
    Load(PortScenario(disks, arrays, caps, diskExtra));
  }

  // The scenario text of LoadDisks: driver "nvliop" on port 0, one controller with a channel per
  // disk; `diskExtra` adds JSON members to every disk.
  static std::string PortScenario(int disks, const std::vector<model_test::ArraySpec>& arrays,
                                  const std::string& caps = "", const std::string& diskExtra = "") {
    std::string text = "{\"clock\": \"manual\", \"drivers\": [{\"name\": \"nvliop\", \"version\": \"0x02010000\"";
    if (!caps.empty()) text += ", \"caps\": " + caps;
    text += ", \"controllers\": [{\"scsi_port\": 0, \"model\": \"ZephonBay 5805A\", \"recovery_area\": false, "
            "\"channels\": " + std::to_string(disks < 1 ? 1 : disks) + ", \"disks\": [";
    for (int i = 0; i < disks; ++i) {
      text += (i ? ", " : "");
      text += "{\"channel\": " + std::to_string(i) + ", \"slot\": 0, \"model\": \"ZB-HD1000S\", \"serial\": \"ZBT" +
              std::to_string(10000 + i) + "\", \"capacity_gb\": 1000";
      if (!diskExtra.empty()) text += ", " + diskExtra;
      text += "}";
    }
    text += "], \"arrays\": " + model_test::ArraysJson(arrays) + "}]}]}";
    return text;
  }

  // One command request: preparation, the command, the model refresh after it.
  static Reply Run(const std::string& line, uint32_t rights = kAllRights, const char* user = "admin") {
    Reply reply;
    PrepareCli();
    std::vector<char> buffer(kCliOutputSize, 0);
    reply.result = ExecuteCliCommand(line.c_str(), buffer.data(), buffer.size(), rights, user);
    reply.text = buffer.data();
    RaidSystem::GetInstance()->Refresh();
    return reply;
  }

  // The device id of a name of the interpreter's table (after a preparation).
  static uint32_t Id(const char* name) {
    PrepareCli();
    return static_cast<uint32_t>(FindCliDeviceId(name));
  }
  static NvlDeviceInfoV4 Info(uint32_t id) {
    NvlDeviceInfoV4 info;
    std::memset(&info, 0, sizeof info);
    info.size = sizeof info;
    nvl_get_device_info_v4(id, &info);
    return info;
  }
  static int ArrayCount() {
    uint32_t ids[64] = {};
    return nvl_get_logical_devices(ids, 64);
  }

  // Texts of everything posted since the machine was loaded, oldest first.
  static std::vector<std::string> Posted() {
    std::vector<std::string> out;
    auto record = std::make_unique<NotificationRecord>();
    for (int n = 0; ReadNotification(0, record.get(), n) == 0; ++n) {
      out.insert(out.begin(), std::string(record->text, strnlen(record->text, sizeof record->text)));
    }
    return out;
  }

  std::unique_ptr<model_test::SimSession> session_;
};

inline bool RegisterEnvironment() { return model_test::RegisterFolderEnvironment(); }

// Every program that includes this fixture registers the environment (once, however many files).
inline const bool kEnvironmentRegistered = RegisterEnvironment();

// A copy of a field of a packed record (a reference to it may be misaligned).
template <class T>
T Value(T v) {
  return v;
}

}  // namespace cli_test

}  // namespace zb
