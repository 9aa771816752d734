// devman.cgi func "UpgradeFirmware" against the simulated machine: the uploaded image is checked,
// loaded as firmware or BIOS by the controller's family, removed, and the settings page answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nvlio/nvlio_image.h"
#include "nvlio/nvlsim.h"
#include "server/core/access/user_record.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/web/page_document.h"
#include "server/pages/arrays/tests/arrays_test_support.h"
#include "server/pages/devices/device_manager.h"
#include "server/pages/devices/firmware_update.h"
#include "server/views/tests/views_test_support.h"

namespace zb {

namespace {

using arrays_test::Show;
using arrays_test::Messages;
using Doc = std::unique_ptr<PageDocument>;
using Lines = std::vector<std::string>;

// An image file's bytes: a header of `kind` over `payload` bytes; `damage` changes one header
// field after the fact ("magic", "kind", "length", "header").
std::string Image(uint32_t kind, size_t payload, const std::string& damage = "") {
  NvlImageHeader h;
  std::memset(&h, 0, sizeof h);
  std::memcpy(h.magic, NVL_IMAGE_MAGIC, sizeof h.magic);
  h.kind = kind;
  h.header_length = NVL_IMAGE_HEADER_LENGTH;
  h.payload_length = static_cast<uint32_t>(payload);
  std::string body(payload, '\0');
  uint32_t sum = 0;
  for (size_t i = 0; i < payload; ++i) {
    // The bytes count from 0 to 250 and start again. The checksum is their plain sum: a payload of
    // 100 has 0 + 1 + ... + 99 = 4950.
    body[i] = static_cast<char>(i % 251);
    sum += static_cast<uint8_t>(body[i]);
  }
  h.checksum = sum;
  std::strcpy(h.version, "2.0.1.5");
  // Damage is done after the sum is taken, and the sum covers only the payload, so the changed
  // field is the image's one defect.
  if (damage == "magic") h.magic[0] = 'X';
  if (damage == "kind") h.kind = 7;
  if (damage == "length") h.payload_length += 1;
  if (damage == "header") h.header_length = 32;
  return std::string(reinterpret_cast<const char*>(&h), sizeof h) + body;
}

// True for a directory too, since stat answers for either.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The temporary stream is closed at the end of the statement, so the bytes are written out before
// the next call reads the file. An existing file is replaced.
void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Controller 0 takes firmware (interface code 0x01), controller 1 a BIOS (0x40).
const char kScenario[] = R"({"clock": "manual", "drivers": [{"name": "nvliop", "controllers": [
  {"scsi_port": 0, "model": "ZephonBay 5805A", "interface_code": 1,
   "disks": [{"channel": 0, "slot": 0, "model": "ZB-HD1000S", "serial": "FWA00001", "capacity_gb": 100}]},
  {"scsi_port": 1, "model": "ZephonBay 5805A", "interface_code": 64,
   "disks": [{"channel": 0, "slot": 0, "model": "ZB-HD1000S", "serial": "FWB00001", "capacity_gb": 100}]}]}]})";

// Each test gets the two-controller machine of kScenario and the data paths that the upload name
// is built from. Run fills in the func itself, so a test passes only the parameters it varies,
// with the device right unless told otherwise.
class FirmwareUpdateTest : public views_test::ModelTest {
 protected:
  const char* Scenario() const override {
    // The lambda runs once, at the first call, and writes the scenario file; the static string
    // then keeps the returned pointer valid for later calls.
    static const std::string path = [] {
      const std::string file = Folder() + "/firmware-scenario.json";
      WriteFile(file, kScenario);
      return file;
    }();
    return path.c_str();
  }
  void SetUp() override {
    Reload();
    ModelTest::SetUp();
    BuildDataPaths();
    // With an empty path the uploads would be named just "0" or "1", in the working directory.
    ASSERT_FALSE(FirmwareImagePath().empty());
  }
  // The handler reads the number as hexadecimal and to_string writes decimal; the two agree for
  // the controllers 0, 1 and 5 used here.
  static std::string Upload(int controller) { return FirmwareImagePath() + std::to_string(controller); }
  static Doc Run(const std::map<std::string, std::string>& params, uint32_t rights = DeviceRights) {
    std::map<std::string, std::string> all = params;
    all["func"] = "UpgradeFirmware";
    auto request = arrays_test::Request(all);
    SessionInfo session = arrays_test::Session(rights);
    return Doc(ManageDevices(arrays_test::Handler(), request.get(), &session));
  }
  // The last message of the page ("type: text").
  static std::string LastMessage(const PageDocument* doc) {
    const Lines all = Messages(doc);
    // back() on an empty list is undefined, so a page without messages answers a marker that fails
    // the comparison.
    return all.empty() ? "<none>" : all.back();
  }
};

// 0x01 and 0x20 are the lowest and highest of the bits 0 to 5; 0x40 and 0x80 are the two bits
// above them. The last line shows that failing to read the information outweighs the byte.
TEST(FirmwareTarget, FamilyOfTheFirstInformationByte) {
  EXPECT_EQ(FirmwareTargetFor(true, 0x01), FirmwareTarget::Firmware);
  EXPECT_EQ(FirmwareTargetFor(true, 0x20), FirmwareTarget::Firmware);
  EXPECT_EQ(FirmwareTargetFor(true, 0x40), FirmwareTarget::Bios);
  EXPECT_EQ(FirmwareTargetFor(true, 0x80), FirmwareTarget::Bios);
  EXPECT_EQ(FirmwareTargetFor(false, 0x01), FirmwareTarget::Bios);
}

// The rows keep apart cases that look alike: 40 bytes of a real header are too short, 200 other
// bytes are long enough but carry no header, and an intact image is refused for the other target.
// A header with a payload of 0 agrees with its file in length and is still refused, under the
// length text.
TEST_F(FirmwareUpdateTest, ImageCheck) {
  const std::string path = Folder() + "/check.bin";
  struct Case {
    const char* what;
    std::string bytes;
    bool exists;
    FirmwareTarget target;
    const char* problem;  // null: accepted
  };
  const Case cases[] = {
      {"good firmware", Image(NVL_IMAGE_KIND_FIRMWARE, 100), true, FirmwareTarget::Firmware, nullptr},
      {"good BIOS", Image(NVL_IMAGE_KIND_BIOS, 100), true, FirmwareTarget::Bios, nullptr},
      {"missing", "", false, FirmwareTarget::Firmware, "the image file is missing"},
      {"empty", "", true, FirmwareTarget::Firmware, "the image file is empty"},
      {"oversized", Image(NVL_IMAGE_KIND_FIRMWARE, NVL_IMAGE_MAX_PAYLOAD + 1), true, FirmwareTarget::Firmware,
       "the image file is too large"},
      {"half a header", Image(NVL_IMAGE_KIND_FIRMWARE, 10).substr(0, 40), true, FirmwareTarget::Firmware,
       "the image file is shorter than an image header"},
      {"no header", std::string(200, 'x'), true, FirmwareTarget::Firmware, "the file is not a controller image"},
      {"BIOS for firmware", Image(NVL_IMAGE_KIND_BIOS, 100), true, FirmwareTarget::Firmware,
       "the image is not a firmware image for this controller"},
      {"firmware for BIOS", Image(NVL_IMAGE_KIND_FIRMWARE, 100), true, FirmwareTarget::Bios,
       "the image is not a BIOS image for this controller"},
      {"header length", Image(NVL_IMAGE_KIND_FIRMWARE, 100, "header"), true, FirmwareTarget::Firmware,
       "the image header has a wrong length"},
      {"payload length", Image(NVL_IMAGE_KIND_FIRMWARE, 100, "length"), true, FirmwareTarget::Firmware,
       "the image's length does not match its header"},
      {"header only", Image(NVL_IMAGE_KIND_FIRMWARE, 0), true, FirmwareTarget::Firmware,
       "the image's length does not match its header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the row before left, so that "missing" finds no file.
    std::remove(path.c_str());
    if (c.exists) WriteFile(path, c.bytes);
    const char* problem = FirmwareImageProblem(path, c.target);
    // EXPECT_STREQ takes two null pointers as equal and null against a text as different, so it
    // serves the accepted rows too.
    EXPECT_STREQ(problem, c.problem);
  }
  // A directory exists, but is not a regular file.
  EXPECT_STREQ(FirmwareImageProblem(Folder(), FirmwareTarget::Firmware), "the image file is missing");
}

// Takes one image through each family: controller 0 has interface code 1, hence firmware, and
// controller 1 has 64 (0x40), hence BIOS. The version and byte count in the simulator's listing
// tie the load to the uploaded file.
TEST_F(FirmwareUpdateTest, GoodImagesAreLoadedByFamilyAndTheSettingsPageAnswers) {
  WriteFile(Upload(0), Image(NVL_IMAGE_KIND_FIRMWARE, 4096));
  Doc firmware = Run({{"ControlId", "controller_0"}});
  EXPECT_EQ(LastMessage(firmware.get()), "info: Firmware has been updated. It will take effect after reboot.");
  EXPECT_EQ(firmware->Path().substr(firmware->Path().rfind('/') + 1), "setting.xml");
  const tinyxml2::XMLElement* setting = arrays_test::At(firmware.get(), "setting");
  ASSERT_NE(setting, nullptr);
  EXPECT_STREQ(setting->Attribute("enc"), "0");
  EXPECT_STREQ(setting->Attribute("sys"), "-1");
  EXPECT_FALSE(Exists(Upload(0))) << "the image is removed after the load";
  EXPECT_NE(Show().find("firmware image 2.0.1.5 (4096 bytes): loaded, active after restart"), std::string::npos)
      << Show();

  WriteFile(Upload(1), Image(NVL_IMAGE_KIND_BIOS, 2048));
  Doc bios = Run({{"ControlId", "controller_1"}});
  EXPECT_EQ(LastMessage(bios.get()), "info: BIOS has been updated. It will take effect after reboot.");
  EXPECT_FALSE(Exists(Upload(1)));
  EXPECT_NE(Show().find("BIOS image 2.0.1.5 (2048 bytes): loaded, active after restart"), std::string::npos);

  // Without a ControlId, or with one that names no controller, nothing is loaded: never controller 0.
  WriteFile(Upload(0), Image(NVL_IMAGE_KIND_FIRMWARE, 10));
  // A good image waits for controller 0, so a request that fell back to that controller would load
  // it and change this listing.
  const std::string before = Show();
  for (const char* bad : std::initializer_list<const char*>{"", "controller_", "abc", "1x", nullptr}) {
    // nullptr sends no ControlId at all, and is answered like an empty one.
    Doc refused = bad != nullptr ? Run({{"ControlId", bad}}) : Run({});
    EXPECT_EQ(LastMessage(refused.get()), "error: Parameter error: Invalid ControlId '" +
                                              std::string(bad != nullptr ? bad : "") +
                                              "': an id of the form name_<n> with n a hexadecimal number up to ff is allowed.");
  }
  EXPECT_EQ(Show(), before);
  ::unlink(Upload(0).c_str());
}

// Each row must give the failure text of the controller's family and leave no upload behind, also
// when the image was never handed to the library. Controller 5 is not in the scenario, so even an
// intact BIOS image ends in the BIOS failure.
TEST_F(FirmwareUpdateTest, RefusedImagesAreNotLoadedAndAreRemoved) {
  struct Case {
    const char* what;
    int controller;
    std::string bytes;  // "" with exists false: no upload at all
    bool exists;
    const char* message;
  };
  const Case cases[] = {
      {"missing firmware", 0, "", false, "error: Failed to update firmware."},
      {"empty firmware", 0, "", true, "error: Failed to update firmware."},
      {"bad magic", 0, Image(NVL_IMAGE_KIND_FIRMWARE, 100, "magic"), true, "error: Failed to update firmware."},
      {"oversized", 0, Image(NVL_IMAGE_KIND_FIRMWARE, NVL_IMAGE_MAX_PAYLOAD + 1), true,
       "error: Failed to update firmware."},
      {"BIOS image on a firmware controller", 0, Image(NVL_IMAGE_KIND_BIOS, 100), true,
       "error: Failed to update firmware."},
      {"missing BIOS", 1, "", false, "error: Failed to update BIOS."},
      {"short BIOS", 1, Image(NVL_IMAGE_KIND_BIOS, 100, "length"), true, "error: Failed to update BIOS."},
      {"firmware image on a BIOS controller", 1, Image(NVL_IMAGE_KIND_FIRMWARE, 100), true,
       "error: Failed to update BIOS."},
      // A controller that does not exist: its information cannot be read, so the BIOS path.
      {"no such controller", 5, Image(NVL_IMAGE_KIND_BIOS, 100), true, "error: Failed to update BIOS."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(Upload(c.controller).c_str());
    if (c.exists) WriteFile(Upload(c.controller), c.bytes);
    Doc doc = Run({{"ControlId", "controller_" + std::to_string(c.controller)}});
    EXPECT_EQ(LastMessage(doc.get()), c.message);
    EXPECT_FALSE(Exists(Upload(c.controller)));
  }
  // Looks once after all the rows: a load by one of them would show here.
  EXPECT_EQ(Show().find("active after restart"), std::string::npos) << Show();

  // The library's own refusal gives the same failure text.
  WriteFile(Upload(0), Image(NVL_IMAGE_KIND_FIRMWARE, 100));
  // The image is intact this time, so the failure comes from the library's load call, and the
  // upload must still be removed.
  ASSERT_EQ(nvlsim_fail_call("nvl_load_flash", 1), 0);
  Doc failed = Run({{"ControlId", "controller_0"}});
  EXPECT_EQ(LastMessage(failed.get()), "error: Failed to update firmware.");
  EXPECT_FALSE(Exists(Upload(0)));

  // Without a device right nothing is loaded.
  WriteFile(Upload(0), Image(NVL_IMAGE_KIND_FIRMWARE, 100));
  Doc denied = Run({{"ControlId", "controller_0"}}, ArrayRights);
  EXPECT_EQ(LastMessage(denied.get()), "error: Insufficient privilege!");
  EXPECT_EQ(Show().find("active after restart"), std::string::npos);
  // The test clears the upload of the denied request itself, so that none is left for a later
  // test.
  std::remove(Upload(0).c_str());
}

}  // namespace

}  // namespace zb
