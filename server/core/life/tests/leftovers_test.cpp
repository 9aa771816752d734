// Start-up removes what crashed processes left: old temporary copies of data files, private
// temporary folders and stop events of processes that no longer exist; nothing of live processes
// or of other programs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/folders.h"
#include "server/core/life/leftovers.h"
#include "server/core/life/monitor_thread.h"
#include "server/core/runtime/server_state.h"
#include "server/model/tests/model_test_env.h"
#include "tests/support/temp_folder.h"

namespace zb {

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Writes a small file and sets its modification time `ageSeconds` into the past.
void MakeFile(const std::string& path, int ageSeconds) {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, "x", 1), 1);
  ::close(fd);
  timeval times[2];
  ::gettimeofday(&times[0], nullptr);
  times[0].tv_sec -= ageSeconds;
  times[1] = times[0];
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// The id of a process that has ended.
pid_t DeadPid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(LeftoverNames, DataFileTemporaryCopies) {
  const struct {
    const char* name;
    bool ours;
  } cases[] = {
      {".DrvSvr.ini.a1B2c3", true},        {".nvlzbuser.dat.XyZ123", true},  {".nvlzb_nvliop.log.abcdef", true},
      {".nvlrec_0.bin.Q1w2E3", true},      {"DrvSvr.ini", false},            {".DrvSvr.ini.abc", false},
      {".other.dat.abcdef", false},        {".nvlzbuser.dat.ab-def", false}, {"nvlzbuser.dat.abcdef", false},
      {"..abcdef", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsDataFileTemp(c.name), c.ours) << c.name;
}

// One temporary tree for the whole program, shared with the other test files linked into it: the
// platform folders are looked up once per process.
const bool kEnvironment = model_test::RegisterFolderEnvironment();
const zb::test::TempFolder& Folder() { return model_test::FolderEnvironment::Folder(); }

class LeftoversTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(kEnvironment && !Folder().Path().empty()); }
};

TEST_F(LeftoversTest, OldTemporaryCopiesOfDataFilesGo) {
  const std::string data = Folder().Sub("data");
  ASSERT_TRUE(zb::platform::MakeDirs(data));
  const struct {
    std::string path;
    int age;
    bool removed;
  } cases[] = {
      {data + "/.nvlzbuser.dat.AAAAAA", 3600, true},
      {data + "/.nvlzbuser.dat.BBBBBB", 5, false},  // maybe being written right now
      {data + "/.other.txt.CCCCCC", 3600, false},
      {data + "/nvlzbuser.dat", 3600, false},
      {zb::platform::ProgramDir() + "/.DrvSvr.ini.DDDDDD", 3600, true},
  };
  for (const auto& c : cases) MakeFile(c.path, c.age);
  EXPECT_GE(RemoveLeftovers({data}), 2);
  for (const auto& c : cases) EXPECT_EQ(Exists(c.path), !c.removed) << c.path;
}

TEST_F(LeftoversTest, TemporaryFoldersAndStopEventsOfDeadProcessesGo) {
  const std::string tmp = Folder().TmpDir();
  const pid_t dead = DeadPid();
  const std::string deadFolder = tmp + "/zephon." + std::to_string(dead) + ".AbCdEf";
  const std::string liveFolder = tmp + "/zephon." + std::to_string(::getppid()) + ".AbCdEf";
  const std::string foreign = tmp + "/zephon.AbCdEf";
  for (const auto& f : {deadFolder, liveFolder, foreign}) ASSERT_TRUE(zb::platform::MakeDirs(f + "/inner", 0700));
  MakeFile(deadFolder + "/inner/page.xml", 0);
  const std::string own = zb::platform::TempDir();  // this process's folder stays
  ASSERT_TRUE(Exists(own));

  char hex[32];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(dead));
  const std::string deadEvent = "/" + std::string(kTerminateEventPrefix) + hex;
  const std::string liveEvent = "/" + TerminateEventName(static_cast<unsigned long>(::getpid()));
  sem_unlink(deadEvent.c_str());
  sem_unlink(liveEvent.c_str());
  sem_t* a = sem_open(deadEvent.c_str(), O_CREAT | O_EXCL, 0600, 0);
  sem_t* b = sem_open(liveEvent.c_str(), O_CREAT | O_EXCL, 0600, 0);
  ASSERT_NE(a, SEM_FAILED);
  ASSERT_NE(b, SEM_FAILED);
  sem_close(a);
  sem_close(b);

  // Every start sweeps the machine's stop events: a server starting beside this test may remove
  // the dead process's event first, so only the folder in this test's own temporary tree is sure
  // to be counted by this call.
  EXPECT_GE(RemoveLeftovers({}), 1);
  EXPECT_FALSE(Exists(deadFolder));
  EXPECT_TRUE(Exists(liveFolder));
  EXPECT_TRUE(Exists(foreign));
  EXPECT_TRUE(Exists(own));
  EXPECT_FALSE(Exists("/dev/shm/sem." + deadEvent.substr(1)));
  EXPECT_TRUE(Exists("/dev/shm/sem." + liveEvent.substr(1)));
  sem_unlink(liveEvent.c_str());
}

TEST(MonitorStart, FirstPassWaitsForTheWebServer) {
  // Ready after a few polls: the wait answers true; with the shutdown begun: false at once.
  int polls = 0;
  EXPECT_TRUE(WaitForWebServer([&] { return ++polls >= 3; }));
  EXPECT_EQ(polls, 3);
  ServerFlags::Set(ServerFlags::ShuttingDown);
  polls = 0;
  EXPECT_FALSE(WaitForWebServer([&] { return ++polls >= 3; }));
  EXPECT_EQ(polls, 0);
  ServerFlags::Clear(ServerFlags::ShuttingDown);
}

}  // namespace

}  // namespace zb
