// The front-panel LCD module through a running zbnode: the settings page shows the module's
// firmware version; an image uploaded to setting.cgi and flashed with "UpdateFW" lands in the
// simulated module and the uploaded file is gone afterwards; "UpdateMes" writes the welcome screen.
// The server runs with NVLZB_LCD_WAIT_MS=0, so the procedure's waits take no time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/zbnode_machine.h"

namespace {

void PutLe(std::string& b, size_t at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// A firmware image file holding `payload` (one program header at 52, the payload after it).
std::string ImageFile(const std::string& payload, bool executable = false) {
  std::string file(84, '\0');
  file[0] = 0x7F, file[1] = executable ? 'E' : 'C', file[2] = 'L', file[3] = 'F';
  PutLe(file, 28, 52, 4);
  PutLe(file, 42, 32, 2);
  PutLe(file, 44, 1, 2);
  PutLe(file, 52 + 4, 84, 4);
  PutLe(file, 52 + 16, static_cast<uint32_t>(payload.size()), 4);
  return file + payload;
}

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

  bool UploadLeft() const {
    struct stat st;
    return ::stat((folder.ProgramDir() + "/nvllcdfw.bin0").c_str(), &st) == 0;
  }
};

TEST_F(LcdModuleE2e, FirmwareUploadedAndFlashedFromTheSettingsPage) {
  const std::string page = Post("/0/setting.cgi", "userid=" + sid_).body;
  EXPECT_NE(page.find("<lcdFW>"), std::string::npos) << page;
  EXPECT_NE(page.find("<version conid=\"0\">v2.1.7</version>"), std::string::npos) << page;

  // 150 bytes: three packets, the last one half padding.
  std::string payload;
  uint32_t sum = 0;
  for (int i = 0; i < 150; ++i) {
    payload += static_cast<char>((i * 37 + 11) & 0xFF);
    sum += static_cast<uint8_t>(payload.back());
  }
  const std::string answer = Upload(ImageFile(payload));
  EXPECT_NE(answer.find("<message type=\"info\">Firmware has been updated. It will take effect after reboot.</message>"),
            std::string::npos)
      << answer << server_.Output();
  EXPECT_FALSE(UploadLeft()) << "the uploaded image is removed after use";
  char programmed[80];
  std::snprintf(programmed, sizeof programmed, "flash: 150 bytes programmed, checksum 0x%04x good", sum & 0xFFFF);
  const std::string show = Show();
  EXPECT_NE(show.find(programmed), std::string::npos) << show;
  EXPECT_NE(show.find("lcd module: loader mode"), std::string::npos) << show;
  EXPECT_NE(server_.Output().find("Flash to  120/180\n"), std::string::npos) << server_.Output();

  // An ordinary executable is refused, and removed as well.
  const std::string refused = Upload(ImageFile(payload, true));
  EXPECT_NE(refused.find("<message type=\"error\">Failed to update LCD Firmware.</message>"), std::string::npos)
      << refused;
  EXPECT_FALSE(UploadLeft());
  EXPECT_NE(server_.Output().find("invalid file format\n"), std::string::npos);
}

TEST_F(LcdModuleE2e, WelcomeScreenWrittenFromTheSettingsPage) {
  const std::string answer = Post("/0/setting.cgi", "func=UpdateMes&welmess=Hello&welmess2=Front%20panel%20ok&userid=" + sid_).body;
  EXPECT_NE(answer.find("<message type=\"info\">Screen message has been updated successfully.</message>"),
            std::string::npos)
      << answer;
  EXPECT_NE(Show().find("welcome \"Hello           \" \"Front panel ok  \""), std::string::npos) << Show();

  const std::string refused = Post("/0/setting.cgi", "func=UpdateMes&welmess=Bad%7F&userid=" + sid_).body;
  EXPECT_NE(refused.find("<message type=\"error\">Invalid Screen message string</message>"), std::string::npos)
      << refused;
  EXPECT_NE(Show().find("welcome \"Hello           \" \"Front panel ok  \""), std::string::npos) << "unchanged";
}

}  // namespace
