// The library's exports over a script file: listing, value names, writes, slot status, the reset
// interval, start and stop. A fake bus and a fake clock stand in for the device library.
#include "bayctl/library/enclosure_library.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bayctl/tests/fake_bus.h"
#include "tests/support/temp_folder.h"

namespace bayctl {
namespace {

class Library : public ::testing::Test {
 protected:
  Library() : lib(bus.Host(), [this] { return now; }) {}

  int Start(const std::string& text) {
    const std::string path = dir.Sub("bayctl.conf");
    std::ofstream(path, std::ios::binary) << text;
    return lib.Init(path.c_str());
  }
  std::vector<EnclosureProperty> List(int capacity = 64) {
    std::vector<EnclosureProperty> out(static_cast<size_t>(capacity));
    const int n = lib.GetProperties(out.data(), capacity);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }
  // A variable of the library's context, read through a property listing.
  int32_t Read(const std::string& expression) {
    EXPECT_EQ(Start(".prop probe\nread=" + expression + "\n"), 0);
    return List().at(0).value;
  }
  std::string ValueString(int id, int value, int length = 64) {
    std::vector<char> buf(static_cast<size_t>(length) + 1, 'X');
    const int r = lib.GetValueString(id, value, buf.data(), length);
    return std::to_string(r) + ":" + buf.data();
  }

  zb::test::TempFolder dir;
  test::FakeBus bus;
  int64_t now = 1000000;
  EnclosureLibrary lib;
};

TEST_F(Library, MissingMalformedAndEmptyFiles) {
  EXPECT_EQ(lib.Init(dir.Sub("absent.conf").c_str()), -2);
  EXPECT_EQ(Start("loop=3\n.prop A\n"), -1);
  EXPECT_EQ(Start("# only\n# comments\n"), 0);
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(Start(".init 1 +\n.prop A\nread=1\n"), -1);  // a failing .init
  EXPECT_TRUE(List().empty());                           // and nothing stays loaded
  EXPECT_EQ(lib.SetProperty(0, 1), -1);
  EXPECT_EQ(lib.SetStatus(0, 0, 1), 0);
  EXPECT_EQ(ValueString(0, 0), "-1:");
}

// A read that fails when it runs is reported with its place and reason, never passed off as a
// reading; a failing .init says why the load failed.
TEST_F(Library, FailedReadsAndInitsCarryTheirReason) {
  ASSERT_EQ(Start(".prop Good\nread=7\n"
                  ".prop Unset\nread=y + 1\n"
                  ".prop Zero\nread=1/0\n"
                  ".prop Bus\nread=@q = {1}, @r = i2c(@q), @r[0]\n"),
            0);
  bus.result = 0x21;
  const std::vector<EnclosureProperty> all = List();
  ASSERT_EQ(all.size(), 4u);
  const struct {
    int id;
    int result;
    const char* reason;
  } cases[] = {
      {0, 0, ""},
      {1, 1, "line 4:6: 'y' is read before it was assigned"},
      {2, 1, "line 6:9: division by zero"},
      {3, 1, "line 8:21: I2C transaction failed with result 33"},
      {99, -1, ""},
  };
  for (const auto& c : cases) {
    char reason[128] = "stale";
    EXPECT_EQ(lib.GetReadError(c.id, reason, sizeof reason), c.result) << c.id;
    EXPECT_STREQ(reason, c.reason) << c.id;
  }
  EXPECT_EQ(all[0].value, 7);

  char why[256];
  EXPECT_EQ(Start(".init @q = {1}, @r = i2c(@q)\n"), -1);
  lib.GetLastError(why, sizeof why);
  EXPECT_EQ(std::string(why), dir.Sub("bayctl.conf") + ":1:22: I2C transaction failed with result 33 (.init failed)");
  EXPECT_EQ(Start(".init x = (1\n"), -1);
  lib.GetLastError(why, sizeof why);
  EXPECT_EQ(std::string(why), dir.Sub("bayctl.conf") + ":1:13: missing ')' in .init");
  bus.result = 0;
  EXPECT_EQ(Start(".init @q = {1}, @r = i2c(@q)\n"), 0);
  lib.GetLastError(why, sizeof why);
  EXPECT_STREQ(why, "");
}

TEST_F(Library, OnlyTheFirstInitRunsAndVariablesCarryOver) {
  ASSERT_EQ(Start(".init x = 4\n.init x = 9\n.prop X\nread=x\nwrite=x = $v * 2\n"), 0);
  EXPECT_EQ(List().at(0).value, 4);
  EXPECT_EQ(lib.SetProperty(0, 21), 0);
  EXPECT_EQ(List().at(0).value, 42);
}

TEST_F(Library, InstancesNamesIdsAndCapacity) {
  ASSERT_EQ(Start(".prop Skip\n"
                  ".prop Fan %d\nindex=4\nloop=3\nnamearg=$i + 1\nread=$i * 100\n"
                  ".prop Fails\nread=1/0\nwrite=0\n"
                  ".prop Gone\nloop=1/0\nread=1\n"
                  ".prop Odd %d\nloop=3\nnamearg=$i == 1 ? 1/0 : $i\nread=7\n"
                  ".prop Bare %d\nloop=2\nread=1\n"),
            0);
  const std::vector<EnclosureProperty> all = List();
  const struct {
    const char* name;
    uint32_t id;
    uint32_t readonly;
    int32_t value;
  } expected[] = {
      {"Fan 1", 4, 1, 0},          {"Fan 2", 4 + 256, 1, 100}, {"Fan 3", 4 + 512, 1, 200},
      {"Fails", 5, 0, kFailedValue}, {"Odd 0", 7, 1, 7},        {"Odd 2", 7 + 512, 1, 7},
      {"Bare 0", 8, 1, 1},         {"Bare 1", 8 + 256, 1, 1},
  };
  ASSERT_EQ(all.size(), std::size(expected));
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_STREQ(all[i].name, expected[i].name) << i;
    EXPECT_EQ(all[i].id, expected[i].id) << i;
    EXPECT_EQ(all[i].readonly, expected[i].readonly) << i;
    EXPECT_EQ(all[i].value, expected[i].value) << i;
    EXPECT_EQ(all[i].low, 0);
    EXPECT_EQ(all[i].high, 1);
  }
  EXPECT_EQ(List(2).size(), 2u);
  EXPECT_STREQ(List(2)[1].name, "Fan 2");
  EXPECT_EQ(lib.GetProperties(nullptr, 5), 0);
  EnclosureProperty one[1];
  EXPECT_EQ(lib.GetProperties(one, 0), 0);
}

TEST_F(Library, LoopCountsAreBounded) {
  ASSERT_EQ(Start(".prop Many %d\nloop=100000\nread=$i\n"
                  ".prop None\nloop=0 - 5\nread=1\n"),
            0);
  const std::vector<EnclosureProperty> all = List(1000);
  ASSERT_EQ(all.size(), static_cast<size_t>(kMaxInstances));
  EXPECT_EQ(all.back().id, 255u << 8);
  EXPECT_STREQ(all.back().name, "Many 255");
}

TEST_F(Library, ValueNamesOfChoicesAndBitSets) {
  ASSERT_EQ(Start(".prop Bits\ntype=2\nstring=a;b;c\nread=5\n"
                  ".prop Choice\nlow=1\nhigh=3\nstring=x;y;z\nread=2\n"
                  ".prop Short\nhigh=4\nstring=p;;r\nread=0\n"),
            0);
  const struct {
    int id;
    int value;
    int length;
    const char* result;
  } cases[] = {
      {0, 0, 64, "0:a"},    {0, 2, 64, "0:c"},   {0, 3, 64, "-1:"},   {0, 32, 64, "-1:"},  {0, -1, 64, "-1:"},
      {0x300, 1, 64, "0:b"},  // the instance bits do not matter
      {1, 1, 64, "0:x"},    {1, 3, 64, "0:z"},   {1, 4, 64, "-1:"},   {1, 0, 64, "-1:"},
      {2, 1, 64, "0:"},     {2, 2, 64, "0:r"},   {2, 3, 64, "-1:"},   {2, 4, 64, "-1:"},
      {9, 0, 64, "-1:"},    {1, 2, 1, "0:"},     {0, 0, 1, "0:"},
  };
  for (const auto& c : cases) EXPECT_EQ(ValueString(c.id, c.value, c.length), c.result) << c.id << " " << c.value;
  char tiny[3];
  ASSERT_EQ(Start(".prop Long\nstring=abcdef\nread=0\n"), 0);
  EXPECT_EQ(lib.GetValueString(0, 0, tiny, 3), 0);
  EXPECT_STREQ(tiny, "ab");
  EXPECT_EQ(lib.GetValueString(0, 0, nullptr, 3), -1);
  EXPECT_EQ(lib.GetValueString(0, 0, tiny, 0), -1);
}

TEST_F(Library, WritesBindValueAndInstance) {
  ASSERT_EQ(Start(".prop RO\nread=1\n"
                  ".prop RW\nloop=2\nread=@t[$i]\nwrite=@t[$i] = $v\n"
                  ".prop Neg\nread=ni\nwrite=ni = $i\n"
                  ".prop Broken\nread=0\nwrite=@t[300] = 1\n"),
            0);
  EXPECT_EQ(lib.SetProperty(0, 5), -1);  // read-only
  EXPECT_EQ(lib.SetProperty(77, 5), -1);  // no such property
  EXPECT_EQ(lib.SetProperty(1, 45), 0);
  EXPECT_EQ(lib.SetProperty(1 | 256, 46), 0);
  EXPECT_EQ(lib.SetProperty(2 | static_cast<int>(0xFFFFFF00u), 0), 0);
  EXPECT_EQ(lib.SetProperty(3, 1), kErrRange);  // the script's error code
  const std::vector<EnclosureProperty> all = List();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[1].value, 45);
  EXPECT_EQ(all[2].value, 46);
  EXPECT_EQ(all[3].value, -1);  // $i is the id shifted right with its sign
}

TEST_F(Library, FailingGetpropEmptiesTheListAndRefusesWrites) {
  ASSERT_EQ(Start(".init g = 0\n.getprop g += 1, g > 1 ? 1/0 : 0\n.prop A\nread=g\nwrite=0\n"), 0);
  EXPECT_EQ(List().at(0).value, 1);
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(lib.SetProperty(0, 1), -1);
}

TEST_F(Library, SlotStatusRunsApplyWithItsBindings) {
  ASSERT_EQ(Start(".apply @q = {$c, $s, $f & 0xFF}, @r = i2c(@q)\n"), 0);
  EXPECT_EQ(lib.SetStatus(1, 6, 0x114), 0);
  ASSERT_EQ(bus.requests.size(), 1u);
  EXPECT_EQ(bus.requests[0], (std::vector<uint8_t>{1, 6, 0x14}));
  bus.result = -1;
  EXPECT_EQ(lib.SetStatus(0, 0, 0), 0);  // a failing .apply is ignored
}

TEST_F(Library, ResetRunsWhenItsIntervalHasPassed) {
  ASSERT_EQ(Start(".init resets = 0\n.reset resets += 1\n.prop R\nread=resets\n"), 0);
  now += 5;
  lib.SetStatus(0, 0, 1);  // first call after the load: due
  EXPECT_EQ(List().at(0).value, 1);
  now += 60;  // not more than the interval
  EXPECT_EQ(List().at(0).value, 1);
  now += 1;
  lib.SetProperty(0, 0);
  EXPECT_EQ(List().at(0).value, 2);

  ASSERT_EQ(Start(".init resets = 0\n.reset-interval 10\n.reset resets += 1\n.prop R\nread=resets\n"), 0);
  EXPECT_EQ(List().at(0).value, 1);  // a new start: a fresh context and a first reset
  now += 11;
  EXPECT_EQ(List().at(0).value, 2);

  ASSERT_EQ(Start(".init resets = 0\n.reset-interval 1/0\n.reset resets += 1\n.prop R\nread=resets\n"), 0);
  EXPECT_EQ(List().at(0).value, 1);
  now += 30;
  EXPECT_EQ(List().at(0).value, 1);  // a failing interval script keeps 60 s
}

TEST_F(Library, DeinitRunsExitAndFreesEverything) {
  ASSERT_EQ(Start(".exit @q = {9}, @r = i2c(@q)\n.prop A\nread=1\n"), 0);
  EXPECT_EQ(lib.Deinit(), 0);
  ASSERT_EQ(bus.requests.size(), 1u);
  EXPECT_EQ(bus.requests[0], std::vector<uint8_t>{9});
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(lib.Deinit(), 0);  // nothing loaded: no .exit again
  EXPECT_EQ(bus.requests.size(), 1u);
  // A second start frees the first: the variables start over.
  ASSERT_EQ(Start(".init x = 5\n"), 0);
  ASSERT_EQ(Start(".prop probe\nread=x\n"), 0);
  ASSERT_EQ(List().size(), 1u);
  char reason[128];
  EXPECT_EQ(lib.GetReadError(0, reason, sizeof reason), 1);
  EXPECT_STREQ(reason, "line 2:6: 'x' is read before it was assigned");
}

// Each script of a property may run 5 s and a listing 30 s in all: a read over its own budget
// fails at once with its reason, and once the listing's budget is spent the rest of its reads fail
// without running. The clock moves only by the sleeps, so the time a listing took is exact.
TEST_F(Library, ScriptsOfAListingKeepTheirTimeBudgets) {
  const std::string budget = "over its time budget (5 s per script of a property, 30 s per call)";
  const struct {
    const char* file;
    int listed;
    int read;                  // how many listed reads succeeded
    int64_t ms;                // the listing's time on the host clock
    const char* first_reason;  // place of the first failed read, when one fails
  } cases[] = {
      {".prop S %d\nloop=3\nread=sleep(10000)\n", 3, 0, 0, "line 3:6: "},
      {".prop S %d\nloop=3\nread=sleep(5000), 1\n", 3, 3, 15000, ""},
      {".prop S %d\nloop=12\nread=sleep(4000), 1\n", 12, 7, 28000, "line 3:6: "},
      {".prop S %d\nloop=12\nread=sleep(5000), 1\n.prop T\nread=2\n", 13, 6, 30000, "line 3:6: "},
      {".prop S %d\nloop=sleep(6000), 3\nread=1\n", 0, 0, 0, ""},
      {".prop S %d\nloop=2\nnamearg=sleep(5001), $i\nread=1\n", 0, 0, 0, ""},
      {".getprop sleep(10000), sleep(10000), sleep(10000), sleep(1)\n.prop A\nread=1\n", 0, 0, 30000, ""},
      {".getprop sleep(10000), sleep(10000), sleep(1000)\n.prop A\nread=1\n.prop B\nread=sleep(5000), 2\n"
       ".prop C\nread=sleep(5000), 3\n",
       3, 2, 26000, "line 7:6: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(Start(c.file), 0);
    const int64_t before = bus.clock_ms;
    const std::vector<EnclosureProperty> all = List();
    EXPECT_EQ(static_cast<int>(all.size()), c.listed);
    EXPECT_EQ(bus.clock_ms - before, c.ms);
    int read = 0;
    std::string first;
    for (const EnclosureProperty& p : all) {
      char reason[160] = {};
      if (lib.GetReadError(static_cast<int>(p.id), reason, sizeof reason) == 0) {
        ++read;
      } else if (first.empty()) {
        first = reason;
      }
    }
    EXPECT_EQ(read, c.read);
    if (c.first_reason[0] != '\0') {
      EXPECT_EQ(first, c.first_reason + budget);
    }
  }
}

// .init and .exit, writes and status reports have 30 s each; .init over budget fails the start
// with its reason, a write over budget reports the script's failure.
TEST_F(Library, DirectivesAndWritesKeepTheCallBudget) {
  char why[256];
  EXPECT_EQ(Start(".init sleep(10000), sleep(10000), sleep(10000), sleep(10000)\n"), -1);
  EXPECT_EQ(bus.clock_ms, 30000);
  lib.GetLastError(why, sizeof why);
  EXPECT_EQ(std::string(why), dir.Sub("bayctl.conf") + ":1:49: over its time budget (30 s per call) (.init failed)");
  EXPECT_EQ(Start(".init sleep(10000), sleep(10000), sleep(10000)\n"), 0);
  ASSERT_EQ(Start(".prop W\nread=1\nwrite=sleep(10000), sleep(10000), sleep(10000), sleep(10000)\n"
                  ".apply sleep(10000), sleep(10000), sleep(10000), sleep(10000)\n"
                  ".exit sleep(10000), sleep(10000), sleep(10000), sleep(10000)\n"),
            0);
  int64_t before = bus.clock_ms;
  EXPECT_EQ(lib.SetProperty(0, 1), kErrOverBudget);
  EXPECT_EQ(bus.clock_ms - before, 30000);
  before = bus.clock_ms;
  EXPECT_EQ(lib.SetStatus(0, 0, 1), 0);
  EXPECT_EQ(bus.clock_ms - before, 30000);
  before = bus.clock_ms;
  EXPECT_EQ(lib.Deinit(), 0);
  EXPECT_EQ(bus.clock_ms - before, 30000);
}

TEST_F(Library, CallsFromSeveralThreadsAreSerialised) {
  ASSERT_EQ(Start(".init n = 0\n.apply n += 1, @a = {$s}, @a += @a\n.prop N\nread=n\nwrite=n = $v\n"), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      EnclosureProperty out[4];
      for (int i = 0; i < 200; ++i) {
        lib.SetStatus(0, t, 1);
        lib.GetProperties(out, 4);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(List().at(0).value, 800);
}

}  // namespace
}  // namespace bayctl
