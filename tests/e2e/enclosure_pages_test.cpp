// The enclosure pages through a running zbnode on the simulated enclosure processor: a VZ2960
// firmware image uploaded to devman.cgi is flashed and verified (and a corrupted store is caught),
// and the gauge pictures that bayctl.cgi draws are fetched over HTTP from the server's private
// folder, while names that lead out of it are refused. On a machine with two controllers, each with
// its own processor, the page's firmware forms name their own controller and enclosure, and an image
// sent through the second form reaches only the second processor.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "tests/support/device_images.h"
#include "tests/support/zbnode_machine.h"

namespace {

using zb::test::XmlElementText;
using zb::test::RepoPath;

uint32_t Le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b.at(at + static_cast<size_t>(i)));
  return v;
}

// A VZ2960 image of kind 1 with a running pattern after its head.
std::string KindOneImage(size_t size) {
  std::string b(size, '\0');
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<char>(i * 13 + 5);
  const uint32_t w0 = 0x081004F9u, w1 = 0x0100FFFFu;
  for (int i = 0; i < 4; ++i) {
    b[static_cast<size_t>(i)] = static_cast<char>(w0 >> (8 * i));
    b[4 + static_cast<size_t>(i)] = static_cast<char>(w1 >> (8 * i));
  }
  return b;
}

constexpr char kVzStarted[] = "The enclosure firmware update has started; the event log will show its result.";

class EnclosurePagesE2e : public zb::test::ZbnodeMachineTest {
 protected:
  void SetUp() override {
    ZbnodeMachineTest::SetUp();
    ASSERT_TRUE(UseEnclosureScript());
    UseScenario(RepoPath(Scenario()));
    ASSERT_TRUE(StartMachine());
  }

  // The simulated machine the server starts on.
  virtual std::string Scenario() const { return "nvlio/scenarios/enclosure.json"; }

  // The image posted as the enclosure page's firmware form posts it to `target` (path and query);
  // the page's answer.
  std::string UploadVz(const std::string& file,
                       const std::string& target = "/0/devman.cgi?func=UpgradevzFirmware&ControlId=con_0&EnclosureId=0") {
    return Upload(target + "&userid=" + sid_, "vzfile", "vz.bin", file, 30000).body;
  }

  // Whether the update answered by `answer` ended well, on the page or later in the event log.
  bool VzUpdated(const std::string& answer) {
    return zb::test::UpdateEndedWith(
        answer, "info", "Firmware has been updated. It will take effect after power off enclosure and restart.",
        kVzStarted, [&] { return Post("/0/event.cgi", "userid=" + sid_ + "&NextPageNum=0").body; });
  }

  bool UploadLeft(int controller = 0) const {
    struct stat st;
    return ::stat((folder.SystemDir() + "/nvlzbbios.bin" + std::to_string(controller)).c_str(), &st) == 0;
  }
};

TEST_F(EnclosurePagesE2e, VzFirmwareUploadedFlashedAndVerified) {
  const std::string image = KindOneImage(1500);
  const std::string answer = UploadVz(image);
  EXPECT_TRUE(VzUpdated(answer)) << answer << server_.Output();
  EXPECT_FALSE(UploadLeft()) << "the uploaded image is removed after use";
  uint32_t sum = 0;
  for (char c : image) sum += static_cast<uint8_t>(c);
  char stored[96];
  std::snprintf(stored, sizeof stored, "firmware store: 1500 bytes written, kind 1, byte sum 0x%08x", sum);
  EXPECT_NE(Show().find(stored), std::string::npos) << Show();
  EXPECT_NE(server_.Output().find("========= VZ2960 1 =========\nFlashing ....  Success\nVerifing ....  Success\n"),
            std::string::npos)
      << server_.Output();

  // The processor stores byte 0x500 wrong: the read-back of the chunk at 0x400 catches it.
  ASSERT_EQ(Sim({"vz-fault", "0", "corrupt", "0x500"}), 0);
  const std::string failed = UploadVz(image);
  EXPECT_NE(failed.find("<message type=\"error\">Failed to update firmware.</message>"), std::string::npos) << failed;
  EXPECT_NE(server_.Output().find("verify failed offset 400\n"), std::string::npos) << server_.Output();
  EXPECT_FALSE(UploadLeft());

  // An image that is no VZ2960 image is refused before anything is sent.
  ASSERT_EQ(Sim({"vz-fault", "0", "none"}), 0);
  const std::string refused = UploadVz(std::string(2000, 'x'));
  EXPECT_NE(refused.find("<message type=\"error\">Failed to update firmware.</message>"), std::string::npos) << refused;
  EXPECT_NE(server_.Output().find("invalid fw image\n"), std::string::npos);
  EXPECT_NE(Show().find("firmware store: 1500 bytes written, kind 1"), std::string::npos) << "unchanged";
}

TEST_F(EnclosurePagesE2e, GaugePicturesAreServedFromThePrivateFolderOnly) {
  const std::string page = Post("/0/bayctl.cgi", "userid=" + sid_).body;
  // The first fan's property: its index names the picture.
  const size_t fan = page.find("<name>Fan 1 Status(RPM)</name>");
  ASSERT_NE(fan, std::string::npos) << page;
  const std::string index = XmlElementText(page, "index", fan);
  ASSERT_FALSE(index.empty());

  const zb::test::HttpResponse picture = zb::test::HttpGet(port_, "/" + index + ".bmp");
  ASSERT_EQ(picture.status, 200) << picture.statusLine;
  std::string templ;
  ASSERT_TRUE(zb::test::ReadWholeFileText(RepoPath("webguiroot/images/fan.bmp"), &templ));
  const std::string& bmp = picture.body;
  ASSERT_GE(bmp.size(), 54u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  EXPECT_EQ(Le(bmp, 2, 4), bmp.size()) << "file size field";
  EXPECT_EQ(bmp.size(), templ.size());
  EXPECT_EQ(Le(bmp, 18, 4), Le(templ, 18, 4)) << "width of the template";
  EXPECT_EQ(Le(bmp, 22, 4), Le(templ, 22, 4)) << "height of the template";
  EXPECT_EQ(Le(bmp, 28, 2), Le(templ, 28, 2)) << "depth of the template";
  EXPECT_NE(bmp, templ) << "a needle is drawn";
  // Nothing was written into the web root.
  struct stat st;
  EXPECT_NE(::stat((folder.ProgramDir() + "/webguiroot/images/" + index + ".bmp").c_str(), &st), 0);

  // A picture outside the private folder and the web root is never served.
  ASSERT_TRUE(folder.WriteFile(folder.TmpDir() + "/outside.bmp", "BMsecret"));
  ASSERT_TRUE(folder.WriteFile(folder.ProgramDir() + "/outside.bmp", "BMsecret"));
  for (const std::string target : {"/../outside.bmp", "/../../outside.bmp", "/%2e%2e/%2e%2e/outside.bmp",
                                   "/..%2f..%2foutside.bmp", "/images/../../outside.bmp", "/outside.bmp"}) {
    const zb::test::HttpResponse r = zb::test::HttpGet(port_, target);
    EXPECT_NE(r.status, 200) << target;
    EXPECT_EQ(r.body.find("BMsecret"), std::string::npos) << target;
  }
}

// Two controllers, each with its own enclosure processor (nvlio/scenarios/two-processors.json).
class TwoProcessorsE2e : public EnclosurePagesE2e {
 protected:
  std::string Scenario() const override { return "nvlio/scenarios/two-processors.json"; }

  // The enclosure page as a browser gets it: rendered on the server.
  std::string RenderedPage() { return Post("/0/bayctl.cgi", "userid=" + sid_, "Accept: text/html\r\n").body; }
};

// The action of the firmware form in `html` whose query names ControlId `id` (with "&amp;" read
// back as "&" and the session left off); empty when there is none.
std::string VzFormTarget(const std::string& html, const std::string& id) {
  const std::string head = "action=\"/";
  for (size_t at = html.find(head); at != std::string::npos; at = html.find(head, at + 1)) {
    const size_t from = at + head.size() - 1;  // the leading '/'
    const size_t end = html.find('"', from);
    if (end == std::string::npos) break;
    std::string action = html.substr(from, end - from);
    for (size_t amp = action.find("&amp;"); amp != std::string::npos; amp = action.find("&amp;", amp + 1)) {
      action.replace(amp, 5, "&");
    }
    if (action.find("func=UpgradevzFirmware&ControlId=" + id + "&") == std::string::npos) continue;
    return action.substr(0, action.find("&userid="));
  }
  return "";
}

// The "firmware store" line of enclosure processor `n` in `nvlsim show`.
std::string StoreLine(const std::string& show, int n) {
  const size_t enclosure = show.find("    enclosure " + std::to_string(n) + ": processor");
  if (enclosure == std::string::npos) return "";
  const size_t at = show.find("firmware store: ", enclosure);
  return at == std::string::npos ? "" : show.substr(at, show.find('\n', at) - at);
}

TEST_F(TwoProcessorsE2e, FirmwareFormOfTheSecondControllerFlashesOnlyItsProcessor) {
  // The page document names both processors, the rendered page has a form for each.
  const std::string page = Post("/0/bayctl.cgi", "userid=" + sid_).body;
  EXPECT_NE(page.find("<vz2960 controller=\"0\" enclosure=\"0\"/>"), std::string::npos) << page;
  EXPECT_NE(page.find("<vz2960 controller=\"1\" enclosure=\"0\"/>"), std::string::npos) << page;
  const std::string html = RenderedPage();
  EXPECT_EQ(VzFormTarget(html, "con_0"), "/0/devman.cgi?func=UpgradevzFirmware&ControlId=con_0&EnclosureId=0") << html;
  const std::string target = VzFormTarget(html, "con_1");
  ASSERT_EQ(target, "/1/devman.cgi?func=UpgradevzFirmware&ControlId=con_1&EnclosureId=0") << html;

  const std::string image = KindOneImage(2100);
  const std::string answer = UploadVz(image, target);
  EXPECT_TRUE(VzUpdated(answer)) << answer << server_.Output();
  EXPECT_FALSE(UploadLeft(1)) << "the uploaded image is removed after use";
  uint32_t sum = 0;
  for (char c : image) sum += static_cast<uint8_t>(c);
  char stored[96];
  std::snprintf(stored, sizeof stored, "firmware store: 2100 bytes written, kind 1, byte sum 0x%08x", sum);
  const std::string show = Show();
  EXPECT_EQ(StoreLine(show, 1).rfind(stored, 0), 0u) << show;
  EXPECT_EQ(StoreLine(show, 0), "firmware store: 0 bytes written, kind none, byte sum 0x00000000, fault none, type byte 1")
      << show;

  // The first controller's form reaches the first processor; the second keeps its image.
  const std::string other = KindOneImage(1024);
  const std::string otherAnswer = UploadVz(other, VzFormTarget(html, "con_0"));
  EXPECT_TRUE(otherAnswer.find("Firmware has been updated.") != std::string::npos ||
              otherAnswer.find(kVzStarted) != std::string::npos)
      << otherAnswer;
  EXPECT_TRUE(zb::test::WaitForPageText([&] { return StoreLine(Show(), 0); }, "firmware store: 1024 bytes written", 60000));
  const std::string after = Show();
  EXPECT_EQ(StoreLine(after, 0).rfind("firmware store: 1024 bytes written, kind 1", 0), 0u) << after;
  EXPECT_EQ(StoreLine(after, 1), StoreLine(show, 1)) << after;
}

}  // namespace
