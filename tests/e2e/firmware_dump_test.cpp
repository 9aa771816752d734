// Controller images and the metadata dump through a running zbnode: an image uploaded as the
// settings page posts it is checked, loaded into the simulated controller and removed; a .dump
// request downloads the named disks' metadata for a session with a device right, from a file that
// is gone afterwards, and gets the login page without a session.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/device_images.h"
#include "tests/support/zbnode_machine.h"

namespace {

using zb::test::ControllerImage;

uint16_t U16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

class FirmwareDumpE2e : public zb::test::ZbnodeMachineTest {
 protected:
  void SetUp() override {
    ZbnodeMachineTest::SetUp();
    ASSERT_TRUE(StartMachine());
  }

  // The image posted as the settings page's firmware form posts it; the answer's body.
  std::string Upload(const std::string& file) {
    return ZbnodeMachineTest::Upload("/0/devman.cgi?func=UpgradeFirmware&ControlId=controller_0&userid=" + sid_,
                                     "ctlfile", "controller.bin", file)
        .body;
  }

  // The event page's first page.
  std::string EventPage() { return Post("/0/event.cgi", "userid=" + sid_ + "&NextPageNum=0").body; }

  // Files whose name starts with `prefix` anywhere below the test's folder.
  std::vector<std::string> FilesNamed(const std::string& prefix) const {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder.Sub(""), ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->path().filename().string().rfind(prefix, 0) == 0) found.push_back(it->path().string());
    }
    return found;
  }
};

TEST_F(FirmwareDumpE2e, UploadedImageIsCheckedLoadedAndRemoved) {
  // The default controller's first information byte has no bit 0 to 5 set: it takes a BIOS image.
  std::string answer = Upload(ControllerImage(2, 3000));
  EXPECT_TRUE(zb::test::UpdateEndedWith(answer, "info", "BIOS has been updated. It will take effect after reboot.",
                                        "The BIOS update has started; the event log will show its result.",
                                        [&] { return EventPage(); }))
      << answer;
  EXPECT_NE(answer.find("title=\"Setting\""), std::string::npos);
  EXPECT_TRUE(FilesNamed("nvlzbbios.bin").empty()) << "the uploaded image is removed after use";
  EXPECT_NE(Show().find("BIOS image 3.1.0.9 (3000 bytes): loaded, active after restart"), std::string::npos)
      << Show();

  struct Case {
    const char* what;
    std::string file;
  };
  const Case refused[] = {
      {"wrong header", ControllerImage(2, 100, false)},
      {"firmware image", ControllerImage(1, 100)},
      {"empty", ""},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    answer = Upload(c.file);
    EXPECT_NE(answer.find("<message type=\"error\">Failed to update BIOS.</message>"), std::string::npos) << answer;
    EXPECT_TRUE(FilesNamed("nvlzbbios.bin").empty());
  }
  EXPECT_EQ(Show().find("(100 bytes)"), std::string::npos);
}

TEST_F(FirmwareDumpE2e, DumpDownloadsForASessionOnly) {
  const std::string page = Post("/0/arrman.cgi", "userid=" + sid_).body;
  const size_t at = page.find("<disk id=\"disk_");
  ASSERT_NE(at, std::string::npos) << page;
  const size_t start = at + std::strlen("<disk id=\"");
  const std::string disk = page.substr(start, page.find('"', start) - start);

  const std::string target = "/0/support.dump?userid=" + sid_ + "&dump_0=" + disk + "&dump_1=disk_0";
  zb::test::HttpResponse dump = Get(target);
  ASSERT_TRUE(dump.ok) << dump.head;
  EXPECT_EQ(dump.status, 200);
  EXPECT_EQ(dump.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(dump.Header("Cache-Control"), "no-store");
  ASSERT_EQ(dump.body.size(), 128u + 2 * 5248u);
  EXPECT_EQ(U16(dump.body, 0), 2);
  EXPECT_EQ(U16(dump.body, 2), 128);
  EXPECT_EQ(U16(dump.body, 4), 5120);
  const std::string label = dump.body.substr(128, 48);
  EXPECT_NE(label.find("-ZB"), std::string::npos) << label;  // "<channel>-<device>-<serial>"
  EXPECT_EQ(dump.body.substr(128 + 5248).find_first_not_of('\0'), std::string::npos) << "the empty block stays zero";
  EXPECT_TRUE(FilesNamed("DUMP").empty()) << "the file is removed after sending";

  // Without a session: the login page, and nothing read.
  zb::test::HttpResponse anonymous = Get("/0/support.dump?dump_0=" + disk);
  EXPECT_NE(anonymous.body.find("title=\"Login\""), std::string::npos) << anonymous.body.substr(0, 300);
  // A disk that cannot be dumped: a page, not a file.
  zb::test::HttpResponse failed =
      Get("/0/support.dump?userid=" + sid_ + "&dump_0=disk_7777");
  EXPECT_NE(failed.body.find("<nvl_keepwell_page"), std::string::npos) << failed.body.substr(0, 300);
  EXPECT_TRUE(FilesNamed("DUMP").empty());
}

}  // namespace
