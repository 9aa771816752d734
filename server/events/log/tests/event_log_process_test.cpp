// Several processes on one event log: appends from many writers (with trims in between) keep every
// line whole, and a trim killed at any moment leaves either the old or the new log.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "server/events/log/event_line.h"
#include "server/events/log/event_log_file.h"
#include "server/events/log/tests/event_test_support.h"

namespace zb {

namespace {

using events_test::FreshFolder;
using events_test::ReadText;
using events_test::WriteText;

// Builds a log of numbered 100-byte lines, CR LF included, as close to `size` as whole lines allow
// without going over it. 0xFFF00 (1,048,320) gives 10,483 lines or 1,048,300 bytes, so callers
// can't count on the exact size.
std::string FillerLog(std::size_t size) {
  std::string log;
  int number = 0;
  while (log.size() + 100 <= size) {
    std::string line = FormatEventLine('I', 1, MakePackedTime({26, 1, 1, 0, 0, 0}), "filler " + std::to_string(number++));
    line.resize(98, '.');
    log += line + "\r\n";
  }
  return log;
}

// Splits a log into its lines (without CR LF); false when some line does not end in CR LF.
bool SplitLines(const std::string& text, std::vector<std::string>* lines) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    // The `nl == pos` test has to come before `text[nl - 1]`: for a bare LF at offset 0 that index
    // would wrap around, and later in the text it would read the previous line's end. A last line
    // without LF is refused too, so a torn tail fails the split. Lines found before the failure
    // stay in `lines`.
    if (nl == std::string::npos || nl == pos || text[nl - 1] != '\r') return false;
    lines->push_back(text.substr(pos, nl - 1 - pos));
    pos = nl + 1;
  }
  return true;
}

// Names come in directory order, unsorted, which is enough for a comparison with a single expected
// name. A folder that can't be opened gives an empty list, so that comparison fails as well.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    ::closedir(dir);
  }
  return names;
}

struct WriterCase {
  const char* name;
  std::size_t startSize;  // filler already in the log
  int writers;
  int linesEach;
};

class EventLogWriters : public ::testing::TestWithParam<WriterCase> {};

TEST_P(EventLogWriters, EveryLineStaysWhole) {
  const WriterCase& c = GetParam();
  const std::string folder = FreshFolder();
  const std::string path = folder + "/nvlzb_shared.log";
  ASSERT_TRUE(WriteText(path, FillerLog(c.startSize)));

  // All writers are started before the first wait, so that their appends can overlap.
  std::vector<pid_t> workers;
  for (int w = 0; w < c.writers; ++w) {
    workers.push_back(events_test::StartWorker({"append", path, std::to_string(w), std::to_string(c.linesEach)}));
    ASSERT_GT(workers.back(), 0);
  }
  for (pid_t worker : workers) EXPECT_EQ(events_test::WaitWorker(worker), 0) << "an append failed";

  std::vector<std::string> lines;
  ASSERT_TRUE(SplitLines(ReadText(path), &lines)) << "a torn or merged line";
  // Every line parses, and each writer's lines that are left appear in its order, ending with its last.
  std::map<int, int> lastSeen;
  for (const std::string& line : lines) {
    EventLineFields f;
    ASSERT_TRUE(ParseEventLine(line, &f)) << line;
    int w = -1;
    int i = -1;
    // Filler lines don't match this pattern and are left out of the order check.
    if (std::sscanf(std::string(f.text).c_str(), "writer %d line %d", &w, &i) == 2) {
      EXPECT_EQ(f.controller, w + 1);
      if (lastSeen.count(w) != 0) {
        EXPECT_EQ(i, lastSeen[w] + 1) << line;
      }
      lastSeen[w] = i;
    }
  }
  ASSERT_EQ(static_cast<int>(lastSeen.size()), c.writers);
  for (const auto& [w, last] : lastSeen) EXPECT_EQ(last, c.linesEach - 1) << "writer " << w;
  EXPECT_EQ(EventLogFile(path).CountLines(), static_cast<int>(lines.size()));
  if (c.startSize == 0) {
    EXPECT_EQ(static_cast<int>(lines.size()), c.writers * c.linesEach) << "no event lost";
  } else {
    EXPECT_LT(ReadText(path).size(), 0x100000u + 20000u) << "trims kept the log bounded";
  }
  EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"nvlzb_shared.log"}) << "no temporary file left";
}

// The second case starts 276 bytes below the 0x100000 limit, so trims set in while all four
// writers are appending. The first stays far below it, which is why its line count can be checked
// exactly: 4 * 250 = 1,000.
INSTANTIATE_TEST_SUITE_P(Processes, EventLogWriters,
                         ::testing::Values(WriterCase{"empty log", 0, 4, 250},
                                           WriterCase{"at the trim limit", 0xFFF00, 4, 600}),
                         [](const ::testing::TestParamInfo<WriterCase>& info) {
                           return std::string(info.param.startSize == 0 ? "EmptyLog" : "AtTrimLimit");
                         });

TEST(EventLogCrash, KilledTrimLeavesOldOrNewLog) {
  const std::string folder = FreshFolder();
  const std::string path = folder + "/nvlzb_crash.log";
  // 10,985 filler lines, 1,098,500 bytes, are above the limit, so the worker's trim has work to
  // do. The expected result begins behind the first line end at or after the trim offset.
  const std::string original = FillerLog(0x100000 + 50000);
  const std::string trimmed = original.substr(original.find('\n', kEventLogTrimOffset) + 1);
  int sawOld = 0;
  int sawNew = 0;
  for (int round = 0; round < 40; ++round) {
    ASSERT_TRUE(WriteText(path, original));
    events_test::WorkerPipes io;
    const pid_t worker = events_test::StartWorker({"trim", path}, &io);
    ASSERT_GT(worker, 0);
    char byte = 0;
    // Waiting for the worker's byte keeps its start-up time out of the delay below, which runs
    // from 0 to 3.9 ms over the 40 rounds.
    ASSERT_EQ(::read(io.fromWorker, &byte, 1), 1) << "the worker is ready";
    ASSERT_EQ(::write(io.toWorker, "g", 1), 1);
    // Kill it at a different moment each round: before, during or after its work.
    std::this_thread::sleep_for(std::chrono::microseconds(round * 100));
    ::kill(worker, SIGKILL);
    // The log may be read only once the worker is gone. Its exit status is ignored, since it may
    // have been killed or have finished first.
    events_test::WaitWorker(worker);
    ::close(io.toWorker);
    ::close(io.fromWorker);
    const std::string now = ReadText(path);
    ASSERT_TRUE(now == original || now == trimmed) << "round " << round << ": a log of " << now.size() << " bytes";
    (now == original ? sawOld : sawNew) += 1;
    // A later writer finds a consistent log and the mutex free.
    ASSERT_EQ(events_test::WaitWorker(events_test::StartWorker({"append", path, "0", "1"})), 0);
    EventRecord back;
    ASSERT_EQ(EventLogFile(path).ReadEvent(&back, 0), 0);
    EXPECT_EQ(std::string(back.text).substr(0, 14), "writer 0 line ");
    ASSERT_EQ(EventLogFile(path).ReadEvent(&back, 1), 0);
    EXPECT_EQ(std::string(back.text).substr(0, 7), "filler ");
  }
  // The split depends on the machine's timing, so it is printed and not checked.
  std::printf("killed trims: %d left the old log, %d the new one\n", sawOld, sawNew);
}

}  // namespace

}  // namespace zb
