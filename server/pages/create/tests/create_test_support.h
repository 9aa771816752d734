// Test helpers of the create pages and the pages built on them (cache, recovery, transform):
// scenario files written into the test's folder (from the model tests' scenario texts) so that
// views_test::ModelTest can load them by path, and the page-test fixture over such a machine.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/core/web/page_document.h"
#include "server/model/array_recovery.h"
#include "server/views/tests/views_test_support.h"

namespace zb {

namespace create_test {

// Writes `text` to "<folder>/<name>.json" (once per process) and returns the absolute path, kept
// alive for the process (ModelTest keeps the pointer it is given).
const char* ScenarioFile(const std::string& name, const std::string& text);

// The first 2,048 bytes of a disk's configuration area, where a creation record is kept; all zero
// when the disk cannot be read.
ArrayRecoveryRecord MemberRecord(uint32_t disk);

// The capacity in sectors of the model's array named `name`; 0 when there is none.
uint64_t ArrayCapacity(const std::string& name);

// The fields of a creation record that a test pins; every other byte must be zero.
struct RecordFields {
  int totalDisks, sectorCode, raidType, memberCount, blockShift, cachePolicyCode, subArrayDisks;
  std::string name;
  std::vector<int> disks;  // scenario disks (ids from 0x100, serials "ZBT%05d") in record order
};

// Expects the record on `disk` to be, byte for byte, the one `fields` and `capacity` describe; its
// creation time may be any value but 0. `what` names the case in failure texts.
void ExpectMemberRecord(uint32_t disk, const RecordFields& fields, uint64_t capacity, const std::string& what);

// A page test on a simulated machine of its own: the scenario text `text_` saved as `name_`, the
// page family registered by RegisterPages before every load, and array-page requests made in code.
// Runs on the test's thread; the scenario files live for the process.
class PageTest : public views_test::ModelTest {
 protected:
  using Doc = std::unique_ptr<PageDocument>;
  using Lines = std::vector<std::string>;
  using Params = std::map<std::string, std::string>;

  PageTest(std::string name, std::string text);
  // Registers the pages, then loads the scenario afresh.
  void SetUp() override;
  virtual void RegisterPages() = 0;
  const char* Scenario() const override;
  // Loads another machine for the rest of the test.
  void Use(const std::string& name, const std::string& text);
  // arrman.cgi with these parameters, posted by a user with the array rights.
  static Doc Arrman(const Params& params);
  // Ticks the scenario's disks `disks` (ids from 0x100) in `form` as "check_<i>" = "disk_<hex id>".
  static void CheckDisks(Params* form, const std::vector<int>& disks);
  // Whether the model holds the scenario's disk `disk` as uninitialised.
  static bool Uninitialised(int disk);

  std::string name_;
  std::string text_;
};

}  // namespace create_test

}  // namespace zb
