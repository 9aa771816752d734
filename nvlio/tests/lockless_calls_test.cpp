// Calls that take no file lock: a read whose cached machine is current answers without the state
// folder's lock, and still sees at once what another process changed, an injected failure, and a
// background task that fell due with the wall clock; a write that ran on its copy before it took
// the lock saves that copy only when no other process saved meanwhile.
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "nvlio/sim_scenario.h"
#include "nvlio/tests/sim_fixture.h"

namespace {

class LocklessCalls : public nvltest::DefaultMachine {
 protected:
  // Runs fn in a forked child: another process using the same state folder.
  static bool InChildProcess(const std::function<bool()>& fn) {
    const pid_t pid = fork();
    if (pid == 0) _exit(fn() ? 0 : 1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Runs reads() while another process holds the exclusive lock of the state folder. True when
  // reads() returned while the lock was still held: the holder keeps it until told that the reads
  // are done (or 60 s pass, far beyond what the reads take, so a read that waits for the lock ends
  // the test instead of hanging it).
  bool ReadsWhileAnotherProcessHoldsTheLock(const std::function<void()>& reads) {
    int pair[2];  // "h" from the holder once it holds the lock, "d" to it when the reads are done
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    const std::string lock = dir_ + "/state/state.lock";
    const pid_t pid = fork();
    if (pid == 0) {
      close(pair[0]);
      const int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(2);
      if (send(pair[1], "h", 1, MSG_NOSIGNAL) != 1) _exit(2);
      pollfd p{pair[1], POLLIN, 0};
      const bool told = poll(&p, 1, 60000) == 1;
      _exit(told ? 0 : 1);
    }
    close(pair[1]);
    char c = 0;
    const bool locked = read(pair[0], &c, 1) == 1;
    if (locked) reads();
    (void)send(pair[0], "d", 1, MSG_NOSIGNAL);  // the holder may have given up already
    close(pair[0]);
    int status = 0;
    return locked && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

TEST_F(LocklessCalls, AReadOfACurrentMachineTakesNoFileLock) {
  // Without change stamps (the identity of the files checked at every call) and within a batch
  // (after a stamp: the generation alone).
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "within a batch" : "without batches");
    uint64_t stamp = 0;
    if (batch) {
      ASSERT_EQ(nvl_get_change_stamp(&stamp), 0);
    }
    const uint32_t flags = Info(D(0)).disk.flags;  // the cache is current now
    const bool unblocked = ReadsWhileAnotherProcessHoldsTheLock([&] {
      EXPECT_EQ(Info(D(0)).disk.flags, flags);
      EXPECT_EQ(Disks(), disks_);
      EXPECT_TRUE(Arrays().empty());
    });
    EXPECT_TRUE(unblocked) << "the reads waited for the lock another process held";
  }
}

struct OtherProcessCase {
  const char* what;
  std::function<bool(const std::vector<uint32_t>& disks)> change;  // run in another process
  std::function<void(const std::vector<uint32_t>& disks)> next_reads;  // what the next reads answer here
};

TEST_F(LocklessCalls, WhatAnotherProcessDidIsSeenByTheNextRead) {
  const std::vector<OtherProcessCase> cases = {
      {"a disk failed",
       [](const std::vector<uint32_t>& d) { return nvlsim_fail_disk(d[1]) == 0; },
       [](const std::vector<uint32_t>& d) { EXPECT_TRUE(Info(d[1]).disk.flags & NVL_DISK_DISABLED); }},
      {"an array created",
       [](const std::vector<uint32_t>& d) { return NVL_ID_VALID(Create(NVL_RAID_1, {d[2], d[3]}, "Elsewhere")); },
       [](const std::vector<uint32_t>&) { EXPECT_EQ(Arrays().size(), 1u); }},
      {"two failures injected into a read",
       [](const std::vector<uint32_t>&) { return nvlsim_fail_call("nvl_get_physical_devices", 2) == 0; },
       [](const std::vector<uint32_t>&) {
         uint32_t ids[8];
         EXPECT_LT(nvl_get_physical_devices(ids, 8), 0);
         EXPECT_LT(nvl_get_physical_devices(ids, 8), 0);
         EXPECT_GT(nvl_get_physical_devices(ids, 8), 0) << "two failures, then answers again";
       }},
  };
  // Without change stamps, then within one batch (no stamp asked between the change and the read).
  for (const bool batch : {false, true}) {
    ASSERT_EQ(nvlsim_reset(), 0) << nvlsim_last_error();
    ASSERT_EQ(nvl_dev_init(nullptr, 1), 0);
    uint64_t stamp = 0;
    if (batch) {
      ASSERT_EQ(nvl_get_change_stamp(&stamp), 0);
    }
    for (const OtherProcessCase& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (batch ? ", within a batch" : ", without batches"));
      (void)Info(D(0));  // the cache is current
      (void)Disks();
      ASSERT_TRUE(InChildProcess([&] { return c.change(disks_); }));
      c.next_reads(disks_);
    }
  }
}

TEST_F(LocklessCalls, ABackgroundTaskThatFellDueEndsAtTheNextRead) {
  // The wall clock, and a rebuild of one second: it falls due while nothing changes the machine.
  std::string text = nvlsim::DefaultScenarioText();
  const std::string slow = "\"rebuild_s\": 600";
  ASSERT_NE(text.find(slow), std::string::npos);
  text.replace(text.find(slow), slow.size(), "\"rebuild_s\": 1");
  setenv("NVLIO_CLOCK", "real", 1);
  UseScenario(text);
  ASSERT_EQ(nvl_dev_init(nullptr, 1), 0);
  const uint32_t id = Create(NVL_RAID_1, {D(0), D(1)}, "Mirror");
  ASSERT_TRUE(NVL_ID_VALID(id));
  ASSERT_EQ(nvl_add_spare_disk(D(2)), 0);
  ASSERT_EQ(nvlsim_fail_disk(D(1)), 0);  // the spare takes over and the rebuild starts
  uint64_t stamp = 0;
  ASSERT_EQ(nvl_get_change_stamp(&stamp), 1) << "a rebuild moves with the wall clock";
  Events();
  // Only reads from here on: the rebuild's end is found by one of them (waiting far longer than
  // the rebuild's second).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (State(id) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(State(id), 0u);
  EXPECT_EQ(EventTypes(Events()), std::vector<int>{NVL_EVT_REBUILD_COMPLETED});
  setenv("NVLIO_CLOCK", "manual", 1);
}

// True when /proc/locks shows a process waiting for a lock on the file of inode `ino`.
bool SomeoneWaitsForTheLock(ino_t ino) {
  std::ifstream locks("/proc/locks");
  const std::string needle = ":" + std::to_string(ino) + " ";
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(needle) != std::string::npos) return true;
  return false;
}

TEST_F(LocklessCalls, AWriteThatRanBeforeTheLockIsRedoneWhenAnotherProcessSavedMeanwhile) {
  // The write ran on its copy without the lock, then waits for the lock another process holds.
  // That process saves a change of its own meanwhile (or not): the write must neither lose it
  // nor be lost.
  for (const bool batch : {false, true}) {
    for (const bool other_saves : {false, true}) {
      SCOPED_TRACE(std::string(batch ? "within a batch" : "without batches") +
                   (other_saves ? ", the other process saves" : ", the other process only locks"));
      ASSERT_EQ(nvlsim_reset(), 0) << nvlsim_last_error();
      ASSERT_EQ(nvl_dev_init(nullptr, 1), 0);
      uint64_t stamp = 0;
      if (batch) {
        ASSERT_EQ(nvl_get_change_stamp(&stamp), 0);
      }
      const uint32_t first = Create(NVL_RAID_1, {D(0), D(1)}, "Before");
      ASSERT_TRUE(NVL_ID_VALID(first));
      ASSERT_EQ(Arrays().size(), 1u);  // the cache is current
      const std::string state = dir_ + "/state/state.json", lock = dir_ + "/state/state.lock";
      struct stat st {};
      ASSERT_EQ(stat(lock.c_str(), &st), 0);
      int pair[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      const pid_t pid = fork();
      if (pid == 0) {  // holds the lock until the write waits for it; renames the array as a save would
        close(pair[0]);
        const int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || send(pair[1], "h", 1, MSG_NOSIGNAL) != 1) _exit(2);
        bool waits = false;
        for (int i = 0; i < 60000 && !(waits = SomeoneWaitsForTheLock(st.st_ino)); ++i) usleep(1000);
        if (!waits) _exit(3);
        if (other_saves) {
          std::ifstream in(state);
          std::stringstream text;
          text << in.rdbuf();
          std::string json = text.str();
          const size_t at = json.find("\"Before\"");
          if (at == std::string::npos) _exit(4);
          json.replace(at, 8, "\"Edited\"");
          std::ofstream(state + ".new") << json;
          uint64_t generation = 0;
          if (std::rename((state + ".new").c_str(), state.c_str()) != 0 ||
              pread(fd, &generation, sizeof generation, 0) != sizeof generation)
            _exit(5);
          ++generation;
          if (pwrite(fd, &generation, sizeof generation, 0) != sizeof generation) _exit(5);
        }
        _exit(0);  // the lock goes with the process
      }
      close(pair[1]);
      char c = 0;
      ASSERT_EQ(read(pair[0], &c, 1), 1);
      close(pair[0]);
      const uint32_t second = Create(NVL_RAID_1, {D(2), D(3)}, "Written");  // waits for the holder
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_EQ(WEXITSTATUS(status), 0) << "the write never waited for the lock";
      ASSERT_TRUE(NVL_ID_VALID(second));
      EXPECT_EQ(Arrays().size(), 2u);
      EXPECT_STREQ(Info(first).array.name, other_saves ? "Edited" : "Before");
      EXPECT_STREQ(Info(second).array.name, "Written");
      // And another process sees both.
      EXPECT_TRUE(InChildProcess([&] {
        nvl_dev_init(nullptr, 1);
        return Arrays().size() == 2 && std::string(Info(first).array.name) == (other_saves ? "Edited" : "Before");
      }));
    }
  }
}

}  // namespace
