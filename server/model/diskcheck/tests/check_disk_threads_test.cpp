// The check table under the real worker thread: page threads read and stop checks while the worker
// steps them. Run under ThreadSanitizer (ZB_TSAN) this shows that slot copies never interleave with
// the worker's updates and that a stopped or reused slot never receives a late step's results.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <unistd.h>

#include "server/model/diskcheck/check_disk.h"
#include "server/model/model_hooks.h"
#include "server/model/tests/array_ops_fixture.h"

namespace zb {

namespace {

const bool kRegistered = model_test::RegisterFolderEnvironment();

void QuickSleep(int ms) { ::usleep(static_cast<useconds_t>(ms) * 100); }  // a tenth of the time asked

// Three disks with two bad sectors each. The first is far larger than the others, so that its check
// is still running when the test stops it however fast the worker steps (its steps follow each other
// without a pause); the checks of the other two end within the test.
std::string Scenario() {
  std::string s =
      "{\"clock\": \"manual\", \"drivers\": [{\"name\": \"nvliop\", \"version\": \"0x02010000\", "
      "\"controllers\": [{\"scsi_port\": 0, \"model\": \"ZephonBay 5805A\", \"channels\": 1, \"disks\": [";
  for (int i = 0; i < 3; ++i) {
    s += std::string(i ? "," : "") + "{\"channel\": 0, \"slot\": " + std::to_string(i) +
         ", \"serial\": \"T" + std::to_string(i) + "\", \"sectors\": " + (i == 0 ? "68719476736" : "1048576") +
         ", \"bad_sectors\": [640, 900000]}";
  }
  return s + "], \"arrays\": []}]}]}";
}

class CheckDiskThreadsTest : public ops_test::OpsTest {};

TEST_F(CheckDiskThreadsTest, ReadersAndStopsWhileTheWorkerSteps) {
  Load(Scenario());
  SetCheckDiskSleeper(&QuickSleep);
  StartCheckDiskThread();
  ASSERT_NE(GetCheckProgressReader(), nullptr);
  const uint32_t a = Disk(0), b = Disk(1), c = Disk(2);
  ASSERT_EQ(StartCheckDisk(a, 1, 1), 0);
  ASSERT_EQ(StartCheckDisk(b, 1, 0), 0);

  std::atomic<bool> done{false};
  std::atomic<int> sawRunning{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      while (!done.load()) {
        CheckDiskJob job{};
        const uint32_t id = r == 0 ? a : (r == 1 ? b : c);
        if (GetCheckDiskStatus(id, &job) == 0) {
          // Whatever the moment of the copy, it is one consistent check of this disk.
          EXPECT_EQ(job.deviceId, id);
          EXPECT_LE(job.nextLba, job.capacity);
          EXPECT_LE(job.badSectorsFixed, job.badSectorsFound);
          EXPECT_LT(job.progress, 100u);
          if (job.state == CheckDiskState::Running) sawRunning.fetch_add(1);
        }
        uint64_t next = 0, capacity = 0;
        GetCheckProgressReader()(id, &next, &capacity);
        PickNextCheckDisk();
        ::usleep(200);  // page requests come and go; they do not spin against the worker
      }
    });
  }
  // Let the first check run a while, stop it mid-way and queue another disk in its slot.
  for (int i = 0; i < 2000 && sawRunning.load() == 0; ++i) ::usleep(1000);
  ::usleep(20000);
  ASSERT_EQ(StopCheckDisk(a), 0);
  ASSERT_EQ(StartCheckDisk(c, 1, 0), 0);
  CheckDiskJob fresh{};
  ASSERT_EQ(GetCheckDiskStatus(c, &fresh), 0);
  EXPECT_EQ(fresh.badSectorsFound, 0u);  // nothing of the stopped check landed in the reused slot
  // The remaining checks run to their end (bounded wait).
  for (int i = 0; i < 60000 && (FindCheckDiskSlot(b) >= 0 || FindCheckDiskSlot(c) >= 0); ++i) ::usleep(1000);
  done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_GT(sawRunning.load(), 0);
  EXPECT_EQ(FindCheckDiskSlot(b), -1);
  EXPECT_EQ(FindCheckDiskSlot(c), -1);
  // A check frees its slot before it posts its result: the last event may come a moment later.
  auto completed = [] {
    int n = 0;
    for (const ops_test::Posted& p : PostedSinceLoad())
      n += p.text.find("checking completed with 2 bad sector(s) found,you can") != std::string::npos ? 1 : 0;
    return n;
  };
  for (int i = 0; i < 5000 && completed() < 2; ++i) ::usleep(1000);
  EXPECT_EQ(completed(), 2);  // b and c, each once
  ResetAllCheckDisk();
}

}  // namespace

}  // namespace zb
