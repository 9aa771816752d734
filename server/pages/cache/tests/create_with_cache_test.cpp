// Creating an array with its SSD cache against the simulated machine: the form page and its
// refusals, the array and its cache made in one request, the array kept with an error when the
// cache cannot be attached, the name marker of the record, and the earlier generations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "server/core/access/user_record.h"
#include "server/model/device_api.h"
#include "server/model/raid_system.h"
#include "server/model/tests/sim_session.h"
#include "server/pages/arrays/array_manager.h"
#include "server/pages/arrays/tests/arrays_test_support.h"
#include "server/pages/cache/cache_attach.h"
#include "server/pages/cache/create_with_cache.h"
#include "server/pages/create/tests/create_test_support.h"
#include "server/views/tests/views_test_support.h"
#include "server/model/tests/raid_system_test_access.h"

namespace zb {

namespace {

using arrays_test::ArrayNamed;
using arrays_test::At;
using arrays_test::Messages;

// Eight 1000 GB disks, 5 to 7 SSDs, no array yet.
std::string Machine(const std::string& cacheLimits, const std::string& version) {
  // An empty cacheLimits leaves the "ssd_cache" member out of the scenario altogether instead of
  // writing an empty one; PageRefusals relies on this for a machine without cache support.
  std::string text = model_test::ScenarioText(8, {}, "", cacheLimits.empty() ? "" : "\"ssd_cache\": " + cacheLimits,
                                              version);
  // Each insertion lands directly behind the serial's value, so the flag becomes one more member
  // of the same disk object. Disk 5 is found by "ZBT00005"; the scenario text must already hold
  // that serial.
  for (int disk : {5, 6, 7}) {
    char key[40];
    std::snprintf(key, sizeof key, "\"serial\": \"ZBT%05d\"", disk);
    text.insert(text.find(key) + std::strlen(key), ", \"ssd\": true");
  }
  return text;
}

// Room for four caches, so the refusal of a second one in SecondCacheIsRefusedButTheArrayIsMade
// does not come from this limit.
const std::string kLimits = R"({"max_caches": 4, "min_capacity_gb": 1, "max_capacity_gb": 1000})";
const std::string kGen3 = "0x01010000";

// Every test starts on a generation 3 machine with cache support. A test that needs another
// machine, or a fresh one per case, calls Use before its first request.
class CreateWithCacheTest : public create_test::PageTest {
 protected:
  CreateWithCacheTest() : PageTest("withcache3", Machine(kLimits, kGen3)) {}
  void RegisterPages() override { RegisterCachePages(); }
  // A complete, valid request: three plain disks for the array and the SSD disk_105 for the cache.
  // Tests change or erase single fields, so a refusal can be traced to the one field that differs.
  static Params Form(const char* name) {
    return {{"func", "CreateArrayCache"}, {"arraytype", "RAID 5"},      {"arrayname", name},
            {"capacity", "Maximum"},      {"check_0", "disk_100"},      {"check_1", "disk_101"},
            {"check_2", "disk_102"},      {"cc_check_0", "disk_105"},   {"ssdcachepolicy", "Accelerated"},
            {"cc_capacity", "Maximum"}};
  }
  // The returned number is the result; the entries are only room for the call to fill, enough for
  // ten caches.
  static int Caches() {
    NvlCcsInfo entries[10] = {};
    return DeviceApi::GetCcsInfo(0, 10, entries);
  }
};

TEST_F(CreateWithCacheTest, ArrayAndCacheInOneRequest) {
  ASSERT_EQ(RaidSystemTestAccess::Generation(*RaidSystem::GetInstance()), 3);
  Doc doc = Arrman(Form("Fast"));
  EXPECT_EQ(Messages(doc.get()), Lines{"info: Array 'Fast' has added a cache successfully."});
  EXPECT_NE(ArrayNamed(doc.get(), "Fast"), nullptr);
  EXPECT_EQ(Caches(), 1);
}

// Making the array and attaching the cache are two steps, and a failure of the second does not
// undo the first. The single message is therefore an error that also reports the created array.
TEST_F(CreateWithCacheTest, ArrayStaysWhenTheCacheCannotBeAttached) {
  struct Case {
    const char* what;
    const char* field;
    const char* value;  // null: the field is left out
    const char* reason;
  };
  // The first value is chosen to pass 64 bits narrowly: 18446744073710 times 1,000,000 is
  // 18446744073710000000, while the largest 64-bit value is 18446744073709551615. A reason of "."
  // means that the sentence ends there without a detail.
  const Case cases[] = {
      {"a capacity whose product overflows", "cc_capacity", "18446744073710", ": Invalid capacity value."},
      {"no cache capacity", "cc_capacity", nullptr, "."},
      {"an unknown cache disk", "cc_check_0", "disk_fff", ": Disk does not exist."},
      {"a policy in lower case", "ssdcachepolicy", "optimized", "."},
  };
  for (const Case& c : cases) {
    // A fresh machine per case: the round before has left an array "Kept" on the same three disks.
    Use("withcache3", Machine(kLimits, kGen3));
    Params form = Form("Kept");
    // Erasing the field tests a parameter that was never sent, which is not the same request as
    // one with an empty value.
    if (c.value == nullptr) {
      form.erase(c.field);
    } else {
      form[c.field] = c.value;
    }
    Doc doc = Arrman(form);
    const Lines messages = Messages(doc.get());
    ASSERT_EQ(messages.size(), 1u) << c.what;
    EXPECT_EQ(messages[0].rfind("error: ", 0), 0u) << c.what << ": " << messages[0];
    EXPECT_NE(messages[0].find("'Kept' has been created successfully"), std::string::npos) << messages[0];
    // The reason is joined without a space, so the text must go on with either the full stop or
    // the colon and detail right after "attached".
    EXPECT_NE(messages[0].find(std::string("The SSD cache was not attached") + c.reason), std::string::npos)
        << messages[0];
    EXPECT_NE(ArrayNamed(doc.get(), "Kept"), nullptr) << c.what;
    EXPECT_EQ(Caches(), 0) << c.what;
  }
}

TEST_F(CreateWithCacheTest, SecondCacheIsRefusedButTheArrayIsMade) {
  ASSERT_EQ(Messages(Arrman(Form("First")).get()), Lines{"info: Array 'First' has added a cache successfully."});
  Params form = Form("Second");
  // None of these disks is used by "First", which holds 100 to 102 and 105. Disk 107 is an SSD
  // serving as an ordinary member, and 106 is a free SSD, so busy disks cannot explain the
  // refusal.
  form["check_0"] = "disk_103";
  form["check_1"] = "disk_104";
  form["check_2"] = "disk_107";
  form["cc_check_0"] = "disk_106";
  Doc doc = Arrman(form);
  EXPECT_EQ(Messages(doc.get()), Lines{std::string("error: ") + kOneCacheOnlyText});
  EXPECT_NE(ArrayNamed(doc.get(), "Second"), nullptr);
  EXPECT_EQ(Caches(), 1);
}

// Index 14 of the name holds '0' whatever the length. Fifteen characters lose their last one to
// it, fourteen grow by it, and "Short" ends before it, so its text stays the same although the
// byte is still set.
TEST_F(CreateWithCacheTest, NameMarkerInByteThirty) {
  struct Case {
    const char* name;
    const char* sent;
  };
  const Case cases[] = {{"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMN0"}, {"ABCDEFGHIJKLMN", "ABCDEFGHIJKLMN0"}, {"Short", "Short"}};
  for (const Case& c : cases) {
    auto request = arrays_test::Request(Form(c.name));
    NvlCreateArrayParamsV3 params;
    std::string error;
    ASSERT_TRUE(ParseCreateParamsV3Cache(request.get(), &params, error)) << error;
    // The length is capped at 15 because a name that reaches the marker has no terminator among
    // its first fifteen bytes.
    EXPECT_EQ(std::string(params.name, strnlen(params.name, 15)), c.sent) << c.name;
    EXPECT_EQ(params.name[14], '0') << c.name;
  }
}

// The creation record of an array made with its cache, byte for byte on every member: the name
// as sent (with the marker of byte 30 when the name reaches it).
TEST_F(CreateWithCacheTest, CreationRecordBytesOnEveryMember) {
  struct Case {
    const char* name;
    const char* arrayName;  // the name the array is known by
    create_test::RecordFields record;
  };
  const Case cases[] = {
      {"Fast", "Fast", {0, 0, 3, 3, 7, 0x80, 0, "Fast", {0, 1, 2}}},
      {"ABCDEFGHIJKLMN", "ABCDEFGHIJKLMN0", {0, 0, 3, 3, 7, 0x80, 0, "ABCDEFGHIJKLMN0", {0, 1, 2}}},
  };
  for (const Case& c : cases) {
    Use("withcache3", Machine(kLimits, kGen3));
    Doc doc = Arrman(Form(c.name));
    ASSERT_EQ(Messages(doc.get()).size(), 1u);
    EXPECT_EQ(Messages(doc.get())[0].rfind("info: ", 0), 0u) << Messages(doc.get())[0];
    // The form asks for "Maximum", so the expected capacity is read back from the array instead of
    // being fixed here. The lookup needs the name with the marker, not the one that was posted.
    const uint64_t capacity = create_test::ArrayCapacity(c.arrayName);
    ASSERT_NE(capacity, 0u) << c.arrayName;
    // The record lists members as 0, 1 and 2; adding 0x100 gives the ids behind disk_100 to
    // disk_102 of the form.
    for (int disk : c.record.disks) {
      create_test::ExpectMemberRecord(0x100 + disk, c.record, capacity, c.name);
    }
  }
}

TEST_F(CreateWithCacheTest, PageOffersTheCacheableLevels) {
  Doc doc = Arrman({{"func", "ShowCreateACache"}});
  ASSERT_NE(At(doc.get(), "raidindex"), nullptr) << (Messages(doc.get()).empty() ? "" : Messages(doc.get())[0]);
  const Lines index = views_test::ChildTexts(At(doc.get(), "raidindex"), "raid3");
  EXPECT_EQ(index, Lines{"-1"});
  EXPECT_EQ(views_test::ChildText(At(doc.get(), "raidindex"), "raid5"), "3");
  EXPECT_EQ(views_test::ChildText(At(doc.get(), "raidindex"), "raid6"), "-1");
  EXPECT_EQ(views_test::ChildText(At(doc.get(), "raidmeb"), "raid10"), "0");
  EXPECT_EQ(views_test::ChildText(doc->RootElement(), "IsSupportSRC"), "1");
  // All eight disks are listed, the three SSDs as well as the five plain ones.
  EXPECT_EQ(arrays_test::DiskIds(At(doc.get(), "nvl_raid/disks")).size(), 8u);
}

TEST_F(CreateWithCacheTest, PageRefusals) {
  // No cache limits in the scenario, so the page itself is refused, while the creation request
  // below still succeeds.
  Use("nocache", Machine("", kGen3));
  EXPECT_EQ(Messages(Arrman({{"func", "ShowCreateACache"}}).get()), Lines{std::string("error: ") + kNoCacheSupportText});
  // Without cache support the request still creates the array and attaches nothing.
  Doc doc = Arrman(Form("Plain"));
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  EXPECT_EQ(Messages(doc.get())[0].rfind("info: ", 0), 0u) << Messages(doc.get())[0];
  EXPECT_NE(ArrayNamed(doc.get(), "Plain"), nullptr);

  // With a limit of one, the first cache uses up the allowance and the page is refused before a
  // form is shown. The number in the message matches max_caches.
  Use("onecache", Machine(R"({"max_caches": 1, "min_capacity_gb": 1, "max_capacity_gb": 1000})", kGen3));
  ASSERT_EQ(Messages(Arrman(Form("First")).get()), Lines{"info: Array 'First' has added a cache successfully."});
  EXPECT_EQ(Messages(Arrman({{"func", "ShowCreateACache"}}).get()),
            Lines{"error: You can't create any cache,  the HBA only support up to 1 cache(s)."});
}

// The scenario keeps its cache limits, so it is the generation and not missing limits that leaves
// the cache out. The answer is still an "info: " message, although the form named a cache disk.
TEST_F(CreateWithCacheTest, GenerationTwoCreatesWithoutACache) {
  Use("withcache2", Machine(kLimits, "0x02000000"));
  ASSERT_EQ(RaidSystemTestAccess::Generation(*RaidSystem::GetInstance()), 2);
  Doc doc = Arrman(Form("Two"));
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  EXPECT_EQ(Messages(doc.get())[0].rfind("info: ", 0), 0u) << Messages(doc.get())[0];
  EXPECT_NE(ArrayNamed(doc.get(), "Two"), nullptr);
  EXPECT_EQ(Caches(), 0);
}

}  // namespace

}  // namespace zb
