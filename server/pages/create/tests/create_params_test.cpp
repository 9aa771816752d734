// The three create-form parsers, the capacity reader and the DV-mode fields against a model of the
// simulated machine (the parsers read its capability flags and default names).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "server/model/raid_system.h"
#include "server/model/tests/sim_session.h"
#include "server/pages/arrays/tests/arrays_test_support.h"
#include "server/pages/create/create_params.h"
#include "server/pages/create/create_request.h"
#include "server/pages/create/dv_fields.h"
#include "server/pages/create/tests/create_test_support.h"
#include "server/views/tests/views_test_support.h"

namespace zb {

namespace {

using Params = std::map<std::string, std::string>;

// Caps with per-level cache policies (RAID 5 and RAID 0 write through / write back) and a disk
// cache policy.
const std::string kCaps =
    R"({"min_block": 5, "max_block": 12, "disk_cache_policy": 1,)"
    R"( "types": [{"level": "RAID 0", "max_members": 16, "cache": 7}, {"level": "RAID 1", "max_members": 2, "cache": 7},)"
    R"( {"level": "RAID 5", "max_members": 16, "cache": 7}, {"level": "JBOD", "max_members": 16, "cache": 7},)"
    R"( {"level": "RAID 1/0", "max_members": 16, "cache": 7}, {"level": "RAID 5/0", "max_members": 32, "cache": 7}]})";

// Runs the parsers on a machine of 8 disks whose driver has per-type options, so the cache field
// is read as words and may be absent. The parsers do not look the chosen disks up in the model,
// which lets the tests name disks the machine does not have.
class ParserTest : public views_test::ModelTest {
 protected:
  const char* Scenario() const override {
    return create_test::ScenarioFile("parsers", model_test::ScenarioText(8, {}, kCaps));
  }
  static std::unique_ptr<HttpRequest> Request(const Params& params) { return arrays_test::Request(params); }
  // Copied byte by byte, so the read does not depend on how the field is aligned in the record.
  static uint64_t Capacity(const NvlCreateArrayParamsV3& p) {
    uint64_t c;
    std::memcpy(&c, &p.capacity, sizeof c);
    return c;
  }
  // Reads by byte offset and so pins the layout too: the ids start at byte 124 and take 4 bytes
  // each, which puts member 2 at byte 132. 64 members end at 124 + 256 = 380, the size of the
  // record.
  static uint32_t Member(const NvlCreateArrayParamsV3& p, int i) {
    uint32_t id;
    std::memcpy(&id, reinterpret_cast<const uint8_t*>(&p) + 124 + 4 * i, sizeof id);
    return id;
  }
};

// A valid RAID 5 form of three disks; cases change it.
Params Raid5Form() {
  // The digits after "disk_" are hexadecimal, so "disk_100" is id 0x100. The optional fields are
  // left out, which makes their defaults visible until a case adds them.
  return {{"arraytype", "RAID 5"}, {"arrayname", "Data"}, {"capacity", "Maximum"},
          {"check_0", "disk_100"}, {"check_1", "disk_101"}, {"check_2", "disk_102"}};
}

// Sends every optional field that applies to RAID 5 at once, with values that differ from the
// defaults, so that a field which is not read shows up.
TEST_F(ParserTest, ThirdGenerationRecordFromAValidForm) {
  // The cache words below depend on this capability; without it the parser could take "Write Back"
  // through the lookup table instead.
  ASSERT_TRUE(RaidSystem::GetInstance()->HasPerTypeOptions());
  Params form = Raid5Form();
  form["blocksize"] = "128K";
  form["sectorsizeshift"] = "2k";
  form["initmethod"] = "Background";
  form["cache"] = "Write Back";
  form["disk_cache"] = "Disable";
  // Blanks and line ends around the name must go before it is stored.
  form["arrayname"] = "  Data \r\n";
  NvlCreateArrayParamsV3 p;
  // A successful parse must leave the caller's error text alone; a marker shows this where an
  // empty string could not.
  std::string error = "untouched";
  ASSERT_TRUE(ParseCreateParamsV3(Request(form).get(), &p, error));
  EXPECT_EQ(error, "untouched");
  EXPECT_EQ(p.size, 380u);
  EXPECT_EQ(p.type, 3);
  EXPECT_EQ(p.member_count, 3);
  // "128K" gives 8, one above the default 7, so the expected value cannot come from a missing
  // field.
  EXPECT_EQ(p.block_code, 8);
  EXPECT_EQ(p.sector_shift, 2);
  // Two fields share this byte: "Background" adds 2 and "Write Back" adds 0x08, together 10.
  EXPECT_EQ(p.flags, 2 | 0x08);
  EXPECT_EQ(p.disk_cache, 0x02);
  // The name field is 16 bytes and has no terminating zero when the name fills it, hence the
  // bounded length.
  EXPECT_STREQ(std::string(p.name, strnlen(p.name, 16)).c_str(), "Data");
  EXPECT_EQ(Capacity(p), 0u);
  EXPECT_EQ(Member(p, 0), 0x100u);
  EXPECT_EQ(Member(p, 2), 0x102u);
}

// Each case changes the valid RAID 5 form in one respect, so a different result can be put down to
// that change.
TEST_F(ParserTest, ThirdGenerationFieldsTable) {
  struct Case {
    // For a refused case the number columns are fillers and are not compared.
    const char* what;
    Params change;
    bool ok;
    const char* error;
    int type, count, block, sector, flags;
    uint64_t capacity;
  };
  // The accepted rows show which texts fall back and which are refused: an unknown block size
  // gives 0 and an unknown sector size gives 3, while an unknown cache word ends the request. In
  // the row with gaps, positions 0, 1, 2 and 7 give four members, and disk_105 replaces disk_101
  // at position 1 because the form is a map with one value per name.
  const Case cases[] = {
      {"missing type", {{"arraytype", ""}}, false, "Parameter error: arraytype must be one of the offered RAID levels.", 0, 0, 0, 0, 0, 0},
      {"type out of the table", {{"arraytype", "raid 5"}}, false, "Parameter error: arraytype must be one of the offered RAID levels.", 0, 0, 0, 0, 0, 0},
      {"unknown block size leaves 0", {{"blocksize", "3K"}}, true, "", 3, 3, 0, 0, 0, 0},
      {"unknown sector size is 4 KiB", {{"sectorsizeshift", "8k"}}, true, "", 3, 3, 7, 3, 0, 0},
      {"unknown cache word", {{"cache", "Sometimes"}}, false, "Parameter error: cache must be None, Write Through or Write Back.", 0, 0, 0, 0, 0, 0},
      {"write through", {{"cache", "Write Through"}}, true, "", 3, 3, 7, 0, 0x04, 0},
      {"capacity number", {{"capacity", " 2048 "}}, true, "", 3, 3, 7, 0, 0, 2048},
      {"capacity with a letter", {{"capacity", "12a"}}, false, "Invalid capacity value.", 0, 0, 0, 0, 0, 0},
      {"capacity 0", {{"capacity", "0"}}, false, "Invalid capacity value.", 0, 0, 0, 0, 0, 0},
      {"capacity above 64 bits", {{"capacity", "18446744073709551616"}}, false, "Invalid capacity value.", 0, 0, 0, 0, 0, 0},
      {"capacity of 64 bits", {{"capacity", "18446744073709551615"}}, true, "", 3, 3, 7, 0, 0, UINT64_MAX},
      {"gaps closed, later position wins", {{"check_7", "disk_107"}, {"check_1", "disk_105"}}, true, "", 3, 4, 7, 0, 0, 0},
      // A member field read whole or the request refused by its name: never skipped, never position 0.
      {"id 0", {{"check_1", "disk_0"}}, false, "Invalid check_1 'disk_0': an id of the form name_<n> with n a hexadecimal number up to fffffffe is allowed.", 0, 0, 0, 0, 0, 0},
      {"id -1", {{"check_2", "disk_ffffffff"}}, false, "Invalid check_2 'disk_ffffffff': an id of the form name_<n> with n a hexadecimal number up to fffffffe is allowed.", 0, 0, 0, 0, 0, 0},
      {"an id of nine digits is no id, never disk 106", {{"check_5", "disk_100000106"}}, false, "Invalid check_5 'disk_100000106': an id of the form name_<n> with n a hexadecimal number up to fffffffe is allowed.", 0, 0, 0, 0, 0, 0},
      {"a garbled id", {{"check_5", "disk_10x"}}, false, "Invalid check_5 'disk_10x': an id of the form name_<n> with n a hexadecimal number up to fffffffe is allowed.", 0, 0, 0, 0, 0, 0},
      {"no id", {{"check_5", ""}}, false, "Invalid check_5 '': an id of the form name_<n> with n a hexadecimal number up to fffffffe is allowed.", 0, 0, 0, 0, 0, 0},
      {"a position past 255", {{"check_300", "disk_106"}}, false, "Invalid check_300 '300': a whole number from 0 to 255 is allowed.", 0, 0, 0, 0, 0, 0},
      {"a position above 2^64, never wrapped to 3", {{"check_18446744073709551619", "disk_106"}}, false, "Invalid check_18446744073709551619 '18446744073709551619': a whole number from 0 to 255 is allowed.", 0, 0, 0, 0, 0, 0},
      {"a position that is no number, never 0", {{"check_abc", "disk_106"}}, false, "Invalid check_abc 'abc': a whole number from 0 to 255 is allowed.", 0, 0, 0, 0, 0, 0},
      {"a half number position", {{"check_1x", "disk_106"}}, false, "Invalid check_1x '1x': a whole number from 0 to 255 is allowed.", 0, 0, 0, 0, 0, 0},
      {"a disk named twice", {{"check_5", "disk_101"}}, false, "Parameter error: disk_101 is chosen twice; each disk must be chosen once.", 0, 0, 0, 0, 0, 0},
      {"JBOD has no block size", {{"arraytype", "JBOD(Volume)"}}, true, "", 7, 3, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Params form = Raid5Form();
    for (const auto& [k, v] : c.change) form[k] = v;
    // Overlaying can add or replace a field but not remove one, so an empty arraytype in the table
    // stands for a form without the field.
    if (c.change.count("arraytype") && c.change.at("arraytype").empty()) form.erase("arraytype");
    NvlCreateArrayParamsV3 p;
    std::string error;
    EXPECT_EQ(ParseCreateParamsV3(Request(form).get(), &p, error), c.ok) << c.what;
    // Compared for accepted cases as well, where the text must still be empty.
    EXPECT_EQ(error, c.error) << c.what;
    // After a refusal the record may be half filled, so its fields say nothing.
    if (!c.ok) continue;
    EXPECT_EQ(p.type, c.type) << c.what;
    EXPECT_EQ(p.member_count, c.count) << c.what;
    EXPECT_EQ(p.block_code, c.block) << c.what;
    EXPECT_EQ(p.sector_shift, c.sector) << c.what;
    EXPECT_EQ(p.flags, c.flags) << c.what;
    EXPECT_EQ(Capacity(p), c.capacity) << c.what;
  }
}

// Guards the position table in ReadMembers: taking the fields in map order would give 103, 101,
// 100, 102 instead of the order expected here.
TEST_F(ParserTest, MemberOrderFollowsThePositions) {
  Params form = Raid5Form();
  form["check_0"] = "disk_103";
  form["check_10"] = "disk_100";  // "check_10" sorts before "check_2" but its position is later
  NvlCreateArrayParamsV3 p;
  std::string error;
  ASSERT_TRUE(ParseCreateParamsV3(Request(form).get(), &p, error)) << error;
  // An assertion that ends the test, since the member checks below mean nothing with another
  // count.
  ASSERT_EQ(p.member_count, 4);
  EXPECT_EQ(Member(p, 0), 0x103u);
  EXPECT_EQ(Member(p, 1), 0x101u);
  EXPECT_EQ(Member(p, 2), 0x102u);
  EXPECT_EQ(Member(p, 3), 0x100u);
}

// The word "Default", an empty name and a name of blanks must give the same result; the last one
// works only because the name is trimmed before it is compared.
TEST_F(ParserTest, DefaultNamesComeFromTheModel) {
  for (const char* name : {"Default", "", "  "}) {
    Params form = Raid5Form();
    form["arrayname"] = name;
    NvlCreateArrayParamsV3 p;
    std::string error;
    ASSERT_TRUE(ParseCreateParamsV3(Request(form).get(), &p, error)) << error;
    std::string expected;
    // Asks the model for type 3, the code of RAID 5. The parser gets the same name only if it has
    // stored the type before it reads the name.
    RaidSystem::GetInstance()->MakeDefaultArrayName(3, expected);
    EXPECT_EQ(std::string(p.name, strnlen(p.name, 16)), expected) << "'" << name << "'";
  }
}

// Covers both ends of the group rule: group sizes that are refused before the division, and disk
// counts that do not fill two groups.
TEST_F(ParserTest, RaidFiftyGroups) {
  struct Case {
    const char* group;
    int disks;
    bool ok;
    const char* error;
    int count;
  };
  // With groups of 3, 6 disks make two groups and 7 are counted as 6, while 5 leave one whole
  // group and are refused. The case with group 16 sends 32 disks, enough for two groups, so the
  // group size is the sole reason for its refusal.
  const Case cases[] = {
      {"3", 6, true, "", 6},
      {"3", 7, true, "", 6},  // the seventh disk stays in the list but is not counted
      {"3", 5, false, "Number of selected disks must be multiple of number of RAID 5 member disks.", 0},
      {"0", 6, false, "Invalid R5mem '0': a whole number from 2 to 15 is allowed.", 0},   // never divided by
      {"1", 6, false, "Invalid R5mem '1': a whole number from 2 to 15 is allowed.", 0},
      {"16", 32, false, "Invalid R5mem '16': a whole number from 2 to 15 is allowed.", 0},  // does not fit its nibble
      {"-3", 6, false, "Invalid R5mem '-3': a whole number from 2 to 15 is allowed.", 0},
      {"x", 6, false, "Invalid R5mem 'x': a whole number from 2 to 15 is allowed.", 0},
  };
  for (const Case& c : cases) {
    Params form = {{"arraytype", "RAID 5/0"}, {"arrayname", "R50"}, {"capacity", "Maximum"}, {"R5mem", c.group}};
    // The decimal digits are read as hexadecimal, so disk 10 becomes id 0x110 rather than 0x10a.
    // The ids stay distinct, which is what the duplicate check needs.
    for (int i = 0; i < c.disks; ++i) form["check_" + std::to_string(i)] = "disk_" + std::to_string(100 + i);
    NvlCreateArrayParamsV3 p;
    std::string error;
    EXPECT_EQ(ParseCreateParamsV3(Request(form).get(), &p, error), c.ok) << c.group << "/" << c.disks;
    EXPECT_EQ(error, c.error) << c.group << "/" << c.disks;
    if (!c.ok) continue;
    EXPECT_EQ(p.member_count, c.count);
    EXPECT_EQ(p.r5_group, 3);
    // The accepted cases all use groups of 3, so the byte is 3 in the upper half and the default
    // code 7 in the lower: 0x37.
    EXPECT_EQ(p.block_code, 0x37);
  }
  // One disk would be too few as well, but the group size is read before the members, so its
  // refusal is the one reported.
  Params missing = {{"arraytype", "RAID 5/0"}, {"arrayname", "R50"}, {"capacity", "Maximum"}, {"check_0", "disk_100"}};
  NvlCreateArrayParamsV3 p;
  std::string error;
  EXPECT_FALSE(ParseCreateParamsV3(Request(missing).get(), &p, error));
  EXPECT_EQ(error, "Invalid R5mem '': a whole number from 2 to 15 is allowed.");
}

// Tests each limit from both sides, one member too many and then exactly full, so that a limit
// shifted by one is noticed.
TEST_F(ParserTest, MoreMembersThanTheRecordHoldsAreRefused) {
  Params form = Raid5Form();
  // The loop overwrites positions 0 to 2 of the base form, so the form holds exactly 65 disks and
  // not 68.
  for (int i = 0; i < 65; ++i) form["check_" + std::to_string(i)] = "disk_" + std::to_string(1000 + i);
  NvlCreateArrayParamsV3 v3;
  std::string error;
  EXPECT_FALSE(ParseCreateParamsV3(Request(form).get(), &v3, error));
  EXPECT_EQ(error, "Parameter error: at most 64 member disks are allowed.");
  form.clear();
  form = Raid5Form();
  for (int i = 0; i < 64; ++i) form["check_" + std::to_string(i)] = "disk_" + std::to_string(1000 + i);
  // Cleared because a successful parse does not touch the text and the earlier refusal would still
  // be in it.
  error.clear();
  EXPECT_TRUE(ParseCreateParamsV3(Request(form).get(), &v3, error)) << error;
  EXPECT_EQ(v3.member_count, 64);

  // The earlier record holds 16.
  form = Raid5Form();
  // Positions 0 to 16 make 17 disks, one above the limit of the earlier record.
  for (int i = 0; i < 17; ++i) form["check_" + std::to_string(i)] = "disk_" + std::to_string(1000 + i);
  NvlCreateArrayParams v2;
  error.clear();
  EXPECT_FALSE(ParseCreateParams(Request(form).get(), &v2, error));
  EXPECT_EQ(error, "Parameter error: at most 16 member disks are allowed.");
  error.clear();
  // The same form goes to the first-generation parser, since both use the 16-member record and
  // must refuse alike.
  EXPECT_FALSE(ParseCreateParamsV1(Request(form).get(), &v2, error));
  EXPECT_EQ(error, "Parameter error: at most 16 member disks are allowed.");
  // Taking out the last position leaves 16 disks, which must just fit.
  form.erase("check_16");
  error.clear();
  EXPECT_TRUE(ParseCreateParams(Request(form).get(), &v2, error)) << error;
  EXPECT_EQ(v2.member_count, 16);
}

// Checks how the second-generation parser composes the block byte, where the form has no say in
// the block size itself.
TEST_F(ParserTest, SecondGenerationBlockByte) {
  struct Case {
    Params form;
    int block;
    int count;
  };
  // RAID 5 gets the plain default 7, RAID 1/0 gets 7 with 0x20 added, and RAID 5/0 with groups of
  // 3 gets 0x30 with 7. RAID 1 is not striped, so its byte stays 0 although a block size is sent.
  // Its three members pass because the parser does not weigh the count against the level.
  const Case cases[] = {
      {{{"arraytype", "RAID 5"}}, 7, 3},
      {{{"arraytype", "RAID 1/0"}, {"check_3", "disk_103"}}, 0x27, 4},
      {{{"arraytype", "RAID 5/0"}, {"R5mem", "3"}, {"check_3", "disk_103"}, {"check_4", "disk_104"}, {"check_5", "disk_105"}}, 0x37, 6},
      {{{"arraytype", "RAID 1"}, {"blocksize", "16K"}}, 0, 3},
  };
  for (const Case& c : cases) {
    Params form = Raid5Form();
    for (const auto& [k, v] : c.form) form[k] = v;
    NvlCreateArrayParams p;
    std::string error;
    // None of these forms sends a cache field; RAID 5 gets through without it because the
    // simulated driver has per-type options.
    ASSERT_TRUE(ParseCreateParams(Request(form).get(), &p, error)) << error;
    EXPECT_EQ(p.block_code, c.block) << form["arraytype"];
    EXPECT_EQ(p.member_count, c.count) << form["arraytype"];
  }
  // A missing capacity is an error from the second generation on, "Maximum" before it.
  Params form = Raid5Form();
  form.erase("capacity");
  NvlCreateArrayParams p;
  std::string error;
  EXPECT_FALSE(ParseCreateParams(Request(form).get(), &p, error));
  EXPECT_EQ(error, "Parameter error: capacity must be given (Maximum or a size in MB).");
  error.clear();
  // The same form without a capacity passes here, since the first-generation parser asks
  // ReadCapacity not to require the field.
  EXPECT_TRUE(ParseCreateParamsV1(Request(form).get(), &p, error)) << error;
  EXPECT_EQ(p.capacity, 0u);
}

// In the first-generation form the "cache" field carries a block size, so "256K" must come out as
// code 9 and not as a cache mode.
TEST_F(ParserTest, LegacyBlockCodeFromTheCacheField) {
  struct Case {
    const char* type;
    const char* cache;
    int block;
  };
  // An unknown text and a missing field both keep the default 7. For JBOD the field is not read,
  // so the byte stays 0 even with a valid size.
  const Case cases[] = {{"RAID 5", "256K", 9}, {"RAID 5", "odd", 7}, {"RAID 5", nullptr, 7}, {"JBOD(Volume)", "256K", 0}};
  for (const Case& c : cases) {
    Params form = Raid5Form();
    form["arraytype"] = c.type;
    // A null pointer stands for a form without the field, which differs from sending an empty
    // text.
    if (c.cache != nullptr) form["cache"] = c.cache;
    NvlCreateArrayParams p;
    std::string error;
    ASSERT_TRUE(ParseCreateParamsV1(Request(form).get(), &p, error)) << error;
    EXPECT_EQ(p.block_code, c.block) << c.type << " " << (c.cache ? c.cache : "-");
  }
}

// Needs no model, because the reader works on the text alone.
TEST(CapacityText, Table) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  };
  // The word is matched with its capital letter after trimming, and a sign or an inner blank is
  // refused because neither is a digit. Twenty nines exceed the largest 64-bit number, about 1.8
  // times 10 to the 19th, and "000" is refused like "0".
  const Case cases[] = {{"Maximum", true, 0},   {" Maximum\r\n", true, 0}, {"maximum", false, 0}, {"1", true, 1},
                        {"12a", false, 0},      {"+5", false, 0},          {"-5", false, 0},      {"", false, 0},
                        {"0", false, 0},        {"000", false, 0},         {"99999999999999999999", false, 0},
                        {"1 2", false, 0}};
  for (const Case& c : cases) {
    // Starts at a value no row expects, so a success that forgets to store its result is caught,
    // also where 0 is expected.
    uint64_t value = 77;
    EXPECT_EQ(ParseCapacityText(c.text, &value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// Compares both outputs after refusals too, which pins down what the reader leaves behind when it
// stops half way.
TEST(DvModeFields, Table) {
  struct Case {
    Params form;
    bool ok;
    int dvMode;
    int margin;
    const char* error;
  };
  // A margin of -7 means the reader did not write it. When the margin is refused, dvmode has
  // already been stored as 1; when dvmode itself is refused, its output is 0 and the margin is not
  // read at all.
  const Case cases[] = {
      {{}, true, 0, -7, ""},
      {{{"dvmode", "0"}}, true, 0, -7, ""},
      {{{"dvmode", "1"}}, false, 1, -7, "Invalid margin '': a whole number from 5 to 25 is allowed."},
      {{{"dvmode", "1"}, {"margin", "15"}}, true, 1, 15, ""},
      {{{"dvmode", "1"}, {"margin", "1x"}}, false, 1, -7, "Invalid margin '1x': a whole number from 5 to 25 is allowed."},
      // Half a number is no number: DV mode is not read as 2, nor the margin as 7.
      {{{"dvmode", " 2x"}, {"margin", "7"}}, false, 0, -7, "Invalid dvmode ' 2x': a whole number from 0 to 1 is allowed."},
  };
  for (const Case& c : cases) {
    auto request = arrays_test::Request(c.form);
    // Both start outside the allowed ranges: -1 shows that dvMode is set even without the field,
    // and -7 shows whether the margin was stored.
    int dvMode = -1, margin = -7;
    std::string error;
    EXPECT_EQ(ReadDvModeFields(request.get(), &dvMode, &margin, error), c.ok);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(dvMode, c.dvMode);
    EXPECT_EQ(margin, c.margin);
  }
}

// Whether a margin is found depends on type, member count and margin together: 5 is found for type
// 1 with 8 members but not for type 3 with 3.
TEST(DvMarginOnGrid, Table) {
  struct Case {
    int type, members, margin;
    bool found;
    int first, second;
  };
  // The first four rows are hits. The others miss by type (2 and 7), by a margin of 0, 7, 29 or
  // 30, or by a margin that is valid elsewhere but not for that member count.
  const Case cases[] = {
      {3, 6, 15, true, 4, 24}, {4, 4, 25, true, 8, 16}, {1, 8, 5, true, 2, 20},  {1, 12, 10, true, 2, 19},
      {2, 4, 10, false, 0, 0}, {7, 4, 10, false, 0, 0}, {1, 4, 0, false, 0, 0},  {1, 8, 29, false, 0, 0},
      {3, 3, 30, false, 0, 0}, {3, 4, 30, false, 0, 0}, {3, 5, 7, false, 0, 0},  {3, 3, 5, false, 0, 0},
  };
  for (const Case& c : cases) {
    int first = 0, second = 0;
    EXPECT_EQ(LookupDvMarginOnGrid(c.type, c.members, c.margin, &first, &second), c.found)
        << c.type << "/" << c.members << "/" << c.margin;
    // Compared on a miss as well, where both outputs must still be 0.
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
  }
}

}  // namespace

}  // namespace zb
