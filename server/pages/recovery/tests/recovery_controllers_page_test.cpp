// The recovery page on a machine of two controllers with different flash sizes: Clear changes no
// byte of another controller's flash, the list names the arrays that keep no record, and a failed
// flash write reaches the event log.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "nvlio/nvlsim.h"
#include "server/core/access/user_record.h"
#include "server/core/runtime/data_paths.h"
#include "server/events/log/event_log.h"
#include "server/model/array_recovery.h"
#include "server/model/raid_system.h"
#include "server/model/tests/recovery_flash_helpers.h"
#include "server/pages/arrays/tests/arrays_test_support.h"
#include "server/pages/create/tests/create_test_support.h"
#include "server/pages/recovery/recovery_page.h"
#include "server/views/tests/views_test_support.h"

namespace zb {

namespace {

using arrays_test::At;
using arrays_test::Messages;
using Doc = std::unique_ptr<PageDocument>;
using Lines = std::vector<std::string>;
using Params = std::map<std::string, std::string>;

using model_test::PutFlash;

constexpr int kOtherData = 0x1F0000;  // controller 0's area offset; outside controller 1's area

std::vector<unsigned char> GetFlash(int controller, int offset, size_t length) {
  std::vector<unsigned char> bytes(length, 0);
  EXPECT_EQ(nvl_flash_read_buf(controller, offset, bytes.data(), static_cast<int>(length)), 0);
  return bytes;
}

class RecoveryControllersPageTest : public views_test::ModelTest {
 protected:
  void SetUp() override {
    RegisterRecoveryPages();
    SetRecoveryListPath(Folder() + "/nvlzbrec.bin");
    Reload();
    ModelTest::SetUp();
  }
  const char* Scenario() const override {
    return create_test::ScenarioFile("recovery-controllers", model_test::TwoControllersScenario());
  }
  static Doc Recman(const Params& params) {
    auto request = arrays_test::Request(params, HttpRequest::kMethodPost);
    SessionInfo session = arrays_test::Session(ArrayRights);
    return Doc(ManageRecovery(arrays_test::Handler(), request.get(), &session));
  }
};

// "Clear" with arrays across controllers allowed clears each controller's own records: the bytes
// another program keeps at 0x1F0000 of controller 1 (where controller 0's area lies) stay.
TEST_F(RecoveryControllersPageTest, ClearLeavesTheOtherControllersFlashAlone) {
  ASSERT_TRUE(RaidSystem::GetInstance()->CrossController());
  const std::string other = "OTHERDATA";
  PutFlash(1, kOtherData, std::vector<unsigned char>(other.begin(), other.end()));
  const std::vector<unsigned char> before = GetFlash(1, kOtherData, 65536);
  Doc list = Recman({});  // reads controller 0's area
  Doc cleared = Recman({{"func", "Backup"}, {"funname", "Clear"}});
  EXPECT_EQ(Messages(cleared.get()), Lines{"info: The Recover List has been successfully cleared."});
  EXPECT_TRUE(GetFlash(1, kOtherData, 65536) == before) << "controller 1's flash outside its area changed";
}

// With 16 records of another program in controller 0's area, the array there keeps no record: the
// list says which one cannot be recovered.
TEST_F(RecoveryControllersPageTest, TheListNamesTheArraysWithoutARecord) {
  std::vector<unsigned char> full;
  for (int i = 0; i < kFlashRecordSlots; ++i) {
    std::vector<unsigned char> r(2048, static_cast<unsigned char>(0x30 + i));
    const uint32_t tag = kRecoveryTag, length = 2048;
    std::memcpy(r.data(), &tag, 4);
    std::memcpy(r.data() + 4, &length, 4);
    full.insert(full.end(), r.begin(), r.end());
  }
  Doc cleared = Recman({{"func", "Backup"}, {"funname", "Clear"}});
  PutFlash(0, kOtherData, full);
  ::testing::internal::CaptureStderr();
  Rebuild();
  ::testing::internal::GetCapturedStderr();
  Doc list = Recman({});
  EXPECT_EQ(Messages(list.get()), Lines{std::string("warn: ") + kUnrecordedArraysText + "ZERO"});
}

// A flash write that fails is an event, not only a console line.
TEST_F(RecoveryControllersPageTest, AFailedFlashWriteReachesTheEventLog) {
  FreshEventLog();
  ASSERT_EQ(nvlsim_fail_call("nvl_flash_write_buf", 1000), 0) << nvlsim_last_error();
  ::testing::internal::CaptureStderr();
  Doc cleared = Recman({{"func", "Backup"}, {"funname", "Clear"}});
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(nvlsim_fail_call("nvl_flash_write_buf", 0), 0);
  bool logged = false;
  VisitLoggedEvents([&](int, const EventRecord& event) {
    logged = logged || std::strstr(event.text, "writing the array recovery area of controller") != nullptr;
    return !logged;
  });
  EXPECT_TRUE(logged) << "the failed write is not in the event log";
}

}  // namespace

}  // namespace zb
