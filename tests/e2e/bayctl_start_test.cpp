// zbnode starts the enclosure script library from "bayctl.conf" in its program folder: a script
// that loads makes every page say I2CInit="1"; a malformed one logs the error event "Failed to
// initialize SAF-TE enclosure." and the pages say 0; without a file nothing is logged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/zbnode_machine.h"

namespace {

constexpr const char* kFailedEvent = "Failed to initialize SAF-TE enclosure.";

// The value of the root's I2CInit attribute, or "".
std::string I2cInit(const std::string& xml) {
  const std::string key = "I2CInit=\"";
  size_t at = xml.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return xml.substr(at, xml.find('"', at) - at);
}

using zb::test::SomeFileHolds;

class BayctlStart : public zb::test::ZbnodeMachineTest {
 protected:
  // Starts zbnode on the enclosure scenario with `script` as its bayctl.conf (none when empty),
  // logs in and returns the global view.
  std::string StartAndShow(const std::string& script) {
    if (!script.empty()) {
      EXPECT_TRUE(folder.WriteFile(folder.ProgramDir() + "/bayctl.conf", script));
    }
    UseScenario(zb::test::RepoPath("nvlio/scenarios/enclosure.json"));
    EXPECT_TRUE(StartServer());
    EXPECT_TRUE(LogIn());
    EXPECT_EQ(sid_.size(), 32u) << sid_;
    return Get("/0/global.cgi?userid=" + sid_).body;
  }
};

TEST_F(BayctlStart, TheSampleScriptLoads) {
  std::string sample;
  ASSERT_TRUE(zb::test::ReadWholeFileText(zb::test::RepoPath("bayctl/samples/bayctl.conf"), &sample));
  const std::string page = StartAndShow(sample);
  EXPECT_EQ(I2cInit(page), "1") << page;
  EXPECT_FALSE(SomeFileHolds(folder.SystemDir(), kFailedEvent));
}

TEST_F(BayctlStart, AMalformedScriptIsLoggedAndTheLibraryStaysDown) {
  const std::string page = StartAndShow("loop=3\n.prop Fan %d\n");
  EXPECT_EQ(I2cInit(page), "0") << page;
  EXPECT_TRUE(SomeFileHolds(folder.SystemDir(), kFailedEvent));
}

// A script that does not parse (a read with a missing ')' on line 4) fails the load: the console
// and the event log say which file, line and column and why.
TEST_F(BayctlStart, AScriptThatDoesNotParseSaysWhereAndWhy) {
  const std::string page = StartAndShow(".init x = 1\n# a fan\n.prop Fan\n\tread=(x + 1\n");
  EXPECT_EQ(I2cInit(page), "0") << page;
  EXPECT_TRUE(SomeFileHolds(folder.SystemDir(), kFailedEvent));
  const std::string where = "bayctl.conf:4:13: missing ')' in read= of .prop Fan";
  EXPECT_TRUE(SomeFileHolds(folder.SystemDir(), where));
  const std::string console = server_.Output() + server_.ErrorOutput();
  EXPECT_NE(console.find(where), std::string::npos) << console;
}

TEST_F(BayctlStart, WithoutAScriptNothingIsLogged) {
  const std::string page = StartAndShow("");
  EXPECT_EQ(I2cInit(page), "0") << page;
  EXPECT_FALSE(SomeFileHolds(folder.SystemDir(), kFailedEvent));
}

}  // namespace
