// "query" against the simulated controller: the exact tables and details, and their errors.
#include <gtest/gtest.h>

#include <string>

#include "server/cli/core/cli_help.h"
#include "server/cli/tests/cli_sim_fixture.h"

namespace zb {

namespace {

using cli_test::CliSimTest;
using cli_test::Reply;
using model_test::ArraySpec;

// The 78 dashes close each table header below and also end several answers, so a change of this
// width shows up in nearly every exact comparison.
const std::string kRule = std::string(78, '-') + "\n";
// Built from kRule when the program starts. Strings of one file are initialized from top to
// bottom, so kRule has to stay above both headers.
const std::string kDiskHeader = "ID\tCapacity(GB)  MaxFree(GB)  Flag    Status        ModelNumber\n" + kRule;
const std::string kArrayHeader =
    "ID    Capacity(GB)    Type        Status   Block  Sector   Cache            Name\n" + kRule;

// The members are zero-based disk indexes written as a JSON list, while the console counts from 1:
// "[0,1]" are the disks listed as 1/1 and 1/2. The extra text holds further JSON fields of the
// array.
ArraySpec Array(const char* level, const char* name, const char* members, const char* extra = "") {
  return ArraySpec{level, name, members, 0, extra};
}

// One loaded layout serves all the cases, which works because a query changes nothing the next one
// reads. The RAID 1 over two 1000 GB disks gives 1000.00 and leaves its members 0 free, while
// disks 3 and 4 keep 1000.00. Member rows inside "query arrays 1" put NORMAL before RAID, the
// reverse of the rows in "query devices", so the two cannot share an expected string.
TEST_F(CliSimTest, QueryListsDisksAndArrays) {
  LoadDisks(4, {Array("RAID 1", "Data", "[0,1]")});
  struct {
    const char* line;
    int result;
    // Owns its characters, since several expected answers are put together from the headers and
    // kRule at run time.
    std::string text;
  } cases[] = {
      {"query devices", 0,
       kDiskHeader +
           "1/1\t1000.00       0            RAID    NORMAL        ZB-HD1000S\n"
           "1/2\t1000.00       0            RAID    NORMAL        ZB-HD1000S\n"
           "1/3\t1000.00       1000.00      SINGLE  NORMAL        ZB-HD1000S\n"
           "1/4\t1000.00       1000.00      SINGLE  NORMAL        ZB-HD1000S\n" + kRule},
      {"query arrays", 0,
       kArrayHeader + "1          1000.00   RAID1        NORMAL      --    512B    NONE            Data\n"},
      {"query arrays 1", 0,
       "ID:             1                   Name:           Data                \n"
       "Type:           RAID1               Status:         NORMAL              \n"
       "Capacity(GB):   1000.00             BlockSize:      --                  \n"
       "SectorSize:     512B                CachePolicy:    NONE                \n"
       "Progress:       --                  \n" + kDiskHeader +
           "1/1\t1000.00       0            NORMAL  RAID          ZB-HD1000S\n"
           "1/2\t1000.00       0            NORMAL  RAID          ZB-HD1000S\n" + kRule},
      {"query controllers", 0,
       "ID                         \tChannel   \tName\n"
       "1                          \t4         \tZephonBay 5805A\n" + kRule +
           "IOP Model                  \tZR-IOP 1300\n"
           "SDRAM Size                 \t512M\n"
           "Firmware Version           \tv1.3.0.c\n"
           "Serial Number              \tZC1000\n"
           "Battery MotherBoard Status \tNot installed\n" + kRule},
      {"query enclosures", -1, "ERROR: System NOT supported! \n"},
      // Names not in the table, or of the wrong kind, answer one error line.
      {"query devices 1/9", -1, "ERROR: Invalid device id!\n"},
      {"query devices 9/9", -1, "ERROR: Invalid device id!\n"},
      {"query devices 1/E1/1", -1, "ERROR: Invalid device id!\n"},
      {"query devices 1", -1, "ERROR: Invalid device id!\n"},
      {"query devices x/1", -1, "ERROR: Invalid device id!\n"},
      {"query arrays 7", -1, "ERROR: Invalid array id!\n"},
      {"query arrays 99", -1, "ERROR: Invalid array id!\n"},
      {"query arrays 1/1", -1, "ERROR: Invalid array id!\n"},
      {"query arrays x", -1, "ERROR: Invalid array id!\n"},
      {"query disks", -1, "ERROR: Unknown subcommand disks of query!\n"},
      {"query foo", -1, "ERROR: Unknown subcommand foo of query!\n"},
      {"query", -1, GetCliHelpText("query")},
  };
  // The checks are EXPECTs labelled with the command line, so one wrong answer names its case and
  // the remaining cases still run.
  for (const auto& c : cases) {
    const Reply r = Run(c.line);
    EXPECT_EQ(r.result, c.result) << c.line;
    EXPECT_EQ(r.text, c.text) << c.line;
  }
}

// UNINITIALIZED has 13 characters and the status column is 14 wide, so exactly one blank is left
// before the model. A narrower column would run the two together.
TEST_F(CliSimTest, QueryDevicesKeepsColumnsApartForLongValues) {
  LoadDisks(1, {}, "", "\"uninitialized\": true");
  const Reply r = Run("query devices");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.text, kDiskHeader + "1/1\t1000.00       1000.00      SINGLE  UNINITIALIZED ZB-HD1000S\n" +
                        kRule);
}

// Only the parts with a fixed form are pinned here: the first two lines, the capacity and status
// lines, and the start of the health part.
TEST_F(CliSimTest, QueryDeviceDetail) {
  LoadDisks(2, {Array("RAID 1", "Data", "[0,1]")});
  const Reply r = Run("query devices 1/2");
  const std::string head =
      "Mode Number:        ZB-HD1000S\n"
      "Serial Number:      ZBT10001            \n";
  // Compares just the beginning. An answer shorter than the expected head gives a shorter
  // substring, which fails the check instead of throwing.
  EXPECT_EQ(r.text.substr(0, head.size()), head);
  EXPECT_NE(r.text.find("Capacity(GB):   1000.00             TotalFree(GB):  0\n"
                        "Status:         RAID                Flag:           NORMAL\n"),
            std::string::npos)
      << r.text;
  // The health part follows the rule after the feature lines.
  const size_t rule = r.text.find(kRule);
  // Has to stop the test: npos plus the 79 characters of kRule would wrap round to 78, and the
  // health text would be cut from an unrelated place.
  ASSERT_NE(rule, std::string::npos);
  const std::string health = r.text.substr(rule + kRule.size());
  // The two short answers must match whole. The attribute table is checked by its opening only, as
  // rfind with position 0 can match nowhere but at the start, so its status and rows stay open.
  EXPECT_TRUE(health == "S.M.A.R.T Disabled\n" || health == "S.M.A.R.T Not Supported\n" ||
              health.rfind("\t\t\t\tS.M.A.R.T Attributes\nStatus: ", 0) == 0)
      << health;
}

// Disks 0 to 3 form array 1 and disks 4 to 6 form array 2; the eighth disk belongs to neither. The
// index in "stale_members" counts within the array's own member list, so 1 means disk 5, which the
// console calls 1/6.
TEST_F(CliSimTest, QueryShowsCompositeArraysTasksAndCriticalMembers) {
  LoadDisks(8, {Array("RAID 1/0", "Data", "[0,1,2,3]"),
                Array("RAID 5", "Busy", "[4,5,6]", "\"task\": {\"kind\": \"rebuild\", \"progress\": 1234}, "
                                                   "\"stale_members\": [1]")});
  // Looks for fragments instead of the whole table, so column widths are not pinned by this part.
  const Reply arrays = Run("query arrays");
  EXPECT_EQ(arrays.result, 0);
  // The RAID 1/0 lists as RAID10, its sub-arrays with the parent's name in brackets.
  EXPECT_NE(arrays.text.find("\n1       "), std::string::npos) << arrays.text;
  EXPECT_NE(arrays.text.find("RAID10"), std::string::npos) << arrays.text;
  // A sub-array's name is the parent's number, a dash and its own number from 1. The four disks
  // make two mirrored pairs, hence 1-1 and 1-2.
  EXPECT_NE(arrays.text.find("1-1  "), std::string::npos) << arrays.text;
  EXPECT_NE(arrays.text.find("1-2  "), std::string::npos) << arrays.text;
  EXPECT_NE(arrays.text.find("  [Data]\n"), std::string::npos) << arrays.text;
  EXPECT_NE(arrays.text.find("REBUILDING"), std::string::npos) << arrays.text;

  const Reply busy = Run("query arrays 2");
  // The scenario gives progress in hundredths of a percent: 1234 is shown as 12.34%.
  EXPECT_NE(busy.text.find("Progress:       12.34%"), std::string::npos) << busy.text;
  EXPECT_NE(busy.text.find("Status:         REBUILDING"), std::string::npos) << busy.text;
  // The striped array reports a block size, where the plain RAID 1 of the first test shows "--".
  EXPECT_NE(busy.text.find("BlockSize:      64k"), std::string::npos) << busy.text;
  // The stale second member shows CRITICAL in the Status column.
  EXPECT_NE(busy.text.find("1/6\t1000.00       0            NORMAL  CRITICAL      ZB-HD1000S\n"), std::string::npos)
      << busy.text;

  // The detail of a composite array holds a second table with the array header, in which each
  // sub-array has a row. Sub-array 1-1 mirrors two 1000 GB disks and so shows 1000.00.
  const Reply composite = Run("query arrays 1");
  EXPECT_NE(composite.text.find("Type:           RAID10"), std::string::npos) << composite.text;
  EXPECT_NE(composite.text.find(kArrayHeader), std::string::npos) << composite.text;
  EXPECT_NE(composite.text.find("1-1        1000.00   RAID1        NORMAL      --    512B    NONE          [Data]\n"),
            std::string::npos)
      << composite.text;
}

}  // namespace

namespace {

// Two controllers of one driver instance, two disks each: under "nvliop" everything is listed;
// under another driver name only the controller of this server's driver row.
TEST_F(CliSimTest, QueryListsOnlyTheServedControllerUnderAnotherDriver) {
  // Both controllers get this same disk list, so channels and slots are identical and only the
  // controller number can tell 1/1 from 2/1.
  const std::string disks =
      "\"disks\": [{\"channel\": 0, \"slot\": 0}, {\"channel\": 1, \"slot\": 0}]";
  Load("{\"clock\": \"manual\", \"drivers\": [{\"name\": \"nvliop\", \"controllers\": ["
       "{\"scsi_port\": 0, \"model\": \"ZephonBay 5805A\", \"recovery_area\": false, \"channels\": 2, " + disks +
       "}, {\"scsi_port\": 1, \"model\": \"ZephonBay 5862T\", \"recovery_area\": false, \"channels\": 2, " + disks +
       "}]}]}");
  // Counts the lines that begin with "1/" or "2/". The newline in the pattern keeps a match inside
  // a line from counting, and nothing is lost by it because the table header comes before the
  // first row.
  auto rows = [](const std::string& text) {
    int n = 0;
    for (size_t at = text.find("\n1/"); at != std::string::npos; at = text.find("\n1/", at + 1)) ++n;
    for (size_t at = text.find("\n2/"); at != std::string::npos; at = text.find("\n2/", at + 1)) ++n;
    return n;
  };
  Reply devices = Run("query devices");
  // Two controllers with two disks each make four rows.
  EXPECT_EQ(rows(devices.text), 4) << devices.text;
  // Each controller's disks carry its own number: all four names differ and each one works.
  for (const char* name : {"1/1", "1/2", "2/1", "2/2"}) {
    EXPECT_NE(devices.text.find("\n" + std::string(name) + "\t"), std::string::npos) << name << "\n" << devices.text;
    const Reply one = Run(std::string("query devices ") + name);
    EXPECT_EQ(one.result, 0) << name << "\n" << one.text;
  }
  // The same place on both controllers must lead to different ids. The controller field counts
  // from 0, so a disk named 2/1 carries 1.
  EXPECT_NE(Id("1/1"), Id("2/1"));
  EXPECT_EQ(Info(Id("2/1")).disk.controller, 1);
  Reply controllers = Run("query controllers");
  EXPECT_NE(controllers.text.find("\n1                          \t2         \tZephonBay 5805A\n"), std::string::npos)
      << controllers.text;
  EXPECT_NE(controllers.text.find("\n2                          \t2         \tZephonBay 5862T\n"), std::string::npos)
      << controllers.text;

  // Serves the same loaded scenario under another driver name, without a new Load, so any
  // difference in the lists below comes from the driver row alone.
  SetServerDriver("zr416x", 0);
  devices = Run("query devices");
  // The controller number is now the controller index + 1: only 1/1 and 1/2 are listed.
  EXPECT_EQ(rows(devices.text), 2) << devices.text;
  EXPECT_NE(devices.text.find("\n1/1\t"), std::string::npos) << devices.text;
  EXPECT_NE(devices.text.find("\n1/2\t"), std::string::npos) << devices.text;
  // The second controller's disks and its own row must both vanish; the row count alone would not
  // show which controller was left out.
  EXPECT_EQ(devices.text.find("\n2/1\t"), std::string::npos) << devices.text;
  controllers = Run("query controllers");
  EXPECT_NE(controllers.text.find("\n1                          \t2         \t"), std::string::npos) << controllers.text;
  EXPECT_EQ(controllers.text.find("\n2                          \t"), std::string::npos) << controllers.text;
  // Goes back to the driver name under which everything is listed. The EXPECTs above do not leave
  // the test when they fail, so this line is reached after a failed check too.
  SetServerDriver("nvliop", 0);
}

}  // namespace

}  // namespace zb
