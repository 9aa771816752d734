// Numbers from outside through a running zbnode: a form field that is not wholly a number in its
// range is refused with a message naming the field and the range, and nothing is changed; no
// action runs on a value that was defaulted or half read.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/page_text.h"
#include "tests/support/zbnode_machine.h"

namespace {

using zb::test::XmlElementText;

// The values a careless or hostile form sends where a number belongs (URL-encoded).
const char* const kBadNumbers[] = {"", "abc", "1x", "-1", "99999999999", "%201"};

std::string Decoded(const std::string& encoded) { return encoded == "%201" ? " 1" : encoded; }

// `text` in single quotes as the page's XML carries it.
std::string Quoted(const std::string& text) { return "&apos;" + text + "&apos;"; }

class OutsideNumbersTest : public zb::test::ZbnodeMachineTest {
 protected:
  void SetUp() override {
    ZbnodeMachineTest::SetUp();
    ASSERT_TRUE(ResetSimulator());
    ASSERT_TRUE(OpenSession());
  }
};

// The record of a deleted array is never re-created over the disks of another because the slot
// field read as 0.
TEST_F(OutsideNumbersTest, RecoverOnASlotNotGivenAsANumberRecoversNothing) {
  Command("create RAID1 disks=1/1,1/2 name=OLD");
  ASSERT_FALSE(ArrayId("OLD").empty()) << Show();
  Command("delete 1");
  ASSERT_TRUE(ArrayId("OLD").empty()) << Show();
  Command("create RAID0 disks=1/1,1/2 name=NEW");
  const std::string fresh = ArrayId("NEW");
  ASSERT_FALSE(fresh.empty()) << Show();
  ASSERT_EQ(Sim({"break-array", fresh}), 0);
  const std::string machine = Machine();
  for (const char* value : kBadNumbers) {
    const std::string page =
        Post("/0/recman.cgi", "userid=" + sid_ + "&func=Recover&recover_id=" + value).body;
    EXPECT_NE(page.find("Invalid recover_id " + Quoted(Decoded(value)) + ": a whole number from 0 to 63 is allowed."),
              std::string::npos)
        << value << "\n" << page;
    EXPECT_EQ(Machine(), machine) << value;
  }
  // Without the field at all: the same.
  const std::string page = Post("/0/recman.cgi", "userid=" + sid_ + "&func=Recover").body;
  EXPECT_NE(page.find("Invalid recover_id " + Quoted("") + ": a whole number"), std::string::npos) << page;
  EXPECT_EQ(Machine(), machine);
}

}  // namespace
