// The driver table with real server processes (the stand-in server): starting with the six
// arguments, the start wait, stopping through the stop event, reaping, and stopping them all.
#include "service/server_table.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "service/server_process.h"
#include "service/tests/service_test_support.h"
#include "tests/support/temp_folder.h"

namespace zb::service {
namespace {

using test::MakeRecord;

class ServerTableTest : public zb::test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    log_ = folder.Sub("servers.log");
    setenv("FAKE_SERVER_LOG", log_.c_str(), 1);
  }
  void TearDown() override {
    // Never leave a server behind, whatever the test did.
    for (auto& table : tables_) {
      for (int i = 0; i < DRIVER_RECORD_COUNT; ++i) {
        DriverRecord r = table->RecordAt(i);
        if (r.processId != 0) kill(static_cast<pid_t>(r.processId), SIGKILL);
      }
      table->Reap();
    }
    unsetenv("FAKE_SERVER_LOG");
  }

  // A table whose start wait is the stand-in's (StandInStartWait): the outcome of a start does not
  // depend on the machine's speed. RealWaitTable uses the real start wait.
  ServerTable& Table(std::vector<DriverRecord> records, int stopWaitMs = 60000, uint8_t remote = 0) {
    ServerLaunchSettings s = Settings(stopWaitMs, remote);
    s.waitStartExit = test::StandInStartWait(log_);
    return Add(std::move(s), records);
  }
  ServerTable& RealWaitTable(std::vector<DriverRecord> records, int startWaitMs) {
    ServerLaunchSettings s = Settings(60000, 0);
    s.startWaitMs = startWaitMs;
    return Add(std::move(s), records);
  }

  std::vector<std::vector<std::string>> Log() { return test::ReadServerLog(log_); }

  std::string log_;

 private:
  ServerLaunchSettings Settings(int stopWaitMs, uint8_t remote) {
    ServerLaunchSettings s;
    s.serverPath = test::FakeServerPath();
    s.stopWaitMs = stopWaitMs;
    s.readOptions = [remote] { return ConnectionOptions{1, 1, 1, remote, 1}; };
    return s;
  }
  ServerTable& Add(ServerLaunchSettings s, std::vector<DriverRecord>& records) {
    tables_.push_back(std::make_unique<ServerTable>(std::move(s)));
    tables_.back()->Load(records.data(), static_cast<int>(records.size()));
    return *tables_.back();
  }
  std::vector<std::unique_ptr<ServerTable>> tables_;
};


// Two driver records with the ports of the one section: the second start is refused with the
// reason instead of a server that fails with "Web port in use"; with ports of its own it starts.
TEST_F(ServerTableTest, ASecondDriverOnTheSamePortsIsRefusedWithTheReason) {
  DriverRecord other = MakeRecord("zbsas", 1);
  ServerTable& t = Table({MakeRecord("nvliop", 0), other});
  ASSERT_EQ(t.StartServer("nvliop"), 1u);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(t.StartServer("zbsas"), 0u);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("the server for zbsas is not started: its ports (web 7410, event 7403) are those of the running "
                      "server for nvliop"),
            std::string::npos)
      << said;
  EXPECT_EQ(Log().size(), 1u) << "no second server was started";
  EXPECT_EQ(t.StopServer("nvliop"), 1u);

  other.currentSystemPort = 7420;
  other.eventPort = 7421;
  ServerTable& own = Table({MakeRecord("nvliop", 0), other});
  ASSERT_EQ(own.StartServer("nvliop"), 1u);
  EXPECT_EQ(own.StartServer("zbsas"), 1u);
  EXPECT_EQ(own.RunningCount(), 2);
  own.StopAll([](uint32_t, uint32_t) {});
}

TEST_F(ServerTableTest, StartsWithTheSixArgumentsQueriesAndStops) {
  ServerTable& t = Table({MakeRecord("nvliop", 0), MakeRecord("zbsas", 1, DRIVER_FLAG_OLD_INTERFACE)}, 60000, 1);
  EXPECT_EQ(t.QueryServer("zbsas"), 0u);
  EXPECT_EQ(t.StartServer("zbsas"), 1u);
  DriverRecord r = t.RecordAt(1);
  EXPECT_NE(r.flags & DRIVER_FLAG_SERVER_RUNNING, 0u);
  ASSERT_GT(r.processId, 0u);
  auto log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], (std::vector<std::string>{std::to_string(r.processId), "1", "old", "7410", "7403", "1", "zbsas"}));

  EXPECT_EQ(t.QueryServer("zbsas"), 1u);
  EXPECT_EQ(t.QueryServer("nvliop"), 0u);
  EXPECT_EQ(t.StartServer("zbsas"), 1u) << "a running server answers 1 without a second start";
  EXPECT_EQ(Log().size(), 1u);
  EXPECT_EQ(t.RunningCount(), 1);

  EXPECT_EQ(t.StopServer("zbsas"), 1u);
  EXPECT_FALSE(test::ProcessExists(static_cast<pid_t>(r.processId))) << "stopped and reaped";
  EXPECT_EQ(t.RecordAt(1).flags & DRIVER_FLAG_SERVER_RUNNING, 0u);
  EXPECT_EQ(t.QueryServer("zbsas"), 0u);
  EXPECT_EQ(t.StopServer("zbsas"), 0u) << "nothing left to stop";
}

TEST_F(ServerTableTest, UnknownDriverAnswersZero) {
  ServerTable& t = Table({MakeRecord("nvliop", 0)});
  EXPECT_EQ(t.StartServer("other"), 0u);
  EXPECT_EQ(t.StopServer("other"), 0u);
  EXPECT_EQ(t.QueryServer("other"), 0u);
  EXPECT_EQ(t.QueryServer(""), 0u) << "unused records do not answer for an empty name";
  EXPECT_TRUE(Log().empty());
}

TEST_F(ServerTableTest, ServerEndingWithinTheStartWaitIsNotStartedAndTheNextRecordIsTried) {
  // Port 90 ends after 100 ms; the second record of the same name (port 4) stays up.
  ServerTable& t = Table({MakeRecord("nvliop", 90), MakeRecord("zbsas", 90), MakeRecord("nvliop", 4)});
  EXPECT_EQ(t.StartServer("nvliop"), 1u);
  auto log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0][1], "90");
  EXPECT_EQ(log[1][1], "4");
  EXPECT_EQ(t.RecordAt(0).flags & DRIVER_FLAG_SERVER_RUNNING, 0u);
  EXPECT_EQ(t.RecordAt(0).processId, 0u);
  EXPECT_NE(t.RecordAt(2).flags & DRIVER_FLAG_SERVER_RUNNING, 0u);
  EXPECT_FALSE(test::ProcessExists(std::stoi(log[0][0]))) << "the failed server was reaped";

  EXPECT_EQ(t.StartServer("zbsas"), 0u) << "its only record fails to start";
}

TEST_F(ServerTableTest, TheRealStartWaitSeesAnEarlyEndAndCountsARunningServerAsStarted) {
  // The failing server ends after 100 ms: a wait of a minute sees that end however slow the machine.
  ServerTable& failing = RealWaitTable({MakeRecord("nvliop", 90)}, 60000);
  EXPECT_EQ(failing.StartServer("nvliop"), 0u);
  EXPECT_EQ(failing.RecordAt(0).processId, 0u);
  // A server that does not end by itself is started once the wait is over.
  ServerTable& running = RealWaitTable({MakeRecord("nvliop", 0)}, 100);
  EXPECT_EQ(running.StartServer("nvliop"), 1u);
  EXPECT_NE(running.RecordAt(0).processId, 0u);
  running.StopAll(nullptr);
}

TEST_F(ServerTableTest, ServerThatEndsByItselfIsReapedAndNoLongerRunning) {
  ServerTable& t = Table({MakeRecord("nvliop", 93)});  // ends 300 ms after its start
  ASSERT_EQ(t.StartServer("nvliop"), 1u);
  const pid_t first = static_cast<pid_t>(t.RecordAt(0).processId);
  ASSERT_TRUE(test::Eventually([&] { return t.QueryServer("nvliop") == 0; }, 60000));
  EXPECT_FALSE(test::ProcessExists(first));
  EXPECT_EQ(t.RunningCount(), 0);
  EXPECT_EQ(t.StopServer("nvliop"), 0u);
  EXPECT_EQ(t.StartServer("nvliop"), 1u) << "a new start starts a new server";
  EXPECT_EQ(Log().size(), 2u);
}

TEST_F(ServerTableTest, ServerThatIgnoresItsStopEventStaysRunning) {
  ServerTable& t = Table({MakeRecord("nvliop", 92)}, 300);
  ASSERT_EQ(t.StartServer("nvliop"), 1u);
  EXPECT_EQ(t.StopServer("nvliop"), 0u);
  EXPECT_EQ(t.QueryServer("nvliop"), 1u);
  EXPECT_NE(t.RecordAt(0).flags & DRIVER_FLAG_SERVER_RUNNING, 0u);
}

TEST_F(ServerTableTest, StopAllSignalsEveryServerFirstAndReportsProgress) {
  // Three servers that end only once all three have their stop event: a stop that waited for each
  // in turn would see none end and kill the first.
  const std::string stops = folder.Sub("stops.log");
  setenv("FAKE_SERVER_STOPS", stops.c_str(), 1);
  setenv("FAKE_SERVER_STOP_QUORUM", "3", 1);
  std::vector<DriverRecord> records = {MakeRecord("a", 91), MakeRecord("b", 91), MakeRecord("c", 91)};
  for (size_t i = 0; i < records.size(); ++i) {  // ports of their own: servers on one port are refused
    records[i].currentSystemPort = 7410 + 2 * static_cast<int>(i);
    records[i].eventPort = 7411 + 2 * static_cast<int>(i);
  }
  ServerTable& t = Table(records, 60000);
  for (const char* n : {"a", "b", "c"}) ASSERT_EQ(t.StartServer(n), 1u);
  std::vector<std::pair<uint32_t, uint32_t>> reports;
  t.StopAll([&](uint32_t cp, uint32_t hint) { reports.emplace_back(cp, hint); });
  unsetenv("FAKE_SERVER_STOPS");
  unsetenv("FAKE_SERVER_STOP_QUORUM");
  EXPECT_EQ(reports, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 24000}, {6, 12000}, {8, 0}}));
  std::vector<std::string> ended;
  for (const auto& line : test::ReadServerLog(stops)) {
    if (line.size() == 2 && line[1] == "end") ended.push_back(line[0]);
  }
  EXPECT_EQ(ended.size(), 3u) << "every server ended by itself after all three had their stop";
  EXPECT_EQ(t.RunningCount(), 0);
  for (const auto& line : Log()) EXPECT_FALSE(test::ProcessExists(std::stoi(line[0])));

  reports.clear();
  t.StopAll([&](uint32_t cp, uint32_t hint) { reports.emplace_back(cp, hint); });
  EXPECT_EQ(reports, (std::vector<std::pair<uint32_t, uint32_t>>{{9, 0}}));

  const size_t started = Log().size();
  EXPECT_EQ(t.StartServer("a"), 0u) << "no start after the stop";
  EXPECT_EQ(Log().size(), started);
}

TEST_F(ServerTableTest, EndsOfKeptServersAreNotedButNotThoseAskedToStop) {
  std::vector<DriverRecord> records = {MakeRecord("nvliop", 0), MakeRecord("zbsas", 1), MakeRecord("bad", 90)};
  for (size_t i = 0; i < records.size(); ++i) {  // ports of their own: servers on one port are refused
    records[i].currentSystemPort = 7420 + 2 * static_cast<int>(i);
    records[i].eventPort = 7421 + 2 * static_cast<int>(i);
  }
  ServerTable& t = Table(records);
  ASSERT_EQ(t.KeepRunning("nvliop"), 1u);
  ASSERT_EQ(t.StartServer("zbsas"), 1u) << "a control client's start is kept running too";
  EXPECT_TRUE(t.TakeEnds().empty());

  const pid_t first = static_cast<pid_t>(t.RecordAt(0).processId);
  ASSERT_EQ(kill(first, SIGKILL), 0);
  std::vector<ServerEnd> ends;
  ASSERT_TRUE(test::Eventually([&] {
    for (ServerEnd& e : t.TakeEnds()) ends.push_back(e);
    return !ends.empty();
  }, 60000));
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].driverName, "nvliop");
  EXPECT_EQ(ends[0].how, "ended with signal 9");
  EXPECT_FALSE(test::ProcessExists(first)) << "reaped";

  // Asked to stop: no end. A start that fails: noted only for the service's own start.
  EXPECT_EQ(t.StopServer("zbsas"), 1u);
  EXPECT_EQ(t.StartServer("bad"), 0u);
  EXPECT_TRUE(t.TakeEnds().empty());
  EXPECT_EQ(t.KeepRunning("bad"), 0u);
  ends = t.TakeEnds();
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].driverName, "bad");
  EXPECT_EQ(ends[0].how, "ended with exit code 3");
  EXPECT_EQ(t.KeepRunning("unknown"), 0u);
  EXPECT_TRUE(t.TakeEnds().empty()) << "no record, nothing to keep";

  // After StopAll nothing is kept: the servers it stops are not noted.
  ASSERT_EQ(t.KeepRunning("nvliop"), 1u);
  t.StopAll(nullptr);
  EXPECT_TRUE(t.TakeEnds().empty());
}

TEST_F(ServerTableTest, FirstStartableSkipsRecordsWhoseStartIsOff) {
  ServerTable& t = Table({MakeRecord("nvliop", 0, DRIVER_FLAG_NO_START), MakeRecord("zbsas", 1)});
  EXPECT_EQ(t.PresentCount(), 2);
  EXPECT_EQ(t.FirstStartable(), "zbsas");
  ServerTable& none = Table({MakeRecord("nvliop", 0, DRIVER_FLAG_NO_START)});
  EXPECT_EQ(none.FirstStartable(), "");
}

TEST(ServerProcess, TerminateEventNameIsLowerCaseHex) {
  EXPECT_EQ(TerminateEventName(0x1a4), "nvlzb_terminate_node_1a4");
  EXPECT_EQ(TerminateEventName(0xABCDEF), "nvlzb_terminate_node_abcdef");
}

}  // namespace
}  // namespace zb::service
