// The front-panel LCD module from the settings page down to the simulated module: the image file
// checks, the packets and their echoes, the waits, each fault of the module, the version, the
// welcome screen, and the page actions "UpdateFW" and "UpdateMes" with their messages and files.
// A recorder sits in front of the device library's I2C call: it keeps every request and can spoil
// an answer on its way back; waits are recorded, never slept.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "nvlio/nvlsim.h"
#include "server/core/http/http_request.h"
#include "server/core/web/page_document.h"
#include "server/model/raid_system.h"
#include "server/model/tests/model_test_env.h"
#include "server/model/tests/sim_session.h"
#include "server/pages/settings/lcd_actions.h"
#include "server/pages/settings/lcd_frames.h"
#include "server/pages/settings/lcd_image.h"
#include "server/pages/settings/lcd_module.h"
#include "server/pages/settings/tests/settings_fixture.h"

namespace zb {

namespace {

// This constant is initialised before main runs, so the folder environment is registered before
// the tests start.
const bool registered = model_test::RegisterFolderEnvironment();

using namespace settings_test;
using Bytes = std::vector<uint8_t>;

// ---- the recorder in front of the library ----

struct Spoil {
  // Packet numbers start at 1, which leaves 0 free to mean that nothing is spoiled. `index` counts
  // from the first data byte of the echo.
  int packet = 0;  // the answer to data packet `packet` (0: none) gets byte 4 + `index` changed
  int index = 0;
};

// The recorder is a plain function without an object, so its record and its orders live in
// globals. SetUp clears them because the tests share one process.
std::vector<Bytes> g_requests;
std::vector<int> g_waits;
Spoil g_spoil;
int g_failPacket = 0;  // the write of this data packet fails (0: none)

// The packet number stands high byte first in bytes 5 and 6, so 0x01 0x02 is packet 258.
uint16_t PacketOf(const uint8_t* r) { return static_cast<uint16_t>((r[5] << 8) | r[6]); }

// Passes each request on to the device library. It is recorded before anything can fail, so a
// packet refused through g_failPacket still appears in g_requests although the simulated module
// never sees it.
int Recorder(const uint8_t* request, uint32_t length, uint8_t* reply, uint32_t capacity, uint32_t* count) {
  g_requests.emplace_back(request, request + length);
  // The length is tested first, so shorter requests are not indexed. A data packet is a 73-byte
  // frame to 0x6C with command byte 0x00.
  const bool dataPacket = length == 73 && request[2] == 0x6C && request[4] == 0x00;
  if (dataPacket && g_failPacket != 0 && PacketOf(request) == g_failPacket) return -1;
  const int result = nvl_i2c_transaction(request, length, reply, capacity, count);
  if (result == 0 && reply != nullptr && g_spoil.packet != 0 && g_requests.size() >= 2) {
    // The echo is fetched by the request after the data packet. The current request is already
    // recorded, so the packet it answers is the one before the last.
    const Bytes& before = g_requests[g_requests.size() - 2];
    if (before.size() == 73 && before[4] == 0x00 && PacketOf(before.data()) == g_spoil.packet) {
      // XOR with a non-zero value changes the byte whatever it was, so the spoiled echo differs
      // from what was sent.
      reply[4 + g_spoil.index] ^= 0x5A;
    }
  }
  return result;
}

void RecordWait(int ms) { g_waits.push_back(ms); }

// The command bytes of the recorded write frames to the module (0x6C), in order.
std::vector<int> Commands() {
  std::vector<int> out;
  for (const Bytes& r : g_requests) {
    // The size test leaves out the 16-byte driver-access frame, which is why that frame never
    // shows up in the command lists the tests compare.
    if (r.size() == 73 && r[1] == 0x40 && r[2] == 0x6C) out.push_back(r[4]);
  }
  return out;
}

// The recorded data packets in the order sent, including one that g_failPacket made fail.
std::vector<Bytes> DataFrames() {
  std::vector<Bytes> out;
  for (const Bytes& r : g_requests) {
    if (r.size() == 73 && r[2] == 0x6C && r[4] == 0x00) out.push_back(r);
  }
  return out;
}

// ---- image files ----

Bytes Payload(size_t size) {
  Bytes p(size);
  // The bytes run 7, 20, 33 and so on, modulo 256. As 13 is odd, 256 neighbouring bytes all
  // differ, so a packet taken from a shifted offset would not compare equal.
  for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(i * 13 + 7);
  return p;
}

// Writes low byte first: 0x20 becomes 20 00 00 00. The four bytes from `at` must already exist in
// `b`.
void PutLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutLe16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// A firmware image: a 52-byte header, `headers` program headers (only the last holds the payload,
// the others are empty), then the payload.
Bytes Image(const Bytes& payload, int headers = 1) {
  const size_t table = 52;
  // With three headers the table covers bytes 52 to 147, the last header starts at 116 and the
  // payload at 148. `headers` must be at least 1.
  const size_t data = table + 32 * static_cast<size_t>(headers);
  // The zero fill is what makes the earlier program headers empty, as their size field stays 0.
  Bytes file(data + payload.size(), 0);
  file[0] = 0x7F, file[1] = 'C', file[2] = 'L', file[3] = 'F';
  // The header holds the table's offset at 28, the size of one entry at 42 and the number of
  // entries at 44. The tests overwrite exactly these fields to build broken images.
  PutLe32(file, 28, static_cast<uint32_t>(table));
  PutLe16(file, 42, 32);
  PutLe16(file, 44, static_cast<uint16_t>(headers));
  const size_t last = table + 32 * static_cast<size_t>(headers - 1);
  // Within a program header the payload's offset stands at 4 and its size at 16.
  PutLe32(file, last + 4, static_cast<uint32_t>(data));
  PutLe32(file, last + 16, static_cast<uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), file.begin() + static_cast<long>(data));
  return file;
}

// The sum runs in 32 bits and keeps the low 16, so 0x12345 would give 0x2345.
uint16_t Sum16(const Bytes& payload) {
  uint32_t s = 0;
  for (uint8_t b : payload) s += b;
  return static_cast<uint16_t>(s);
}

// A file that cannot be opened leaves the stream failed, so the result is false in that case too.
bool WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string Show() {
  // The buffer starts zeroed, and its text is copied into the returned string before the vector
  // goes away.
  std::vector<char> text(1 << 16);
  EXPECT_GE(nvlsim_show(text.data(), text.size()), 0);
  return text.data();
}

int LcdFault(const char* kind) {
  // The fault is set on controller 0, the only one that ScenarioText gives an LCD module.
  const char* args[] = {"lcd-fault", "0", kind};
  return nvlsim_device_command("lcd-module", args, 3);
}

// Two controllers, of which only the first has an LCD module. The extra text is pasted in front of
// "lcd_module", so unless it is empty it must be whole JSON members ending with a comma, such as
// "interface_code": 128 and its comma.
std::string ScenarioText(const std::string& controller0Extra) {
  return "{\"clock\": \"manual\", \"drivers\": [{\"name\": \"nvliop\", \"version\": \"0x02010000\", "
         "\"controllers\": [{\"scsi_port\": 0, \"model\": \"ZephonBay 5805A\", \"channels\": 2, " +
         controller0Extra +
         "\"lcd_module\": {\"version\": \"2.1.7\", \"welcome\": \"ZephonBay       Front panel\"}, "
         "\"disks\": [{\"channel\": 0, \"slot\": 0, \"capacity_gb\": 500}]}, "
         "{\"scsi_port\": 1, \"model\": \"ZephonBay 5805A\", \"channels\": 2, "
         "\"disks\": [{\"channel\": 0, \"slot\": 0, \"capacity_gb\": 500}]}]}]}";
}

// Gives each test a fresh simulated machine, a working folder of its own and the recorder in place
// of the I2C call. The firmware file is named relative to the working directory, so SetUp changes
// into that folder and TearDown goes back.
class LcdTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    UseScenario("");
    // The folder outlives a single test, so mkdir may find it there and its result is ignored; a
    // folder that is really missing shows up in the chdir below.
    work_ = model_test::FolderEnvironment::Folder().Path() + "/lcd-work";
    ::mkdir(work_.c_str(), 0700);
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    // Stored only once the directory is known. TearDown also runs after a failed SetUp and uses
    // the empty string to see that there is nothing to go back to.
    home_ = here;
    ASSERT_EQ(::chdir(work_.c_str()), 0);
    ::unlink("nvllcdfw.bin0");
    ::unlink("nvllcdfw.bin1");
    g_requests.clear();
    g_waits.clear();
    g_spoil = Spoil{};
    g_failPacket = 0;
    // Installed after the scenario has been set up and the record cleared, so the lists start with
    // the test's own traffic.
    SetLcdI2cCall(Recorder);
    SetLcdSleeper(RecordWait);
  }
  void TearDown() override {
    // The hooks are global, so they are taken out again before another fixture runs in this
    // process.
    SetLcdI2cCall(nullptr);
    SetLcdSleeper(nullptr);
    if (!home_.empty()) {
      EXPECT_EQ(::chdir(home_.c_str()), 0);
    }
    SettingsTest::TearDown();
  }

  // A fresh machine from ScenarioText with `extra` members for controller 0.
  void UseScenario(const std::string& extra) {
    // The old session is closed first; the assignment alone would open the new one while the old
    // one still existed in the same folder.
    session_.reset();
    session_ = std::make_unique<model_test::SimSession>(model_test::FolderEnvironment::Folder().Path(),
                                                        ScenarioText(extra));
    ASSERT_TRUE(session_->Opened());
    // The model is one instance for the whole process and could still hold the previous machine,
    // so it is made to read again and checked.
    RaidSystem::GetInstance()->Invalidate();
    ASSERT_TRUE(RaidSystem::GetInstance()->IsValid());
  }

  // One setting.cgi request for `controller` with every right (or `rights`); the console output
  // into *console when not null.
  static Doc Request(const Params& params, int controller = 0, uint32_t rights = kAll, std::string* console = nullptr) {
    // Calls the page handler directly, without a web server. The request and the session live only
    // for this call, while the returned Doc owns the page.
    HttpRequest request;
    for (const auto& [name, value] : params) request.params[name] = value;
    request.peerAddress = "127.0.0.1";
    request.controllerIndex = controller;
    SessionInfo session;
    session.sessionId = "s1";
    std::strncpy(session.user.name, "RAID", sizeof session.user.name - 1);
    session.user.rights = rights;
    // Capturing is started and ended under the same condition, with no return between, because
    // gtest allows one stdout capture at a time.
    if (console) testing::internal::CaptureStdout();
    Doc doc(ManageSettings(Handler(), &request, &session));
    if (console) *console = testing::internal::GetCapturedStdout();
    return doc;
  }

  // FlashLcdFirmware of the file "nvllcdfw.bin0"; its console output into *console.
  static int Flash(std::string* console, int controller = 0) {
    testing::internal::CaptureStdout();
    // The file name follows the controller, so controller 1 reads "nvllcdfw.bin1".
    const int r = FlashLcdFirmware("nvllcdfw.bin" + std::to_string(controller), controller);
    *console = testing::internal::GetCapturedStdout();
    return r;
  }

  // Joins text and attribute into one string such as "v2.1.7 conid=0", so one comparison checks
  // both. "<missing>" stands for a page without the lcdFW element as well as for one without its
  // version.
  static std::string Version(const PageDocument* doc) {
    const tinyxml2::XMLElement* lcd = Setting(doc)->FirstChildElement("lcdFW");
    const tinyxml2::XMLElement* v = lcd ? lcd->FirstChildElement("version") : nullptr;
    if (v == nullptr) return "<missing>";
    const char* conid = v->Attribute("conid");
    return std::string(v->GetText() ? v->GetText() : "") + " conid=" + (conid ? conid : "<none>");
  }

  std::string work_;
  std::string home_;
};

}  // namespace

// Each case starts from a good image with a 100-byte payload and spoils one thing. The good file
// is 184 bytes long: 52 for the header, 32 for one program header and 100 for the payload. A
// malformed file gives -2, a missing, empty or oversized one -1.
TEST_F(LcdTest, FilesThatAreNoImageOrTooLarge) {
  Bytes elf = Image(Payload(100));
  elf[1] = 'E';  // 0x7F 'E' 'L' 'F': an ordinary executable
  Bytes entrySize = Image(Payload(100));
  PutLe16(entrySize, 42, 56);
  Bytes tableOutside = Image(Payload(100));
  // 200 entries of 32 bytes from offset 52 would end at 6452, far behind the 184 bytes of the
  // file.
  PutLe16(tableOutside, 44, 200);
  Bytes tableFarOutside = Image(Payload(100));
  // Adding the 32 bytes of one entry in 32-bit arithmetic wraps to 0x10, which would look as if it
  // lay inside the file.
  PutLe32(tableFarOutside, 28, 0xFFFFFFF0u);
  Bytes payloadOutside = Image(Payload(100));
  // The payload starts at 84, so 101 bytes end at 185, one past the file.
  PutLe32(payloadOutside, 52 + 16, 101);
  Bytes payloadWraps = Image(Payload(100));
  PutLe32(payloadWraps, 52 + 4, 0xFFFFFFF0u);
  // 0xFFFFFFF0 plus 0x20 is 0x10 in 32 bits, so a wrapped sum would pass a simple end check.
  PutLe32(payloadWraps, 52 + 16, 0x20);
  Bytes empty = Image(Payload(100));
  // The format is still correct, so the expected result is -1 with a length of 0 and not the
  // format error.
  PutLe32(empty, 52 + 16, 0);
  // The magic is right, but the file ends inside the two-byte entry count at offset 44.
  Bytes shortHeader(45, 0);
  shortHeader[0] = 0x7F, shortHeader[1] = 'C', shortHeader[2] = 'L', shortHeader[3] = 'F';

  struct Case {
    const char* what;
    Bytes file;
    bool write;  // false: no file at all
    int result;
    const char* console;
  } cases[] = {
      {"ELF magic", elf, true, -2, "invalid file format\n"},
      {"program header of 56 bytes", entrySize, true, -2, "invalid file format\n"},
      {"header cut short", shortHeader, true, -2, "invalid file format\n"},
      {"program headers past the end", tableOutside, true, -2, "invalid file format\n"},
      {"program headers far past the end", tableFarOutside, true, -2, "invalid file format\n"},
      {"payload one byte past the end", payloadOutside, true, -2, "invalid file format\n"},
      {"payload offset that wraps", payloadWraps, true, -2, "invalid file format\n"},
      {"only empty program headers", empty, true, -1, "lcd file len:0\n"},
      {"empty file", Bytes{}, true, -1, "file nvllcdfw.bin0 failed to open\n"},
      {"no file", Bytes{}, false, -1, "file nvllcdfw.bin0 failed to open\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink("nvllcdfw.bin0");
    if (c.write) {
      ASSERT_TRUE(WriteBytes("nvllcdfw.bin0", c.file));
    }
    // Cleared for each case so that the emptiness check below speaks of this file only.
    g_requests.clear();
    std::string console;
    EXPECT_EQ(Flash(&console), c.result);
    EXPECT_NE(console.find(c.console), std::string::npos) << console;
    EXPECT_TRUE(g_requests.empty()) << "nothing reaches the module";
  }

  // A payload of more packets than 16-bit packet ids count is refused before anything is sent.
  ASSERT_TRUE(WriteBytes("nvllcdfw.bin0", Image(Bytes(kMaxLcdPayloadBytes + 1, 1))));
  std::string console;
  EXPECT_EQ(Flash(&console), -1);
  // 65535 packets of 60 bytes carry 3932100 bytes; this payload is one byte longer.
  EXPECT_NE(console.find("lcd file len:3932101\nlcd file is larger than 3932100 bytes\n"), std::string::npos)
      << console;
  // A file over the size cap is refused before it is read (a sparse file: nothing is allocated).
  const int fd = ::open("nvllcdfw.bin0", O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxLcdImageFileBytes + 1)), 0);
  ::close(fd);
  EXPECT_EQ(Flash(&console), -1);
  // The cap is 8388608 bytes, and ftruncate has made the file one byte longer than that.
  EXPECT_NE(console.find("file nvllcdfw.bin0 is larger than 8388608 bytes\n"), std::string::npos) << console;
  EXPECT_TRUE(g_requests.empty());
}

// Follows one successful update from the file to the module: console text, waits, commands, packet
// contents and the state the module is left in.
TEST_F(LcdTest, AWholeUpdateWithItsStepsWaitsAndPackets) {
  // 125 bytes make two full packets and one with 5 bytes, which is why the console speaks of 180
  // bytes, three times 60.
  const Bytes payload = Payload(125);
  ASSERT_TRUE(WriteBytes("nvllcdfw.bin0", Image(payload, 3)));  // two empty headers first
  std::string console;
  ASSERT_EQ(Flash(&console), 0) << console;

  const std::string steps[] = {
      "flash LCD FW Controller id:0, file: nvllcdfw.bin0\n",
      "lcd file len:125\n",
      "Send 180(125) bytes fw to i2c device @ 0x36\n",
      "1. check lcd running mode\nsum ",
      " mode 1\n2. disable lcd access from driver side\n3. switch to load mode\n4. recheck lcd running mode\nsum ",
      " mode 2\n5. erase aprom flash\nsum ",
      "6. start program\n>>",
      "Flash to    0/180\nFlash to   60/180\nFlash to  120/180\n",
  };
  size_t at = 0;
  for (const std::string& step : steps) {
    // Each search starts behind the previous match, so the steps must appear in this order; other
    // text may stand between them.
    const size_t found = console.find(step, at);
    ASSERT_NE(found, std::string::npos) << "in order: " << step << "\n" << console;
    at = found + step.size();
  }
  EXPECT_EQ(console.find("mismatch"), std::string::npos);

  // These add up to 6500 ms, none of which is slept because RecordWait only notes the numbers.
  EXPECT_EQ(g_waits, (std::vector<int>{2000, 1500, 500, 1000, 500, 500, 500}));
  // Matched with the console steps, 0xCA asks for the mode before and after the switch, 0xAC
  // switches to the loader, 0xA3 erases and 0xA0 starts programming. One 0x00 frame per packet
  // follows.
  EXPECT_EQ(Commands(), (std::vector<int>{0xCA, 0xAC, 0xCA, 0xA3, 0xA0, 0x00, 0x00, 0x00}));
  // The driver-access frame between the first query and the switch.
  const Bytes access = {0x00, 0x02, 0x02, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_NE(std::find(g_requests.begin(), g_requests.end(), access), g_requests.end());

  const std::vector<Bytes> data = DataFrames();
  ASSERT_EQ(data.size(), 3u);
  for (size_t i = 0; i < data.size(); ++i) {
    // Packets are numbered from 1, while the payload offset of packet i + 1 is i times 60.
    EXPECT_EQ(PacketOf(data[i].data()), i + 1);
    for (size_t k = 0; k < 60; ++k) {
      const size_t offset = i * 60 + k;
      // The last packet holds payload bytes 120 to 124, and its other 55 bytes must be zero.
      EXPECT_EQ(data[i][7 + k], offset < payload.size() ? payload[offset] : 0) << offset;
    }
  }
  char programmed[80];
  // The module reports the 125 real bytes and their sum; the padding is not counted and, being
  // zero, would not change the sum.
  std::snprintf(programmed, sizeof programmed, "flash: 125 bytes programmed, checksum 0x%04x good", Sum16(payload));
  EXPECT_NE(Show().find(programmed), std::string::npos) << Show();
  EXPECT_NE(Show().find("lcd module: loader mode"), std::string::npos) << "left in the loader";
  EXPECT_NE(Show().find("driver access off"), std::string::npos);
}

TEST_F(LcdTest, WhichBytesOfAnEchoAreCompared) {
  // The last packet's echo is compared over the payload size modulo 60 bytes, and not at all when
  // the payload fills whole packets; every other echo over all 60.
  struct Case {
    size_t payload;
    Spoil spoil;
    int result;
  } cases[] = {
      {125, {3, 4}, -1},   // fifth byte of the last packet
      {125, {3, 5}, 0},    // sixth: padding, not compared
      {125, {1, 59}, -1},  // any byte of a full packet
      {120, {2, 0}, 0},    // the last of whole packets is not compared
      {120, {1, 0}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.payload) + " bytes, packet " + std::to_string(c.spoil.packet) + " byte " +
                 std::to_string(c.spoil.index));
    // A finished or broken update leaves the module changed, so each case gets a new machine.
    ASSERT_NO_FATAL_FAILURE(UseScenario(""));
    ASSERT_TRUE(WriteBytes("nvllcdfw.bin0", Image(Payload(c.payload))));
    g_requests.clear();
    // Set after the scenario is ready, so that the spoiling can only hit this case's update.
    g_spoil = c.spoil;
    std::string console;
    EXPECT_EQ(Flash(&console), c.result) << console;
    if (c.result != 0) {
      EXPECT_NE(console.find("data compare failed\n>>"), std::string::npos) << console;
      // The compare fails right after the spoiled packet, so the number of packets sent equals
      // that packet's number.
      EXPECT_EQ(DataFrames().size(), static_cast<size_t>(c.spoil.packet)) << "stops at the packet";
    } else {
      // Rounds up to whole packets: 125 bytes give 3 and 120 give 2.
      EXPECT_EQ(DataFrames().size(), (c.payload + 59) / 60);
    }
  }
}

// Uses a payload whose length does not fit in 16 bits, to check how the start frame carries length
// and checksum.
TEST_F(LcdTest, StartFrameOfA70000BytePayload) {
  const Bytes payload = Payload(70000);
  ASSERT_TRUE(WriteBytes("nvllcdfw.bin0", Image(payload)));
  g_failPacket = 1;  // stop at the first packet: the start frame is what this test reads
  std::string console;
  EXPECT_EQ(Flash(&console), -1);
  // 70000 bytes need 1167 packets, and 1167 times 60 is 70020.
  EXPECT_NE(console.find("Send 70020(70000) bytes fw"), std::string::npos) << console;
  EXPECT_NE(console.find("Flash to    0/70020\nFailed to perform I2C transaction.\n"), std::string::npos) << console;
  // Points into g_requests, so nothing may be sent between the loop and the last use of `start`.
  // With several start frames the last would be taken.
  const Bytes* start = nullptr;
  for (const Bytes& r : g_requests)
    if (r.size() == 73 && r[4] == 0xA0) start = &r;
  ASSERT_NE(start, nullptr);
  // 70000 is 0x00011170, so bytes 7 to 10 hold the unpadded length, high byte first. The 16-bit
  // payload sum follows in bytes 13 and 14, and the rest of the frame must be zero.
  const uint16_t sum = Sum16(payload);
  EXPECT_EQ(Bytes(start->begin(), start->begin() + 15),
            (Bytes{0x00, 0x40, 0x6C, 0x00, 0xA0, 0x00, 0x00, 0x00, 0x01, 0x11, 0x70, 0x00, 0x00,
                   static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)}));
  EXPECT_TRUE(std::all_of(start->begin() + 15, start->end(), [](uint8_t b) { return b == 0; }));
}

// Shows which faults stop an update. A module that stays in its application and an echo with wrong
// data end it with -1, while a wrong checksum is only reported and the update still returns 0.
TEST_F(LcdTest, FaultsOfTheModule) {
  struct Case {
    const char* fault;
    int result;
    const char* console;
    const char* show;
  } cases[] = {
      {"no-loader", -1, "failed to switch to load rom.\n", "lcd module: application mode"},
      {"checksum", 0, "mismatch s ", "100 bytes programmed"},
      {"data", -1, "data compare failed\n", "flash: programming, 60 of 100 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // A new machine per case keeps an earlier fault or a half-written flash from reaching the next
    // one.
    ASSERT_NO_FATAL_FAILURE(UseScenario(""));
    ASSERT_EQ(LcdFault(c.fault), 0) << nvlsim_last_error();
    ASSERT_TRUE(WriteBytes("nvllcdfw.bin0", Image(Payload(100))));
    std::string console;
    EXPECT_EQ(Flash(&console), c.result) << console;
    EXPECT_NE(console.find(c.console), std::string::npos) << console;
    EXPECT_NE(Show().find(c.show), std::string::npos) << Show();
  }
  // The checksum fault: each answer's checksum is one more than the packet's; the update goes on.
  ASSERT_NO_FATAL_FAILURE(UseScenario(""));
  ASSERT_EQ(LcdFault("checksum"), 0);
  ASSERT_TRUE(WriteBytes("nvllcdfw.bin0", Image(Payload(100))));
  g_requests.clear();
  std::string console;
  ASSERT_EQ(Flash(&console), 0);
  const Bytes first = DataFrames().at(0);
  uint32_t s = 0;
  // The checksum covers 64 bytes of the frame: the four from byte 3 to 6, which include command
  // and packet number, and the 60 data bytes from 7 to 66.
  for (int i = 3; i <= 66; ++i) s += first[i];
  char line[80];
  // Both numbers are cut to 16 bits, so a sum of 0xFFFF would be expected back as 0000.
  std::snprintf(line, sizeof line, "mismatch s %04x sum %04x packet 1 packet 1\n", s & 0xFFFF, (s + 1) & 0xFFFF);
  EXPECT_NE(console.find(line), std::string::npos) << console;

  // The bus fails, or the controller has no module: the first step fails.
  ASSERT_EQ(nvlsim_fail_call("nvl_i2c_transaction", 1), 0);
  ASSERT_TRUE(WriteBytes("nvllcdfw.bin0", Image(Payload(100))));
  EXPECT_EQ(Flash(&console), -1);
  // The spelling "runnning" is part of the text the module code prints; both sides have to change
  // together.
  EXPECT_NE(console.find("1. check lcd running mode\nfailed to check lcd runnning mode\n"), std::string::npos);
  // The image is valid, so the failure comes from controller 1 having no module in the scenario
  // and not from the file.
  ASSERT_TRUE(WriteBytes("nvllcdfw.bin1", Image(Payload(100))));
  EXPECT_EQ(Flash(&console, 1), -1);
  EXPECT_NE(console.find("failed to check lcd runnning mode\n"), std::string::npos);
}

// Reads the version directly, then from a module left in its loader, from a controller without a
// module and finally through the page.
TEST_F(LcdTest, VersionAndTheSettingsPage) {
  std::string version;
  EXPECT_EQ(GetLcdFirmwareVersion(&version, 0), 0);
  EXPECT_EQ(version, "v2.1.7");
  // The mode is asked for first (0xCA) and then the version (0xA6); no switch is needed while the
  // application runs.
  EXPECT_EQ(Commands(), (std::vector<int>{0xCA, 0xA6}));

  // A module in its loader is brought back to its application.
  const char* args[] = {"lcd-fault", "0", "none"};
  ASSERT_EQ(nvlsim_device_command("lcd-module", args, 3), 0);
  const LcdCommandFrame toLoader = MakeLcdCommand(0, kLcdToLoader);
  // Sent straight through the library and past the recorder, so this preparation is not counted
  // among the commands checked below.
  ASSERT_EQ(nvl_i2c_transaction(reinterpret_cast<const uint8_t*>(&toLoader), sizeof toLoader, nullptr, 0, nullptr), 0);
  g_requests.clear();
  testing::internal::CaptureStdout();
  EXPECT_EQ(GetLcdFirmwareVersion(&version, 0), 0);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find(" mode 2\n3. switch to app mode\n"), std::string::npos) << console;
  EXPECT_NE(console.find("lcd version:v2.1.7\n"), std::string::npos) << console;
  // Between the mode query and the version read there is now 0xAB, which brings the module back to
  // its application.
  EXPECT_EQ(Commands(), (std::vector<int>{0xCA, 0xAB, 0xA6}));
  EXPECT_NE(Show().find("lcd module: application mode"), std::string::npos);

  version = "unchanged";
  EXPECT_EQ(GetLcdFirmwareVersion(&version, 1), -1);
  // A failed read must leave the caller's string alone.
  EXPECT_EQ(version, "unchanged");

  // The page's enclosure section carries the version of the request's controller only.
  EXPECT_EQ(Version(Request({}, 0).get()), "v2.1.7 conid=0");
  EXPECT_EQ(Version(Request({}, 1).get()), "<missing>");
  // A controller of the plain models has no module for this page: it is not even asked.
  ASSERT_NO_FATAL_FAILURE(UseScenario("\"interface_code\": 128, "));
  // Confirms that the interface code really produced a plain model; otherwise the missing version
  // below would prove nothing about the page's test.
  ASSERT_TRUE(RaidSystem::GetInstance()->IsPlainModel());
  g_requests.clear();
  EXPECT_EQ(Version(Request({}, 0).get()), "<missing>");
  EXPECT_TRUE(Commands().empty());
}

// Sends the two form lines to the module. The screen is 32 bytes, 16 per line; shorter lines are
// filled with spaces, longer ones cut, and characters outside the range of space to 0x7E refuse
// the whole message.
TEST_F(LcdTest, WelcomeScreenFromThePage) {
  const std::string blank16(16, ' ');
  struct Case {
    const char* what;
    Params params;
    const char* message;
    std::string screen;  // the 32 bytes sent; empty: nothing sent
  } cases[] = {
      {"line 1 only", {{"welmess", "Hello"}}, "Screen message has been updated successfully.",
       "Hello" + std::string(27, ' ')},
      {"line 2 only", {{"welmess2", "World"}}, "Screen message has been updated successfully.",
       blank16 + "World" + std::string(11, ' ')},
      {"two lines, the first cut to 16", {{"welmess", "ABCDEFGHIJKLMNOPQRST"}, {"welmess2", "~ end"}},
       "Screen message has been updated successfully.", "ABCDEFGHIJKLMNOP~ end" + std::string(11, ' ')},
      {"empty fields", {{"welmess", ""}, {"welmess2", ""}}, "Screen message has been updated successfully.",
       std::string(32, ' ')},
      {"refused character past the 16th is cut off", {{"welmess", "0123456789abcdef\x7F"}},
       "Screen message has been updated successfully.", "0123456789abcdef" + blank16},
      {"0x7F", {{"welmess", "Bad\x7Fline"}}, "Invalid Screen message string", ""},
      {"byte above 0x7E", {{"welmess", "caf\xC3\xA9"}}, "Invalid Screen message string", ""},
      {"control character in line 2", {{"welmess", "ok"}, {"welmess2", "a\tb"}}, "Invalid Screen message string", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(UseScenario(""));
    g_requests.clear();
    Params params = c.params;
    params["func"] = "UpdateMes";
    std::string console;
    Doc doc = Request(params, 0, kAll, &console);
    // A success is information, a refusal or failure an error.
    const bool success = std::string(c.message).find("has been updated") != std::string::npos;
    // Compares the message type together with the text, so a success shown as an error would fail
    // here.
    EXPECT_EQ(Messages(doc.get()), std::string(success ? "info: " : "error: ") + c.message + "\n");
    EXPECT_EQ(Sections(doc.get()), "0 -1 -1 -1");
    EXPECT_EQ(Version(doc.get()), "v2.1.7 conid=0");
    if (c.screen.empty()) {
      // The page still shows the version after a refusal, which explains these two commands; no
      // switch and no 0xE0 frame may follow them.
      EXPECT_EQ(Commands(), (std::vector<int>{0xCA, 0xA6})) << "only the page's version read";
      EXPECT_NE(Show().find("welcome \"ZephonBay       \" \"Front panel     \""), std::string::npos);
      continue;
    }
    // The version read comes first, and only then the switch to the application, the message
    // (0xE0) and the switch to the loader. A version read after the last step would find the
    // loader and need another 0xAB.
    EXPECT_EQ(Commands(), (std::vector<int>{0xCA, 0xA6, 0xAB, 0xE0, 0xAC}));
    const Bytes* frame = nullptr;
    for (const Bytes& r : g_requests)
      if (r.size() == 73 && r[4] == 0xE0) frame = &r;
    ASSERT_NE(frame, nullptr);
    // The 32 characters stand in bytes 7 to 38 of the frame; the rest must be zero.
    EXPECT_EQ(std::string(frame->begin() + 7, frame->begin() + 39), c.screen);
    EXPECT_TRUE(std::all_of(frame->begin() + 39, frame->end(), [](uint8_t b) { return b == 0; }));
    EXPECT_NE(Show().find("welcome \"" + c.screen.substr(0, 16) + "\" \"" + c.screen.substr(16) + "\""),
              std::string::npos)
        << Show();
    EXPECT_NE(Show().find("lcd module: loader mode"), std::string::npos) << "left in the loader";
    EXPECT_NE(console.find("UpdateWelcomeMessage 32\n3. switch to app mode\n4. switch to load mode ok\n>>"),
              std::string::npos)
        << console;
    EXPECT_NE(console.find("outbuf,len:64\n<<"), std::string::npos) << console;
  }
}

// Checks the log lines of the welcome screen: the padded line byte by byte, and a form line with
// control characters.
TEST_F(LcdTest, WelcomeLinesOnTheConsole) {
  std::string console;
  Request({{"func", "UpdateMes"}, {"welmess", "Hi"}}, 0, kAll, &console);
  // 72 and 105 are the codes of "H" and "i"; the other 14 places hold 32, the space.
  EXPECT_NE(console.find("controller ID:0,0\n"), std::string::npos);
  EXPECT_NE(console.find("UpdateWelcomeMessage Hi\n0:[72]1:[105]2:[32]3:[32]4:[32]5:[32]6:[32]7:[32]8:[32]9:[32]"
                         "10:[32]11:[32]12:[32]13:[32]14:[32]15:[32]\n"),
            std::string::npos)
      << console;
  // A line from the form never reaches the console raw.
  Request({{"func", "UpdateMes"}, {"welmess", "ok"}, {"welmess2", "x\r\nForged line"}}, 0, kAll, &console);
  // The carriage return and line feed appear as the visible text \x0d\x0a, so the form cannot
  // start a console line of its own; the next check looks for exactly that.
  EXPECT_NE(console.find("UpdateWelcomeMessage2 x\\x0d\\x0aForged line\n"), std::string::npos) << console;
  EXPECT_EQ(console.find("\nForged"), std::string::npos);
}

// Runs "UpdateFW" from upload file to message. Whether the update succeeds or fails, the
// controller's own upload is gone afterwards, while a file for another controller stays.
TEST_F(LcdTest, FirmwareFromThePage) {
  struct Case {
    const char* what;
    int controller;
    Bytes file0;  // "nvllcdfw.bin0" (empty: none)
    const char* message;
    // Whether "nvllcdfw.bin0" must still exist after the request.
    bool file0Left;
  } cases[] = {
      {"an image", 0, Image(Payload(150)), "Firmware has been updated. It will take effect after reboot.", false},
      {"an ordinary executable", 0,
       [] {
         // Changes the magic to that of an ordinary ELF file, which the image check refuses.
         Bytes b = Image(Payload(150));
         b[1] = 'E';
         return b;
       }(),
       "Failed to update LCD Firmware.", false},
      {"no upload", 0, Bytes{}, "Failed to update LCD Firmware.", false},
      {"another controller's upload is not used", 1, Image(Payload(150)), "Failed to update LCD Firmware.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(UseScenario(""));
    ::unlink("nvllcdfw.bin0");
    if (!c.file0.empty()) {
      ASSERT_TRUE(WriteBytes("nvllcdfw.bin0", c.file0));
    }
    g_waits.clear();
    std::string console;
    Doc doc = Request({{"func", "UpdateFW"}}, c.controller, kAll, &console);
    // A success is information, a refusal or failure an error.
    const bool success = std::string(c.message).find("has been updated") != std::string::npos;
    EXPECT_EQ(Messages(doc.get()), std::string(success ? "info: " : "error: ") + c.message + "\n");
    EXPECT_EQ(Sections(doc.get()), "0 -1 -1 -1");
    EXPECT_EQ(Exists("nvllcdfw.bin0"), c.file0Left);
    EXPECT_FALSE(Exists("nvllcdfw.bin1"));
    const std::string id = std::to_string(c.controller);
    EXPECT_NE(console.find("controller ID:" + id + "," + id + "\n"), std::string::npos) << console;
    // The update reads the upload moved aside, so that a new upload cannot replace it meanwhile.
    EXPECT_NE(console.find("flash LCD FW Controller id:" + id + ", file: nvllcdfw.bin" + id + ".job"), std::string::npos)
        << console;
    // rfind with position 0 tests only whether the message starts with this text.
    const bool done = std::string(c.message).rfind("Firmware has been", 0) == 0;
    // Works both ways: the module must report 150 programmed bytes after a success and must not do
    // so after a failure.
    EXPECT_EQ(Show().find("150 bytes programmed") != std::string::npos, done) << Show();
  }
}

// Sends both LCD actions as a user who holds every right except the device rights.
TEST_F(LcdTest, WritesNeedADeviceRight) {
  // The upload is a valid image, so only the missing right can keep it from being flashed.
  ASSERT_TRUE(WriteBytes("nvllcdfw.bin0", Image(Payload(60))));
  for (const char* func : {"UpdateFW", "UpdateMes"}) {
    SCOPED_TRACE(func);
    g_requests.clear();
    Doc doc = Request({{"func", func}, {"welmess", "Nope"}}, 0, kAll & ~DeviceRights);
    EXPECT_EQ(Messages(doc.get()), "error: Insufficient privilege!\n");
    EXPECT_EQ(Commands(), (std::vector<int>{0xCA, 0xA6})) << "only the page's version read";
  }
  // Asks the module itself: the old welcome text is still there and no image has arrived, so the
  // refusals did more than change the message.
  EXPECT_NE(Show().find("welcome \"ZephonBay       \""), std::string::npos);
  EXPECT_NE(Show().find("flash: no new image"), std::string::npos);
}

}  // namespace zb
