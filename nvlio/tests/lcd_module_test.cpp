// The front-panel LCD module of the simulated machine as the device library's I2C transaction
// answers it: a whole programming in the loader, the version and the welcome screen in the
// application, the driver-access frame, each injectable fault, requests nobody answers, the
// scenario checks, and what "nvlsim show" and "nvlsim lcd-fault" do.
#include <fstream>
#include <string>
#include <vector>

#include "nvlio/tests/sim_fixture.h"

namespace {

constexpr uint8_t kQueryMode = 0xCA;
constexpr uint8_t kToLoader = 0xAC;
constexpr uint8_t kToApplication = 0xAB;
constexpr uint8_t kErase = 0xA3;
constexpr uint8_t kStart = 0xA0;
constexpr uint8_t kVersion = 0xA6;
constexpr uint8_t kWelcome = 0xE0;

struct Reply {
  int result = 0;
  uint32_t received = 0;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(64, 0xEE);
  uint16_t Sum() const { return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]); }
  uint16_t Packet() const { return static_cast<uint16_t>((bytes[2] << 8) | bytes[3]); }
  uint32_t Status() const {
    return (uint32_t{bytes[4]} << 24) | (uint32_t{bytes[5]} << 16) | (uint32_t{bytes[6]} << 8) | bytes[7];
  }
  uint8_t Mode() const { return bytes[8]; }
};

std::vector<uint8_t> Frame(int controller, uint8_t command) {
  std::vector<uint8_t> f(73, 0);
  f[0] = static_cast<uint8_t>(controller);
  f[1] = 0x40;
  f[2] = 0x6C;
  f[4] = command;
  return f;
}

std::vector<uint8_t> StartFrame(uint32_t length, uint16_t checksum) {
  std::vector<uint8_t> f = Frame(0, kStart);
  f[7] = static_cast<uint8_t>(length >> 24);
  f[8] = static_cast<uint8_t>(length >> 16);
  f[9] = static_cast<uint8_t>(length >> 8);
  f[10] = static_cast<uint8_t>(length);
  f[13] = static_cast<uint8_t>(checksum >> 8);
  f[14] = static_cast<uint8_t>(checksum);
  return f;
}

std::vector<uint8_t> DataFrame(uint16_t packet, const std::vector<uint8_t>& image, size_t offset) {
  std::vector<uint8_t> f = Frame(0, 0x00);
  f[5] = static_cast<uint8_t>(packet >> 8);
  f[6] = static_cast<uint8_t>(packet);
  for (size_t i = 0; i < 60 && offset + i < image.size(); ++i) f[7 + i] = image[offset + i];
  return f;
}

uint16_t FrameSum(const std::vector<uint8_t>& f) {
  uint32_t sum = 0;
  for (int i = 3; i <= 66; ++i) sum += f[i];
  return static_cast<uint16_t>(sum);
}

int Write(const std::vector<uint8_t>& frame) {
  uint32_t received = 7;
  const int r = nvl_i2c_transaction(frame.data(), static_cast<uint32_t>(frame.size()), nullptr, 0, &received);
  EXPECT_EQ(received, 0u);
  return r;
}

Reply Read(int controller = 0, uint32_t capacity = 64) {
  Reply r;
  const uint8_t request[5] = {static_cast<uint8_t>(controller), 0x40, 0x6D, 0, 0};
  r.result = nvl_i2c_transaction(request, 5, r.bytes.data(), capacity, &r.received);
  return r;
}

// A command frame, then the module's answer.
Reply Ask(const std::vector<uint8_t>& frame) {
  EXPECT_EQ(Write(frame), 0);
  return Read(static_cast<int>(frame[0]));
}

std::string Show() {
  char text[65536];
  EXPECT_GE(nvlsim_show(text, sizeof text), 0);
  return text;
}

int Fault(const char* controller, const char* kind) {
  const char* args[] = {"lcd-fault", controller, kind};
  return nvlsim_device_command("lcd-module", args, 3);
}

std::vector<uint8_t> Image(size_t size) {
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  return image;
}

uint16_t ImageSum(const std::vector<uint8_t>& image) {
  uint32_t sum = 0;
  for (uint8_t b : image) sum += b;
  return static_cast<uint16_t>(sum);
}

class LcdModule : public nvltest::SimTest {
 protected:
  const char* Scenario() const override { return "lcd-module.json"; }

  // Into the loader, erased, programming `image` announced; true when all that was answered.
  static void Prepare(const std::vector<uint8_t>& image) {
    ASSERT_EQ(Ask(Frame(0, kToLoader)).Status(), 0u);
    ASSERT_EQ(Ask(Frame(0, kErase)).Status(), 0u);
    ASSERT_EQ(Ask(StartFrame(static_cast<uint32_t>(image.size()), ImageSum(image))).Status(), 0u);
  }

  // Sends every packet of `image`; the answers in order.
  static std::vector<Reply> Program(const std::vector<uint8_t>& image) {
    std::vector<Reply> replies;
    uint16_t packet = 1;
    for (size_t offset = 0; offset < image.size(); offset += 60, ++packet) {
      replies.push_back(Ask(DataFrame(packet, image, offset)));
    }
    return replies;
  }
};

}  // namespace

TEST_F(LcdModule, ApplicationAnswersModeVersionAndScreen) {
  EXPECT_NE(Show().find("    lcd module: application mode, firmware v2.1.7, driver access on, fault none\n"
                        "      welcome \"ZephonBay       \" \"Front panel     \"\n"
                        "      flash: no new image\n"),
            std::string::npos)
      << Show();
  const Reply before = Read();
  ASSERT_EQ(before.result, 0);
  EXPECT_EQ(before.Status(), 0xFFFFFFFFu) << "no command yet";

  const std::vector<uint8_t> query = Frame(0, kQueryMode);
  const Reply mode = Ask(query);
  EXPECT_EQ(mode.received, 64u);
  EXPECT_EQ(mode.Sum(), FrameSum(query));
  EXPECT_EQ(mode.Packet(), 0u);
  EXPECT_EQ(mode.Status(), 0u);
  EXPECT_EQ(mode.Mode(), 1);

  const Reply version = Ask(Frame(0, kVersion));
  EXPECT_EQ(version.Status(), 0u);
  EXPECT_EQ(std::vector<uint8_t>(version.bytes.begin() + 8, version.bytes.begin() + 11),
            (std::vector<uint8_t>{2, 1, 7}));

  std::vector<uint8_t> welcome = Frame(0, kWelcome);
  const std::string screen = "Hello                           ";
  std::copy(screen.begin(), screen.end(), welcome.begin() + 7);
  EXPECT_EQ(Ask(welcome).Status(), 0u);
  EXPECT_NE(Show().find("welcome \"Hello           \" \"                \""), std::string::npos) << Show();

  // The answer stays until the next command; a short buffer gets its first bytes.
  const Reply part = Read(0, 6);
  EXPECT_EQ(part.received, 6u);
  EXPECT_EQ(part.Sum(), FrameSum(welcome));
  EXPECT_EQ(part.bytes[6], 0xEE);
}

TEST_F(LcdModule, TheLoaderTakesAnImagePacketByPacket) {
  const std::vector<uint8_t> image = Image(125);
  // In the application the loader's commands are refused.
  EXPECT_EQ(Ask(Frame(0, kErase)).Status(), 1u);
  EXPECT_EQ(Ask(StartFrame(125, ImageSum(image))).Status(), 1u);

  EXPECT_EQ(Ask(Frame(0, kToLoader)).Mode(), 2);
  EXPECT_EQ(Ask(Frame(0, kQueryMode)).Mode(), 2);
  EXPECT_EQ(Ask(Frame(0, kVersion)).Status(), 1u) << "the loader has no version to tell";
  EXPECT_EQ(Ask(StartFrame(125, ImageSum(image))).Status(), 1u) << "not erased yet";
  EXPECT_EQ(Ask(Frame(0, kErase)).Status(), 0u);
  EXPECT_NE(Show().find("lcd module: loader mode"), std::string::npos);
  EXPECT_NE(Show().find("flash: erased"), std::string::npos);
  EXPECT_EQ(Ask(StartFrame(125, ImageSum(image))).Status(), 0u);

  // Packet 2 before packet 1 is refused and stores nothing.
  const std::vector<uint8_t> early = DataFrame(2, image, 60);
  const Reply refused = Ask(early);
  EXPECT_EQ(refused.Packet(), 0xFFFFu);
  EXPECT_NE(Show().find("flash: programming, 0 of 125 bytes, next packet 1"), std::string::npos) << Show();

  uint16_t packet = 1;
  for (size_t offset = 0; offset < 180; offset += 60, ++packet) {
    SCOPED_TRACE(packet);
    const std::vector<uint8_t> frame = DataFrame(packet, image, offset);
    const Reply r = Ask(frame);
    EXPECT_EQ(r.Sum(), FrameSum(frame));
    EXPECT_EQ(r.Packet(), packet);
    EXPECT_TRUE(std::equal(frame.begin() + 7, frame.begin() + 67, r.bytes.begin() + 4)) << "the echo";
  }
  char line[128];
  std::snprintf(line, sizeof line, "flash: 125 bytes programmed, checksum 0x%04x good", ImageSum(image));
  EXPECT_NE(Show().find(line), std::string::npos) << Show();
  // Back in the application the new image waits for the enclosure's restart; the version stays.
  EXPECT_EQ(Ask(Frame(0, kToApplication)).Mode(), 1);
  const Reply version = Ask(Frame(0, kVersion));
  EXPECT_EQ(version.bytes[8], 2);
}

TEST_F(LcdModule, InjectedFaults) {
  const std::vector<uint8_t> image = Image(100);
  {
    SCOPED_TRACE("no-loader");
    ASSERT_EQ(Fault("0", "no-loader"), 0) << nvlsim_last_error();
    EXPECT_NE(Show().find("fault no-loader"), std::string::npos);
    EXPECT_EQ(Ask(Frame(0, kToLoader)).Mode(), 1);
    EXPECT_EQ(Ask(Frame(0, kQueryMode)).Mode(), 1);
  }
  {
    SCOPED_TRACE("checksum: a wrong checksum in every answer to a packet, the data stored right");
    ASSERT_EQ(Fault("0", "checksum"), 0);
    Prepare(image);
    const std::vector<uint8_t> frame = DataFrame(1, image, 0);
    const std::vector<Reply> replies = Program(image);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].Sum(), static_cast<uint16_t>(FrameSum(frame) + 1));
    EXPECT_EQ(replies[0].Packet(), 1u);
    EXPECT_TRUE(std::equal(frame.begin() + 7, frame.begin() + 67, replies[0].bytes.begin() + 4));
    EXPECT_NE(Show().find("100 bytes programmed"), std::string::npos);
    EXPECT_NE(Show().find(" good\n"), std::string::npos) << Show();
  }
  {
    SCOPED_TRACE("data: the first byte of each packet stored and echoed inverted");
    ASSERT_EQ(Fault("0", "data"), 0);
    Prepare(image);
    const std::vector<uint8_t> frame = DataFrame(1, image, 0);
    const std::vector<Reply> replies = Program(image);
    EXPECT_EQ(replies[0].Sum(), FrameSum(frame));
    EXPECT_EQ(replies[0].bytes[4], static_cast<uint8_t>(~image[0]));
    EXPECT_EQ(replies[0].bytes[5], image[1]);
    EXPECT_NE(Show().find(" bad\n"), std::string::npos) << Show();
  }
  ASSERT_EQ(Fault("0", "none"), 0);
  EXPECT_NE(Show().find("fault none"), std::string::npos);

  // Refused commands.
  EXPECT_NE(Fault("1", "data"), 0) << "controller 1 has no module";
  EXPECT_NE(std::string(nvlsim_last_error()).find("no LCD module"), std::string::npos);
  EXPECT_NE(Fault("0", "smoke"), 0);
  EXPECT_NE(Fault("x", "none"), 0);
}

TEST_F(LcdModule, DriverAccessFrame) {
  std::vector<uint8_t> off = {0x00, 0x02, 0x02, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Write(off), 0);
  EXPECT_NE(Show().find("driver access off"), std::string::npos) << Show();
  std::vector<uint8_t> on = off;
  on[4] = 1;
  EXPECT_EQ(Write(on), 0);
  EXPECT_NE(Show().find("driver access on"), std::string::npos);
}

TEST_F(LcdModule, RequestsNobodyAnswers) {
  std::vector<uint8_t> shortFrame = Frame(0, kQueryMode);
  shortFrame.resize(72);
  std::vector<uint8_t> shortAccess = {0x00, 0x02, 0x02, 0xFF, 0, 0};
  struct Case {
    const char* what;
    std::vector<uint8_t> request;
    uint32_t capacity;
  } cases[] = {
      {"controller without a module", Frame(1, kQueryMode), 0},
      {"controller that does not exist", Frame(7, kQueryMode), 0},
      {"command frame shorter than 73 bytes", shortFrame, 0},
      {"driver-access frame shorter than 16 bytes", shortAccess, 0},
      {"read of a controller without a module", {1, 0x40, 0x6D, 0, 0}, 64},
      {"read shorter than 5 bytes", {0, 0x40, 0x6D, 0}, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> reply(64, 0);
    uint32_t received = 9;
    EXPECT_EQ(nvl_i2c_transaction(c.request.data(), static_cast<uint32_t>(c.request.size()),
                                  c.capacity ? reply.data() : nullptr, c.capacity, &received),
              -1);
    EXPECT_EQ(received, 0u);
  }
  EXPECT_EQ(Show().find("lcd module: application mode, firmware v2.1.7, driver access on"),
            Show().rfind("lcd module:"))
      << "one module, unchanged";
}

TEST_F(LcdModule, ScenarioChecksTheModule) {
  const std::string path = dir_ + "/lcd.json";
  auto scenario = [&](const std::string& module) {
    std::ofstream(path) << R"({"drivers": [{"name": "nvliop", "controllers": [{"scsi_port": 0,
        "model": "ZephonBay 5805A", "lcd_module": )" +
                               module + R"(, "disks": []}]}]})";
    setenv("NVLIO_SCENARIO", path.c_str(), 1);
    return nvlsim_reset();
  };
  struct Case {
    const char* module;
    bool accepted;
  } cases[] = {
      {"true", true},
      {R"({})", true},
      {R"({"version": "0.0.255", "welcome": "", "mode": "loader", "fault": "data", "driver_access": false})", true},
      {R"({"welcome": "12345678901234567890123456789012"})", true},
      {R"({"welcome": "123456789012345678901234567890123"})", false},
      {R"({"welcome": "tab\there"})", false},
      {R"({"version": "1.2"})", false},
      {R"({"version": "1.2.3.4"})", false},
      {R"({"version": "1.2.256"})", false},
      {R"({"version": "1..2"})", false},
      {R"({"version": 3})", false},
      {R"({"mode": "boot"})", false},
      {R"({"fault": "smoke"})", false},
      {R"({"driver_access": 1})", false},
      {R"([1])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    EXPECT_EQ(scenario(c.module) == 0, c.accepted) << nvlsim_last_error();
  }
  ASSERT_EQ(scenario(R"({"version": "0.0.255", "mode": "loader", "fault": "data", "driver_access": false})"), 0);
  EXPECT_NE(Show().find("lcd module: loader mode, firmware v0.0.255, driver access off, fault data"),
            std::string::npos)
      << Show();
  ASSERT_EQ(scenario("false"), 0);
  EXPECT_EQ(Show().find("lcd module"), std::string::npos);
}

TEST_F(LcdModule, NvlsimSetsAFaultAndShowsTheModule) {
  std::string out, err;
  EXPECT_EQ(RunProgram({nvltest::NvlsimPath(), "lcd-fault", "0", "checksum"}, &out, &err), 0) << err;
  ASSERT_EQ(RunProgram({nvltest::NvlsimPath(), "show"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("lcd module: application mode, firmware v2.1.7, driver access on, fault checksum"),
            std::string::npos)
      << out;
  EXPECT_EQ(RunProgram({nvltest::NvlsimPath(), "lcd-fault", "1", "data"}, &out, &err), 1);
  EXPECT_NE(err.find("no LCD module"), std::string::npos) << err;
  EXPECT_EQ(RunProgram({nvltest::NvlsimPath(), "lcd-fault", "0"}, &out, &err), 2);
}
