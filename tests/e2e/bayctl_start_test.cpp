// zbnode starts the enclosure script library from "bayctl.conf" in its program folder: a script
// that loads makes every page say I2CInit="1"; a malformed one logs the error event "Failed to
// initialize SAF-TE enclosure." and the pages say 0; without a file nothing is logged.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/http_client.h"
#include "tests/support/program_launcher.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr const char* kFailedEvent = "Failed to initialize SAF-TE enclosure.";

std::string Repo(const std::string& rel) { return std::string(ZB_SOURCE_DIR) + "/" + rel; }

std::string ElementText(const std::string& xml, const std::string& name) {
  const std::string open = "<" + name + ">";
  size_t at = xml.find(open);
  if (at == std::string::npos) return "";
  at += open.size();
  const size_t end = xml.find("</" + name + ">", at);
  return end == std::string::npos ? "" : xml.substr(at, end - at);
}

// The value of the root's I2CInit attribute, or "".
std::string I2cInit(const std::string& xml) {
  const std::string key = "I2CInit=\"";
  size_t at = xml.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return xml.substr(at, xml.find('"', at) - at);
}

// True when some file below `dir` holds `text`.
bool SomeFileHolds(const std::string& dir, const std::string& text) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    std::string content;
    if (entry.is_regular_file() && zb::test::ReadWholeFileText(entry.path().string(), &content) &&
        content.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

class BayctlStart : public zb::test::TempFolderTest {
 protected:
  // Starts zbnode on the enclosure scenario with `script` as its bayctl.conf (none when empty),
  // logs in and returns the global view.
  std::string StartAndShow(const std::string& script) {
    if (!script.empty()) {
      EXPECT_TRUE(folder.WriteFile(folder.ProgramDir() + "/bayctl.conf", script));
    }
    int eventPort = 0;
    EXPECT_TRUE(zb::test::FindFreePorts(&port_, &eventPort));
    std::vector<std::string> env = folder.Environment();
    env.push_back("NVLIO_SCENARIO=" + Repo("nvlio/scenarios/enclosure.json"));
    EXPECT_TRUE(server_.Start(zb::test::BinaryPath("zbnode"),
                              {"0", "new", std::to_string(port_), std::to_string(eventPort), "0", "nvliop"}, env,
                              folder.Sub("zbnode.out")));
    EXPECT_TRUE(zb::test::WaitForPort(port_, 15000)) << server_.Output() << server_.ErrorOutput();
    const std::string body = "func=Auth&user=RAID&pwd=nvl";
    const zb::test::HttpResponse login = zb::test::HttpExchange(
        port_, "POST /login.cgi HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    const std::string sid = ElementText(login.body, "session_id");
    EXPECT_EQ(sid.size(), 32u) << login.body;
    return zb::test::HttpGet(port_, "/0/global.cgi?userid=" + sid).body;
  }

  void TearDown() override {
    if (server_.Running()) {
      server_.Signal(SIGTERM);
      server_.Wait(15000);
    }
  }

  zb::test::Program server_;
  int port_ = 0;
};

TEST_F(BayctlStart, TheSampleScriptLoads) {
  std::string sample;
  ASSERT_TRUE(zb::test::ReadWholeFileText(Repo("bayctl/samples/bayctl.conf"), &sample));
  const std::string page = StartAndShow(sample);
  EXPECT_EQ(I2cInit(page), "1") << page;
  EXPECT_FALSE(SomeFileHolds(folder.SystemDir(), kFailedEvent));
}

TEST_F(BayctlStart, AMalformedScriptIsLoggedAndTheLibraryStaysDown) {
  const std::string page = StartAndShow("loop=3\n.prop Fan %d\n");
  EXPECT_EQ(I2cInit(page), "0") << page;
  EXPECT_TRUE(SomeFileHolds(folder.SystemDir(), kFailedEvent));
}

TEST_F(BayctlStart, WithoutAScriptNothingIsLogged) {
  const std::string page = StartAndShow("");
  EXPECT_EQ(I2cInit(page), "0") << page;
  EXPECT_FALSE(SomeFileHolds(folder.SystemDir(), kFailedEvent));
}

}  // namespace
