// The front-panel LCD module through a running zbnode: the settings page shows the module's
// firmware version; an image uploaded to setting.cgi and flashed with "UpdateFW" lands in the
// simulated module and the uploaded file is gone afterwards; "UpdateMes" writes the welcome screen.
// The server runs with NVLZB_LCD_WAIT_MS=0, so the procedure's waits take no time; an update that
// still runs after the page's wait is followed to its result in the event log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/device_images.h"
#include "tests/support/zbnode_machine.h"

namespace {

using zb::test::LcdImageFile;

constexpr char kFlashStarted[] = "The LCD firmware update has started; the event log will show its result.";

class LcdModuleE2e : public zb::test::ZbnodeMachineTest {
 protected:
  void SetUp() override {
    ZbnodeMachineTest::SetUp();
    UseScenario(zb::test::RepoPath("nvlio/scenarios/lcd-module.json"));
    AddEnvironment("NVLZB_LCD_WAIT_MS=0");
    ASSERT_TRUE(StartMachine());
  }

  // The image posted as the settings page's upload form posts it; the page's answer.
  std::string Upload(const std::string& file) {
    return ZbnodeMachineTest::Upload("/0/setting.cgi?func=UpdateFW&funname=updatelcdfw&ControlId=0&userid=" + sid_,
                                     "lcdfile", "lcd.bin", file)
        .body;
  }

  // The event page's first page.
  std::string EventPage() { return Post("/0/event.cgi", "userid=" + sid_ + "&NextPageNum=0").body; }

  // Whether the update answered by `answer` ended with `outcome` (see UpdateEndedWith).
  bool EndedWith(const std::string& answer, const std::string& type, const std::string& outcome,
                 const std::string& started) {
    return zb::test::UpdateEndedWith(answer, type, outcome, started, [&] { return EventPage(); });
  }

  bool UploadLeft() const {
    struct stat st;
    return ::stat((folder.ProgramDir() + "/nvllcdfw.bin0").c_str(), &st) == 0;
  }
};

TEST_F(LcdModuleE2e, FirmwareUploadedAndFlashedFromTheSettingsPage) {
  // The version shows at once, or on a later visit when the read outlasts the page's wait.
  const auto settings = [&] { return Post("/0/setting.cgi", "userid=" + sid_).body; };
  EXPECT_TRUE(zb::test::WaitForPageText(settings, "<version conid=\"0\">v2.1.7</version>", 60000))
      << settings();

  // 150 bytes: three packets, the last one half padding.
  std::string payload;
  uint32_t sum = 0;
  for (int i = 0; i < 150; ++i) {
    payload += static_cast<char>((i * 37 + 11) & 0xFF);
    sum += static_cast<uint8_t>(payload.back());
  }
  const std::string answer = Upload(LcdImageFile(payload));
  EXPECT_TRUE(EndedWith(answer, "info", "Firmware has been updated. It will take effect after reboot.", kFlashStarted))
      << answer << server_.Output();
  EXPECT_FALSE(UploadLeft()) << "the uploaded image is removed after use";
  char programmed[80];
  std::snprintf(programmed, sizeof programmed, "flash: 150 bytes programmed, checksum 0x%04x good", sum & 0xFFFF);
  const std::string show = Show();
  EXPECT_NE(show.find(programmed), std::string::npos) << show;
  EXPECT_NE(show.find("lcd module: loader mode"), std::string::npos) << show;
  EXPECT_NE(server_.Output().find("Flash to  120/180\n"), std::string::npos) << server_.Output();

  // An ordinary executable is refused, and removed as well.
  const std::string refused = Upload(LcdImageFile(payload, true));
  EXPECT_TRUE(EndedWith(refused, "error", "Failed to update LCD Firmware.", kFlashStarted)) << refused;
  EXPECT_FALSE(UploadLeft());
  EXPECT_NE(server_.Output().find("invalid file format\n"), std::string::npos);
}

TEST_F(LcdModuleE2e, WelcomeScreenWrittenFromTheSettingsPage) {
  const std::string answer = Post("/0/setting.cgi", "func=UpdateMes&welmess=Hello&welmess2=Front%20panel%20ok&userid=" + sid_).body;
  EXPECT_TRUE(EndedWith(answer, "info", "Screen message has been updated successfully.",
                        "The screen message is being written; the event log will show its result."))
      << answer;
  EXPECT_NE(Show().find("welcome \"Hello           \" \"Front panel ok  \""), std::string::npos) << Show();

  const std::string refused = Post("/0/setting.cgi", "func=UpdateMes&welmess=Bad%7F&userid=" + sid_).body;
  EXPECT_NE(refused.find("<message type=\"error\">Invalid Screen message string</message>"), std::string::npos)
      << refused;
  EXPECT_NE(Show().find("welcome \"Hello           \" \"Front panel ok  \""), std::string::npos) << "unchanged";
}

}  // namespace
