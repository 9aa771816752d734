// The strict reading of numbers from outside: only a whole number in range passes.
#include "server/core/runtime/field_number.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FieldNumber, OnlyAWholeNumberInRangePasses) {
  // A sign passes only where the range reaches below zero: "-5" is read within -10 to 10, while
  // "-1" is refused for 0 to 127. Leading zeros do not change the base, so "007" is 7, and "0x10"
  // is refused.
  struct Case {
    const char* text;
    int64_t low, high;
    bool ok;
    int64_t value;
  };
  const Case cases[] = {
      {"0", 0, 127, true, 0},
      {"127", 0, 127, true, 127},
      {"007", 0, 127, true, 7},
      {"-5", -10, 10, true, -5},
      {"", 0, 127, false, 0},
      {"abc", 0, 127, false, 0},
      {"1x", 0, 127, false, 0},
      {"x1", 0, 127, false, 0},
      {"-1", 0, 127, false, 0},   // no sign where none is allowed
      {"-", -10, 10, false, 0},
      {"128", 0, 127, false, 0},
      {"99999999999", 0, 2147483647, false, 0},
      {"9999999999999999999999", 0, 2147483647, false, 0},  // would overflow
      {" 1", 0, 127, false, 0},
      {"1 ", 0, 127, false, 0},
      {"+1", 0, 127, false, 0},
      {"1.0", 0, 127, false, 0},
      {"0x10", 0, 127, false, 0},
  };
  for (const Case& c : cases) {
    // The start value lies outside every row's range, so it shows that a refused text leaves the
    // caller's variable as it was.
    int64_t value = -99;
    EXPECT_EQ(zb::ReadFieldNumber(c.text, c.low, c.high, &value), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(value, c.ok ? c.value : -99) << '"' << c.text << '"';
  }
  int64_t value = 0;
  // The explicit length of 2 keeps the NUL in the string. Built from the bare literal it would end
  // at the NUL and pass as "1".
  EXPECT_FALSE(zb::ReadFieldNumber(std::string("1\0", 2), 0, 127, &value)) << "a NUL inside is no digit";
}

TEST(FieldNumber, TheRefusalNamesTheFieldTheTextAndTheRange) {
  // This overload fills an int and writes a refusal text. The 42 must survive the refusals, so a
  // caller may preset a default.
  int out = 42;
  std::string refusal;
  EXPECT_FALSE(zb::ReadFieldNumber("recover_id", "abc", 0, 127, &out, &refusal));
  EXPECT_EQ(out, 42);
  EXPECT_EQ(refusal, "Invalid recover_id 'abc': a whole number from 0 to 127 is allowed.");
  EXPECT_FALSE(zb::ReadFieldNumber("recover_id", "", 0, 127, &out, &refusal));
  EXPECT_EQ(refusal, "Invalid recover_id '': a whole number from 0 to 127 is allowed.");
  // The text is 43 characters long with a line break inside. The refusal must stay on one line and
  // show the text cut short, with "..." before the closing quote.
  EXPECT_FALSE(zb::ReadFieldNumber("port", "1\n2" + std::string(40, '9'), 1, 65535, &out, &refusal));
  EXPECT_EQ(refusal.find('\n'), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("...': a whole number from 1 to 65535"), std::string::npos) << refusal;
  EXPECT_TRUE(zb::ReadFieldNumber("port", "25", 1, 65535, &out, &refusal));
  EXPECT_EQ(out, 25);
}

// An id is read whole or not at all: a missing or garbled one is never id 0.
TEST(FieldId, OnlyOneToEightHexadecimalDigitsAfterTheLastUnderscorePass) {
  // The limits are tested one step past the edge: "con_100" is 256 against 255, and "arr_ffffffff"
  // is one above 0xFFFFFFFE. "disk_100000000" has nine digits and would need 33 bits. "abc"
  // consists of hexadecimal digits but has no underscore, so it is no id.
  const struct {
    const char* text;
    uint32_t high;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"disk_1f", 0xFFFFFFFFu, true, 0x1f},     {"arr_1_ff", 0xFFFFFFFFu, true, 0xff},
      {"con_0", 255, true, 0},                  {"con_ff", 255, true, 255},
      {"con_100", 255, false, 0},               {"arr_ffffffff", 0xFFFFFFFEu, false, 0},
      {"", 255, false, 0},                      {"abc", 255, false, 0},
      {"1x", 255, false, 0},                    {"con_", 255, false, 0},
      {"controller_", 255, false, 0},           {"disk_10x", 0xFFFFFFFFu, false, 0},
      {"disk_ 1", 0xFFFFFFFFu, false, 0},       {"disk_+1", 0xFFFFFFFFu, false, 0},
      {"disk_100000000", 0xFFFFFFFFu, false, 0}, {"disk_-1", 0xFFFFFFFFu, false, 0},
  };
  for (const auto& c : cases) {
    uint32_t value = 77;
    EXPECT_EQ(zb::ReadIdSuffix(c.text, c.high, &value), c.ok) << '"' << c.text << '"';
    EXPECT_EQ(value, c.ok ? c.value : 77u) << '"' << c.text << '"';
  }
  uint32_t out = 5;
  std::string refusal;
  EXPECT_FALSE(zb::ReadFieldId("ControlId", "con_", 255, &out, &refusal));
  EXPECT_EQ(out, 5u);
  // The limit is given in the base the id is written in, so 255 appears as ff.
  EXPECT_EQ(refusal, "Invalid ControlId 'con_': an id of the form name_<n> with n a hexadecimal number up to ff is allowed.");
}

}  // namespace
