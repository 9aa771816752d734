// Text conversions and the console dump.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/core/runtime/text_utils.h"

namespace zb {

namespace {

// In the wrapping row the leading 1 is shifted out by the eight zeros after it. "ffffffff" fills
// all 32 bits and reads as -1 once it is an int.
TEST(HexToIntTest, Table) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"1aF", 431}, {"0x10", 0}, {"", 0}, {"0", 0}, {"ff", 255}, {"FF", 255}, {"7fffffff", 0x7fffffff},
      {"ffffffff", -1}, {"100000000", 0} /* wraps in 32 bits */, {"1g", 0}, {" 1", 0}, {"-1", 0}, {"1f ", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexToInt(c.text), c.value) << "'" << c.text << "'";
    EXPECT_EQ(HexToInt(std::string(c.text)), c.value) << "'" << c.text << "'";
  }
  // Only the pointer form can be given null; building a std::string from a null pointer is
  // undefined.
  EXPECT_EQ(HexToInt(static_cast<const char*>(nullptr)), 0);
}

// The rows sit on both sides of the limit: 2^64 - 1 is read exactly and one more saturates. A
// stray character voids the whole text, so "12a" is 0 here, where DecimalAtoi would give 12.
TEST(DecimalToUInt64Test, Table) {
  const struct {
    const char* text;
    uint64_t value;
  } cases[] = {
      {"18446744073709551615", UINT64_MAX}, {"12a", 0}, {"", 0}, {"0", 0}, {"42", 42},
      {"18446744073709551616", UINT64_MAX}, {"99999999999999999999999", UINT64_MAX}, {"+1", 0}, {"-1", 0}, {" 1", 0}, {"1 ", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecimalToUInt64(c.text), c.value) << "'" << c.text << "'";
    EXPECT_EQ(DecimalToUInt64(std::string(c.text)), c.value) << "'" << c.text << "'";
  }
  EXPECT_EQ(DecimalToUInt64(static_cast<const char*>(nullptr)), 0u);
}

// A tab is kept and also shields what lies behind it: "abc\t " loses its last blank and stops at
// the tab.
TEST(TrimTest, Table) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {" \r\n abc \n", "abc"}, {"\tabc", "\tabc"}, {"   ", ""}, {"", ""}, {"abc", "abc"},
      {"a b", "a b"}, {"abc\t ", "abc\t"}, {"\n\n\nx", "x"}, {"x\r\r", "x"},
  };
  for (const auto& c : cases) {
    // Exact-size heap buffer: the sanitizer sees any access outside it.
    char* buf = new char[std::strlen(c.in) + 1];
    std::memcpy(buf, c.in, std::strlen(c.in) + 1);
    TrimText(buf);
    EXPECT_STREQ(buf, c.out) << "'" << c.in << "'";
    delete[] buf;

    std::string s = c.in;
    TrimString(s);
    EXPECT_EQ(s, c.out) << "'" << c.in << "'";
  }
  TrimText(nullptr);
}

// Standard output is redirected for the whole process between the two capture calls, so anything
// else printed meanwhile would end up in the result.
std::string Dump(const std::string& bytes, int direction) {
  ::testing::internal::CaptureStdout();
  PrintHexDump(bytes.data(), static_cast<int>(bytes.size()), direction);
  return ::testing::internal::GetCapturedStdout();
}

TEST(PrintHexDumpTest, FullAndPartialLines) {
  std::string bytes;
  // 18 bytes from 0x3e to 0x4f give one full line and a rest of two.
  for (int i = 0; i < 18; ++i) bytes.push_back(static_cast<char>(0x3e + i));
  // Replaces the printable 0x3f by a control byte, which must show as a dot.
  bytes[1] = '\x01';
  // With two bytes on the last line the filling is 1 + 13 * 3 = 40 signs in the hexadecimal part
  // and 13 in the character part, which keeps the bars in the same columns as on a full line.
  const std::string expected =
      std::string("<< 0| 3e 01 40 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d |>.@ABCDEFGHIJKLM|\n") +
      "<< 1| 4e 4f |" + std::string(1 + 13 * 3, '=') + " |NO|" + std::string(13, '=') + "|\n"
      "<<\n";
  EXPECT_EQ(Dump(bytes, 1), expected);
}

TEST(PrintHexDumpTest, ExactLineAndEmpty) {
  // A count that is a multiple of 16 must not add a line made of filling alone.
  std::string bytes(16, 'a');
  EXPECT_EQ(Dump(bytes, 0),
            ">> 0| 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 |aaaaaaaaaaaaaaaa|\n"
            ">>\n");
  EXPECT_EQ(Dump("", 0), ">>\n");
  // 0xff is negative where char is signed, so it also checks that bytes are printed as unsigned:
  // "ff", not a sign-extended number. Direction 5 shows that any non-zero value gives the same
  // mark.
  std::string one(1, '\xff');
  EXPECT_EQ(Dump(one, 5),
            "<< 0| ff |" + std::string(1 + 14 * 3, '=') + " |.|" + std::string(14, '=') + "|\n<<\n");
}

TEST(PrintHexDumpTest, LineNumbersInHexadecimal) {
  std::string bytes(17 * 16, 'z');
  std::string out = Dump(bytes, 0);
  EXPECT_NE(out.find(">> f|"), std::string::npos);
  EXPECT_NE(out.find(">>10|"), std::string::npos);
}

// The lowest int is written as -2147483647 - 1 because 2147483648 does not fit an int before the
// minus is applied.
TEST(DecimalAtoiTest, AtoiRulesWithinTheIntRange) {
  const struct {
    const char* text;
    int value;
  } cases[] = {{"12", 12},         {"  7x", 7},          {"+3", 3},          {"-3", -3},
               {"", 0},            {"x1", 0},            {"-", 0},           {"99999999999", 2147483647},
               {"-99999999999", -2147483647 - 1}, {"2147483647", 2147483647}, {" \t42", 42}};
  for (const auto& c : cases) EXPECT_EQ(DecimalAtoi(c.text), c.value) << c.text;
}

// The NUL row passes its length, as a plain literal would end at the NUL. The two bytes of the
// accented letter are above 0x7F and pass unchanged, and the doubled backslash keeps a typed
// "\x0a" distinct from an escaped line feed.
TEST(EscapeControlCharactersTest, Table) {
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {{"/global.cgi", "/global.cgi"},
               {"a\nError : forged", "a\\x0aError : forged"},
               {"\x1b[31mred", "\\x1b[31mred"},
               {std::string("nul\0x", 5), "nul\\x00x"},
               {"back\\slash", "back\\\\slash"},
               {"del\x7f", "del\\x7f"},
               {"caf\xc3\xa9", "caf\xc3\xa9"}};
  for (const auto& c : cases) EXPECT_EQ(EscapeControlCharacters(c.text), c.escaped) << c.escaped;
}

}  // namespace

}  // namespace zb
