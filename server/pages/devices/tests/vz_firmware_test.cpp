// The VZ2960 enclosure-processor firmware update against the simulated processor: the frames on
// the bus (recorded in front of the real call), what the processor stores, the console lines, the
// page's message through devman.cgi, and the image file removed after every request.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "nvlio/nvlsim.h"
#include "server/core/access/user_record.h"
#include "server/core/runtime/data_paths.h"
#include "server/pages/arrays/tests/arrays_test_support.h"
#include "server/pages/devices/device_manager.h"
#include "server/pages/devices/vz_firmware.h"
#include "server/views/tests/views_test_support.h"

namespace zb {

namespace {

using arrays_test::Show;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using Doc = std::unique_ptr<PageDocument>;

constexpr const char* kUpdated = "info: Firmware has been updated. It will take effect after power off enclosure and restart.";
constexpr const char* kFailed = "error: Failed to update firmware.";

// Every frame sent, with the reply capacity it offered.
struct Sent {
  Bytes frame;
  uint32_t capacity;
};
std::vector<Sent>& Recorded() {
  static std::vector<Sent> sent;
  return sent;
}
int Recorder(const uint8_t* request, uint32_t length, uint8_t* reply, uint32_t capacity, uint32_t* received) {
  Recorded().push_back({Bytes(request, request + length), capacity});
  return nvl_i2c_transaction(request, length, reply, capacity, received);
}

uint32_t Be24(const Bytes& f, size_t at) { return (uint32_t{f[at]} << 16) | (uint32_t{f[at + 1]} << 8) | f[at + 2]; }

void PutLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// An image of `size` bytes of kind 0 or 1 (any other kind: no VZ2960 head) with a running pattern.
Bytes Image(size_t size, int kind) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 13 + 5);
  if (size >= 16 && kind == 0) {
    PutLe32(b, 4, 0xB0EABCA7u);
    PutLe32(b, 8, 0xB0BCEAA7u);
    PutLe32(b, 12, 0xB0BCA7EAu);
  } else if (size >= 16 && kind == 1) {
    PutLe32(b, 0, 0x081004F9u);
    PutLe32(b, 4, 0x0100FFFFu);
  }
  return b;
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

class VzFirmwareTest : public views_test::ModelTest {
 protected:
  const char* Scenario() const override { return "enclosure.json"; }
  void SetUp() override {
    Reload();
    ModelTest::SetUp();
    BuildDataPaths();
    ASSERT_FALSE(FirmwareImagePath().empty());
    Recorded().clear();
    SetVzI2cCall(Recorder);
  }
  void TearDown() override {
    SetVzI2cCall(nullptr);
    ModelTest::TearDown();
  }
  static void Upload(const Bytes& image, int controller = 0) {
    std::ofstream(VzImageFilePath(controller), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  // devman.cgi with func UpgradevzFirmware: the page's messages; *console gets what was printed.
  static Lines Post(const std::map<std::string, std::string>& fields, std::string* console = nullptr,
                    uint32_t rights = DeviceRights) {
    // The form names the controller and the enclosure; "-" leaves a field out.
    std::map<std::string, std::string> params = fields;
    params.emplace("ControlId", "con_0");
    params.emplace("EnclosureId", "0");
    for (auto it = params.begin(); it != params.end();) it = it->second == "-" ? params.erase(it) : std::next(it);
    params["func"] = "UpgradevzFirmware";
    auto request = arrays_test::Request(params);
    SessionInfo session = arrays_test::Session(rights);
    testing::internal::CaptureStdout();
    Doc doc(ManageDevices(arrays_test::Handler(), request.get(), &session));
    std::string printed = testing::internal::GetCapturedStdout();
    // The update's lines come first; the array page's own lines follow them.
    const size_t page = printed.find("Begin to enum device info");
    if (page != std::string::npos) printed.resize(page);
    if (console != nullptr) *console = printed;
    EXPECT_NE(arrays_test::At(doc.get(), "nvl_raid/disks"), nullptr) << "the array page answers";
    return arrays_test::Messages(doc.get());
  }
};

TEST(VzImageKind, WordsDecideTheKind) {
  Bytes odd = Image(64, 1);
  odd[0] ^= 1;  // w1 of kind 1 without its w0
  Bytes near0 = Image(64, 0);
  near0[15] ^= 0x80;
  const struct {
    Bytes image;
    int kind;
  } cases[] = {{Image(64, 0), 0}, {Image(16, 1), 1}, {odd, -1}, {near0, -1}, {Bytes(64, 0), -1}, {Image(15, 1), -1}};
  for (const auto& c : cases) EXPECT_EQ(VzImageKind(c.image.data(), c.image.size()), c.kind) << c.image.size();
  EXPECT_EQ(VzImageKind(nullptr, 64), -1);
}

TEST_F(VzFirmwareTest, ImagesAreWrittenInChunksAndReadBack) {
  struct Case {
    const char* name;
    size_t size;
    int kind;
    std::vector<std::pair<uint32_t, uint32_t>> chunks;  // (offset, n)
  } cases[] = {
      // Growing sizes: the store's length (its highest end written) is then the image's.
      {"exactly one chunk", 1024, 1, {{0, 1024}}},
      {"1,500 bytes kind 1", 1500, 1, {{0, 1024}, {0x400, 476}}},
      {"1,500 bytes kind 0", 1500, 0, {{0, 1024}, {0x400, 476}}},
      {"one byte short of two chunks", 2047, 0, {{0, 1024}, {0x400, 1023}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorded().clear();
    const Bytes image = Image(c.size, c.kind);
    Upload(image);
    std::string console;
    EXPECT_EQ(Post({{"ControlId", "con_0"}, {"EnclosureId", "0"}}, &console), Lines{kUpdated});
    EXPECT_EQ(console,
              "VZ2960 product flash utility v1.0.11.603\n========= VZ2960 1 =========\n"
              "Flashing ....  Success\nVerifing ....  Success\n");
    // All writes first, then all read-backs, over the same chunks.
    ASSERT_EQ(Recorded().size(), 2 * c.chunks.size());
    for (size_t i = 0; i < Recorded().size(); ++i) {
      const Sent& s = Recorded()[i];
      const bool write = i < c.chunks.size();
      const auto [offset, n] = c.chunks[i % c.chunks.size()];
      ASSERT_GE(s.frame.size(), 12u);
      EXPECT_EQ(Bytes(s.frame.begin(), s.frame.begin() + 6), (Bytes{0, 0x00, 0x04, 0, static_cast<uint8_t>(write ? 0x3B : 0x3C),
                                                                      static_cast<uint8_t>(0x82 + c.kind)}));
      EXPECT_EQ(Be24(s.frame, 6), n);
      EXPECT_EQ(Be24(s.frame, 9), offset);
      if (write) {
        EXPECT_EQ(s.frame.size(), 12 + n);
        EXPECT_EQ(s.capacity, 64u);
        EXPECT_EQ(Bytes(s.frame.begin() + 12, s.frame.end()), Bytes(image.begin() + offset, image.begin() + offset + n));
      } else {
        EXPECT_EQ(s.frame.size(), 64u);
        EXPECT_EQ(s.capacity, n);
        EXPECT_EQ(Bytes(s.frame.begin() + 12, s.frame.end()), Bytes(52, 0));
      }
    }
    uint32_t sum = 0;
    for (uint8_t b : image) sum += b;
    char line[128];
    std::snprintf(line, sizeof line, "firmware store: %zu bytes written, kind %d, byte sum 0x%08x", c.size, c.kind, sum);
    EXPECT_NE(Show().find(line), std::string::npos) << Show();
    EXPECT_FALSE(Exists(VzImageFilePath(0))) << "the image is removed after use";
  }
}

TEST_F(VzFirmwareTest, RefusedImagesAndBusFaults) {
  struct Case {
    const char* name;
    Bytes image;      // empty with upload false: no file at all
    bool upload;
    const char* fault;  // nvlsim vz-fault offset, or a failing call count
    int failCalls;
    std::string consoleTail;
    size_t frames;
  } cases[] = {
      {"one byte over 512 KiB", Image(524289, 1), true, nullptr, 0, "BIOS file is too large (out of memory)\n", 0},
      {"no VZ2960 head", Image(1500, 7), true, nullptr, 0, "invalid fw image\n", 0},
      {"empty file", Bytes{}, true, nullptr, 0, "invalid fw image\n", 0},
      {"no file", Bytes{}, false, nullptr, 0, "Cannot open the BIOS file.\n", 0},
      {"a stored byte differs", Image(3000, 0), true, "0x500", 0, "Flashing ....  Success\nVerifing ....verify failed offset 400\n", 3 + 2},
      {"the first write fails", Image(3000, 0), true, nullptr, 1, "Flashing ...update failed offset 0\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorded().clear();
    ::unlink(VzImageFilePath(0).c_str());
    if (c.upload) Upload(c.image);
    const char* faultArgs[] = {"vz-fault", "0", "corrupt", c.fault};
    if (c.fault != nullptr) {
      ASSERT_EQ(nvlsim_device_command("enclosure-processor", faultArgs, 4), 0) << nvlsim_last_error();
    }
    if (c.failCalls > 0) {
      ASSERT_EQ(nvlsim_fail_call("nvl_i2c_transaction", c.failCalls), 0);
    }
    std::string console;
    EXPECT_EQ(Post({{"ControlId", "con_0"}}, &console), Lines{kFailed});
    const std::string head = "VZ2960 product flash utility v1.0.11.603\n========= VZ2960 1 =========\n";
    EXPECT_EQ(console, head + c.consoleTail);
    EXPECT_EQ(Recorded().size(), c.frames);
    EXPECT_FALSE(Exists(VzImageFilePath(0)));
    const char* clearArgs[] = {"vz-fault", "0", "none"};
    ASSERT_EQ(nvlsim_device_command("enclosure-processor", clearArgs, 3), 0);
  }
  // The corrupted chunk was written, and the processor keeps it: a new update must rewrite it.
  EXPECT_NE(Show().find("firmware store: 3000 bytes written, kind 0"), std::string::npos) << Show();
}

TEST_F(VzFirmwareTest, EnclosureAndParameterChecksComeBeforeAnyTraffic) {
  struct Case {
    std::map<std::string, std::string> fields;
    Lines messages;
    std::string consoleTail;
    int fileController;  // where the upload of this request lies; -1 none
  } cases[] = {
      {{{"ControlId", "con_1"}}, {"error: No VZ2960 found"}, "", 1},         // no such controller
      {{{"EnclosureId", "3"}}, {"error: No VZ2960 found"}, "", 0},           // no such enclosure
      {{{"EnclosureId", "x1"}}, {"error: Parameter error: Invalid EnclosureId 'x1': a whole number from 0 to 255 is allowed."}, "", 0},
      {{{"EnclosureId", "256"}}, {"error: Parameter error: Invalid EnclosureId '256': a whole number from 0 to 255 is allowed."}, "", 0},
      {{{"EnclosureId", "-"}}, {"error: Parameter error: Invalid EnclosureId '': a whole number from 0 to 255 is allowed."}, "", 0},
      {{{"ControlId", "con_100"}}, {"error: Parameter error: Invalid ControlId 'con_100': an id of the form name_<n> with n a hexadecimal number up to ff is allowed."}, "", -1},  // hexadecimal 256: no upload is stored for it
  };
  for (const Case& c : cases) {
    Recorded().clear();
    if (c.fileController >= 0) Upload(Image(1500, 1), c.fileController);
    std::string console;
    EXPECT_EQ(Post(c.fields, &console), c.messages) << c.fields.begin()->second;
    EXPECT_EQ(console, "VZ2960 product flash utility v1.0.11.603\n" + c.consoleTail);
    EXPECT_TRUE(Recorded().empty());
    if (c.fileController >= 0) {
      EXPECT_FALSE(Exists(VzImageFilePath(c.fileController)));
    }
  }
  // Without the device right nothing is read or sent.
  Upload(Image(1500, 1));
  EXPECT_EQ(Post({}, nullptr, ArrayRights), Lines{"error: Insufficient privilege!"});
  EXPECT_TRUE(Recorded().empty());
  ::unlink(VzImageFilePath(0).c_str());
}

// A processor whose enclosure information type byte is not 1 does not take the update: no message.
class VzOtherEnclosureTest : public VzFirmwareTest {
 protected:
  const char* Scenario() const override {
    static const std::string path = [] {
      const std::string p = views_test::ModelTest::Folder() + "/other-enclosure.json";
      std::ofstream(p) << R"({"drivers": [{"name": "nvliop", "controllers": [{"scsi_port": 0,
          "enclosure_processor": {"address": 4, "type": 3}}]}]})";
      return p;
    }();
    return path.c_str();
  }
};

TEST_F(VzOtherEnclosureTest, AnotherEnclosureGetsNoMessageAndNoTraffic) {
  Upload(Image(1500, 1));
  std::string console;
  EXPECT_EQ(Post({{"ControlId", "con_0"}}, &console), Lines{});
  EXPECT_EQ(console, "VZ2960 product flash utility v1.0.11.603\nInvalid Enclosure(5) Device\n");
  EXPECT_TRUE(Recorded().empty());
  EXPECT_FALSE(Exists(VzImageFilePath(0)));
}

// A machine without any enclosure: the page says so and the bus stays quiet.
class VzNoEnclosureTest : public VzFirmwareTest {
 protected:
  const char* Scenario() const override { return "array-states.json"; }
};

TEST_F(VzNoEnclosureTest, NoEnclosureInformationNoTraffic) {
  Upload(Image(1500, 1));
  std::string console;
  EXPECT_EQ(Post({}, &console), Lines{"error: No VZ2960 found"});
  EXPECT_EQ(console, "VZ2960 product flash utility v1.0.11.603\n");
  EXPECT_TRUE(Recorded().empty());
  EXPECT_FALSE(Exists(VzImageFilePath(0)));
}

}  // namespace

}  // namespace zb
