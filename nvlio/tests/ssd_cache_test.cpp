// SSD caches of the simulated driver through the C functions: capabilities, the checks of a new
// cache, the list (also after the cached array is gone), deferred removal of a write-back cache,
// and the calls failed on request.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nvlio/tests/sim_fixture.h"
#include "tests/support/ssd_cache_scenario.h"

namespace {

// One controller: three hard disks and two 480 GB SSDs; a mirror "Data" and a JBOD "Span".
const std::string kScenario =
    zb::test::SsdCacheScenario(2, "", R"({"name": "Span", "level": "JBOD", "members": [2], "capacity_gb": 100})");

// Sectors of 512 bytes in a decimal gigabyte: exactly 1953125, so multiples such as 100 * kGb =
// 195312500 carry no rounding error.
constexpr uint64_t kGb = 1000000000ull / 512;

// Replaces the default machine of the base fixture with the one in kScenario and keeps the ids
// that the tests need. In disks_, index 0 is a member of "Data", index 2 is the hard disk under
// "Span", and 3 and 4 are the SSDs. Policy 1 makes a read cache, whose removal is immediate;
// policy 2 makes a write-back cache, whose removal waits for the manual clock.
class SsdCache : public nvltest::SimTest {
 protected:
  void SetUp() override {
    nvltest::SimTest::SetUp();
    // The path leads out of the state folder into the test's own folder, so TearDown deletes the
    // file too.
    const std::string file = std::string(std::getenv("NVLIO_STATE_DIR")) + "/../cache-scenario.json";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(kScenario.data(), 1, kScenario.size(), f);
    std::fclose(f);
    setenv("NVLIO_SCENARIO", file.c_str(), 1);
    ASSERT_EQ(nvlsim_reset(), 0) << nvlsim_last_error();
    // The base class opened the default machine, so the device is opened again after the reset,
    // before any ids are read.
    ASSERT_EQ(nvl_dev_init(nullptr, 1), 0);
    disks_ = Disks();
    ASSERT_EQ(disks_.size(), 5u);
    for (uint32_t id : Arrays()) {
      const NvlDeviceInfoV4 info = Info(id);
      // strnlen stops at the field's size, since a name that fills it has no ending zero.
      const std::string name(info.array.name, strnlen(info.array.name, sizeof info.array.name));
      if (name == "Data") data_ = id;
      if (name == "Span") span_ = id;
    }
    // Zero is the initial value, so it means that no array had this name.
    ASSERT_NE(data_, 0u);
    ASSERT_NE(span_, 0u);
  }

  // Builds a cache request. It hides the array Request of the base class, which is why
  // SpaceAndCountLimits fills its array record by hand.
  NvlCreateCcParams Request(uint32_t array, std::vector<uint32_t> ssds, uint64_t sectors, uint8_t policy = 1) {
    NvlCreateCcParams p;
    std::memset(&p, 0, sizeof p);
    p.array_id = array;
    p.policy = policy;
    p.capacity = sectors;
    p.disk_count = static_cast<uint8_t>(ssds.size());
    for (size_t i = 0; i < ssds.size() && i < 65; ++i) p.disk_ids[i] = ssds[i];
    return p;
  }

  // Eight entries are ample, as this controller allows two caches. A failed call marks the test as
  // failed and gives an empty list.
  static std::vector<NvlCcsInfo> List() {
    NvlCcsInfo entries[8];
    const int n = nvl_get_ccs_info(8, entries);
    EXPECT_GE(n, 0);
    return std::vector<NvlCcsInfo>(entries, entries + (n < 0 ? 0 : n));
  }

  std::vector<uint32_t> disks_;
  uint32_t data_ = 0;
  uint32_t span_ = 0;
};

// The limits read here, two caches of 1 to 400 GB each, are the ones the refusals in the later
// tests run into.
TEST_F(SsdCache, Capabilities) {
  NvlDriverCapabilitiesCc caps;
  ASSERT_EQ(nvl_get_driver_capabilities_cc(&caps), 0);
  EXPECT_EQ(caps.max_caches, 2u);
  EXPECT_EQ(caps.min_capacity, 1 * kGb);
  EXPECT_EQ(caps.max_capacity, 400 * kGb);
  EXPECT_TRUE(List().empty());
}

TEST_F(SsdCache, ChecksOfANewCache) {
  const uint32_t ssd1 = disks_[3], ssd2 = disks_[4], hdd = disks_[2];
  // The machine has one controller, numbered from 1, so 0 and 2 must both be refused. The 401 GB
  // request names both SSDs, which together have room for it, so the 400 GB maximum is what stops
  // it.
  struct Case {
    const char* what;
    int controller;
    NvlCreateCcParams request;
  } cases[] = {
      {"unknown array", 1, Request(0x7777u, {ssd1}, 10 * kGb)},
      {"another controller", 2, Request(data_, {ssd1}, 10 * kGb)},
      {"controller 0", 0, Request(data_, {ssd1}, 10 * kGb)},
      {"JBOD", 1, Request(span_, {ssd1}, 10 * kGb)},
      {"hard disk", 1, Request(data_, {hdd}, 10 * kGb)},
      {"member of the array", 1, Request(data_, {disks_[0]}, 10 * kGb)},
      {"no disk", 1, Request(data_, {}, 10 * kGb)},
      {"twice the same SSD", 1, Request(data_, {ssd1, ssd1}, 10 * kGb)},
      {"below the smallest", 1, Request(data_, {ssd1}, kGb / 2)},
      {"above the largest", 1, Request(data_, {ssd1, ssd2}, 401 * kGb)},
      {"no room on one SSD", 1, Request(data_, {ssd1}, 399 * kGb + 480 * kGb)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(nvl_create_cc(c.controller, &c.request), 0);
  }
  // The count is overwritten after the request is built: it claims 65 disks while only the first
  // id is filled in.
  NvlCreateCcParams tooMany = Request(data_, {ssd1}, 10 * kGb);
  tooMany.disk_count = 65;
  EXPECT_NE(nvl_create_cc(1, &tooMany), 0);
  EXPECT_TRUE(List().empty()) << "nothing was made";

  NvlCreateCcParams good = Request(data_, {ssd1, ssd2}, 100 * kGb);
  ASSERT_EQ(nvl_create_cc(1, &good), 0);
  NvlCreateCcParams again = Request(data_, {ssd1}, 10 * kGb);
  EXPECT_NE(nvl_create_cc(1, &again), 0) << "one cache per array";
  const std::vector<NvlCcsInfo> list = List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].array_id, data_);
  EXPECT_EQ(list[0].policy, 1);
  EXPECT_EQ(list[0].page_size, 65536u);
  // 100 GB is 100000000000 bytes; divided by 65536 that is 1525878.9, so the list reports 1525878
  // whole pages.
  EXPECT_EQ(list[0].page_count, static_cast<uint32_t>(100 * kGb * 512 / 65536));
  EXPECT_EQ(list[0].dirty_pages, 0u);
  EXPECT_NE(list[0].cache_id, 0u);
}

TEST_F(SsdCache, SsdFreeSpaceFollowsItsCaches) {
  const uint32_t ssd = disks_[3];
  const uint64_t before = Info(ssd).disk.total_free;
  NvlCreateCcParams read = Request(data_, {ssd}, 100 * kGb, 1);
  ASSERT_EQ(nvl_create_cc(1, &read), 0);
  // An SSD gives up space in steps of 2048 sectors, rounded up: 195312500 sectors become 95368
  // steps, or 195313664 sectors.
  const uint64_t share = (100 * kGb + 2047) / 2048 * 2048;
  EXPECT_EQ(Info(ssd).disk.total_free, before - share);
  // nvl_create_cc returns only a status, so the new cache's id has to come from the list.
  const uint32_t cacheId = List().at(0).cache_id;
  NvlDeviceInfoV4 info = Info(ssd);
  uint32_t first = info.disk.array_ids[0], second = info.disk.array_ids[1];
  EXPECT_EQ(first, cacheId) << "the SSD lists the cache it holds";
  EXPECT_EQ(second, 0u);
  EXPECT_NE(nvl_query_remove(1, &ssd), 0) << "an SSD that caches is in use";
  ASSERT_EQ(nvl_delete_cc(data_), 0);
  EXPECT_EQ(Info(ssd).disk.total_free, before);
  info = Info(ssd);
  first = info.disk.array_ids[0];
  EXPECT_EQ(first, 0u);

  NvlCreateCcParams writeBack = Request(data_, {ssd}, 100 * kGb, 2);
  ASSERT_EQ(nvl_create_cc(1, &writeBack), 0);
  // A result of 1 means that the removal has started but not ended. The clock is manual, so the
  // cache stays until the test advances it.
  ASSERT_EQ(nvl_delete_cc(data_), 1);
  ASSERT_EQ(nvlsim_advance_clock(60000), 0);
  NvlCreateCcParams next = Request(data_, {ssd}, 10 * kGb, 1);
  // An array can have one cache, so this succeeds only if the old one is really gone.
  ASSERT_EQ(nvl_create_cc(1, &next), 0) << "the flushed cache made room";
  // The same rounding up, written another way: 19531250 sectors are 9536 full steps with 1522 left
  // over, so 19531776 are taken.
  EXPECT_EQ(Info(ssd).disk.total_free, before - 10 * kGb / 2048 * 2048 - ((10 * kGb % 2048) ? 2048 : 0));
  EXPECT_EQ(List().size(), 1u);
}

// A cache's own id reads as an array of its SSDs (JBOD over one, RAID 0 over more) for as long as
// the cache is listed, also after its array was deleted; it is no logical device of the driver.
TEST_F(SsdCache, CacheRecordListsItsSsds) {
  // The first case below names the SSDs in reverse of the driver's order, so the member check
  // proves that the record keeps the order of the request.
  const uint32_t ssd1 = disks_[3], ssd2 = disks_[4];
  struct Case {
    const char* what;
    std::vector<uint32_t> ssds;
    uint8_t raidType;
  } cases[] = {
      {"two SSDs", {ssd2, ssd1}, NVL_RAID_0},
      {"one SSD", {ssd1}, NVL_RAID_JBOD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NvlCreateCcParams request = Request(data_, c.ssds, 100 * kGb, 1);
    ASSERT_EQ(nvl_create_cc(1, &request), 0);
    const uint32_t cacheId = List().at(0).cache_id;
    // Cache ids carry 0xCC in the top byte.
    EXPECT_EQ(cacheId & 0xFF000000u, 0xCC000000u);
    const NvlDeviceInfoV4 info = Info(cacheId);
    EXPECT_EQ(info.kind, NVL_KIND_ARRAY);
    EXPECT_EQ(std::string(info.array.name, strnlen(info.array.name, sizeof info.array.name)), "Array As Cache");
    EXPECT_EQ(info.array.raid_type, c.raidType);
    // The record gives the capacity as requested, without the rounding applied to the SSD's free
    // space.
    EXPECT_EQ(info.capacity, 100 * kGb);
    EXPECT_EQ(info.parent_id, NVL_ID_INVALID);
    EXPECT_EQ(info.os_target, 255);
    EXPECT_EQ(info.array.state, 0u);
    // The loop below indexes members by the request's size, so a wrong count has to end the test
    // first.
    ASSERT_EQ(info.array.member_count, c.ssds.size());
    for (size_t i = 0; i < c.ssds.size(); ++i) {
      const uint32_t member = info.array.members[i];
      EXPECT_EQ(member, c.ssds[i]) << "member " << i;
    }
    const std::vector<uint32_t> logical = Arrays();
    EXPECT_EQ(std::count(logical.begin(), logical.end(), cacheId), 0) << "not a logical device";
    // nvl_delete_cc takes the cache's own id as well as the array's. The removal also frees "Data"
    // for the next case.
    ASSERT_EQ(nvl_delete_cc(cacheId), 0);
    // The library is called directly here, because Info() would count the expected failure as a
    // test failure.
    NvlDeviceInfoV4 gone;
    std::memset(&gone, 0, sizeof gone);
    gone.size = sizeof gone;
    EXPECT_NE(nvl_get_device_info_v4(cacheId, &gone), 0) << "a removed cache has no record";
  }

  // A write-back cache answers while its removal is under way, and no longer once it has ended.
  NvlCreateCcParams writeBack = Request(data_, {ssd1}, 10 * kGb, 2);
  ASSERT_EQ(nvl_create_cc(1, &writeBack), 0);
  const uint32_t cacheId = List().at(0).cache_id;
  ASSERT_EQ(nvl_delete_cc(data_), 1);
  EXPECT_EQ(Info(cacheId).array.members[0], ssd1);
  ASSERT_EQ(nvlsim_advance_clock(60000), 0);
  NvlDeviceInfoV4 info;
  std::memset(&info, 0, sizeof info);
  info.size = sizeof info;
  EXPECT_NE(nvl_get_device_info_v4(cacheId, &info), 0);

  // The cache of a deleted array is still there, with its record.
  NvlCreateCcParams read = Request(data_, {ssd2}, 10 * kGb, 1);
  ASSERT_EQ(nvl_create_cc(1, &read), 0);
  const uint32_t kept = List().at(0).cache_id;
  // Deleting the array succeeds while it has a cache, and the cache outlives it.
  ASSERT_EQ(nvl_delete_array(data_, 0), 0);
  EXPECT_EQ(Info(kept).array.members[0], ssd2);
}

// A cache belongs to its controller's driver: another driver instance does not see its record.
TEST_F(SsdCache, CacheRecordOnlyForItsDriver) {
  // Two drivers with one controller each: the first, on port 0, has the ssd_cache entry and an SSD
  // at index 1; the second, on port 1, has a single hard disk.
  const char scenario[] = R"({"clock": "manual", "drivers": [
    {"name": "nvliop", "version": "0x02010000", "controllers": [{"scsi_port": 0, "model": "ZephonBay 5805A",
      "pci_bus": 3, "channels": 4, "ssd_cache": {},
      "disks": [{"channel": 0, "model": "ZB-HD1000S", "serial": "ZD000001", "capacity_gb": 1000},
                {"channel": 1, "model": "ZB-SSD480", "serial": "ZD000002", "capacity_gb": 480, "ssd": true}],
      "arrays": [{"name": "Solo", "level": "RAID 0", "members": [0]}]}]},
    {"name": "zbsas", "version": "0x02010000", "controllers": [{"scsi_port": 1, "model": "ZephonBay 5862T",
      "pci_bus": 4, "channels": 4, "disks": [{"channel": 0, "model": "ZB-HD1000S", "serial": "ZD000003", "capacity_gb": 1000}]}]}]})";
  const std::string file = std::string(std::getenv("NVLIO_STATE_DIR")) + "/../two-driver-cache.json";
  std::FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // The size of the array includes the ending zero, which must not go into the file.
  std::fwrite(scenario, 1, sizeof scenario - 1, f);
  std::fclose(f);
  setenv("NVLIO_SCENARIO", file.c_str(), 1);
  ASSERT_EQ(nvlsim_reset(), 0) << nvlsim_last_error();
  ASSERT_EQ(nvl_dev_init("\\\\.\\scsi0:", 1), 0);
  // The ids that SetUp stored belong to the machine before the reset, so they are read again.
  const std::vector<uint32_t> disks = Disks();
  const std::vector<uint32_t> arrays = Arrays();
  ASSERT_EQ(disks.size(), 2u);
  ASSERT_EQ(arrays.size(), 1u);
  NvlCreateCcParams request = Request(arrays[0], {disks[1]}, 10 * kGb);
  ASSERT_EQ(nvl_create_cc(1, &request), 0);
  const uint32_t cacheId = List().at(0).cache_id;
  EXPECT_EQ(Info(cacheId).array.members[0], disks[1]);

  // Only the open device changes. The machine is not reset, so the cache still exists on the first
  // driver when the lookup fails.
  ASSERT_EQ(nvl_dev_init("\\\\.\\scsi1:", 1), 0);
  NvlDeviceInfoV4 info;
  std::memset(&info, 0, sizeof info);
  info.size = sizeof info;
  EXPECT_NE(nvl_get_device_info_v4(cacheId, &info), 0);
}

// Tests two limits, the room on an SSD and the number of caches. On a 480 GB SSD that already
// gives 300 GB, another 300 GB is refused although it is below the maximum, while 100 GB still
// fits.
TEST_F(SsdCache, SpaceAndCountLimits) {
  const uint32_t ssd1 = disks_[3];
  // A third array to cache; two caches fill the controller's allowance.
  NvlCreateArrayParamsV3 p;
  std::memset(&p, 0, sizeof p);
  p.size = sizeof p;
  p.type = NVL_RAID_0;
  p.member_count = 1;
  p.block_code = 7;
  // Five bytes leave out the ending zero; the memset above has already put one there.
  std::memcpy(p.name, "Third", 5);
  p.capacity = 100 * kGb;
  // This disk also carries the 100 GB "Span", so the new array takes its space next to it.
  p.members[0] = disks_[2];
  const uint32_t third = nvl_create_array_v3(&p);
  ASSERT_NE(third, 0u);
  NvlCreateCcParams first = Request(data_, {ssd1}, 300 * kGb);
  ASSERT_EQ(nvl_create_cc(1, &first), 0);
  NvlCreateCcParams noRoom = Request(third, {ssd1}, 300 * kGb);
  EXPECT_NE(nvl_create_cc(1, &noRoom), 0) << "the SSD holds 480 GB";
  NvlCreateCcParams second = Request(third, {ssd1}, 100 * kGb);
  ASSERT_EQ(nvl_create_cc(1, &second), 0);
  NvlCreateCcParams third2 = Request(span_, {disks_[4]}, 10 * kGb);
  EXPECT_NE(nvl_create_cc(1, &third2), 0);
  // The refused requests must leave no entry behind.
  EXPECT_EQ(List().size(), 2u);
}

// Follows both ways a cache can go, at once or deferred, and then a cache that outlives its array.
// The read request is used twice, which works because each earlier cache on "Data" has gone by
// then.
TEST_F(SsdCache, RemovalAndCachesOfGoneArrays) {
  NvlCreateCcParams read = Request(data_, {disks_[3]}, 10 * kGb, 1);
  ASSERT_EQ(nvl_create_cc(1, &read), 0);
  EXPECT_EQ(nvl_delete_cc(data_), 0) << "a read cache goes at once";
  EXPECT_TRUE(List().empty());
  EXPECT_NE(nvl_delete_cc(data_), 0) << "nothing left to remove";

  NvlCreateCcParams writeBack = Request(data_, {disks_[3]}, 10 * kGb, 2);
  ASSERT_EQ(nvl_create_cc(1, &writeBack), 0);
  ASSERT_EQ(List().size(), 1u);
  EXPECT_GT(List()[0].dirty_pages, 0u);
  EXPECT_EQ(nvl_delete_cc(data_), 1) << "dirty: removal deferred";
  std::vector<NvlCcsInfo> list = List();
  // While its removal is pending the cache stays in the list, with state 1 to mark it.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].state, 1);
  ASSERT_EQ(nvlsim_advance_clock(60000), 0);
  EXPECT_TRUE(List().empty()) << "flushed and gone";

  // A cache whose array was deleted is still listed, with the old array id.
  ASSERT_EQ(nvl_create_cc(1, &read), 0);
  const uint32_t cacheId = List().at(0).cache_id;
  ASSERT_EQ(nvl_delete_array(data_, 0), 0);
  list = List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].array_id, data_);
  // The array is gone, so the test names the cache by the id it took from the list.
  EXPECT_EQ(nvl_delete_cc(cacheId), 0) << "removed by its own id";
  EXPECT_TRUE(List().empty());
}

// Arms one failure for each of the four calls, then checks that each fails.
TEST_F(SsdCache, CallsFailOnRequest) {
  for (const char* call : {"nvl_create_cc", "nvl_delete_cc", "nvl_get_ccs_info", "nvl_get_driver_capabilities_cc"}) {
    SCOPED_TRACE(call);
    ASSERT_EQ(nvlsim_fail_call(call, 1), 0);
  }
  NvlCreateCcParams good = Request(data_, {disks_[3]}, 10 * kGb);
  EXPECT_NE(nvl_create_cc(1, &good), 0);
  EXPECT_NE(nvl_delete_cc(data_), 0);
  NvlCcsInfo entries[4];
  // This call returns a count, so a failure shows as a negative number; 0 would mean an empty
  // list.
  EXPECT_LT(nvl_get_ccs_info(4, entries), 0);
  NvlDriverCapabilitiesCc caps;
  EXPECT_NE(nvl_get_driver_capabilities_cc(&caps), 0);
  // The same request now succeeds, which shows that the armed failure was used up and had caused
  // the refusal.
  EXPECT_EQ(nvl_create_cc(1, &good), 0) << "the next call works";
}

// Without cache support the capabilities call fails, while the list call succeeds with 0 entries.
// An empty list therefore does not tell a caller whether caches are supported.
TEST_F(SsdCache, DriverWithoutCacheSupport) {
  setenv("NVLIO_SCENARIO", nvltest::ScenarioPath("two-drivers.json").c_str(), 1);
  ASSERT_EQ(nvlsim_reset(), 0);
  ASSERT_EQ(nvl_dev_init(nullptr, 1), 0);
  NvlDriverCapabilitiesCc caps;
  EXPECT_NE(nvl_get_driver_capabilities_cc(&caps), 0);
  NvlCcsInfo entries[4];
  EXPECT_EQ(nvl_get_ccs_info(4, entries), 0);
}

}  // namespace
