// The back-plane block "back_info": temperature and fans of the back-plane board at I2C address
// 0x46, read through the device library's I2C transaction on the controller's I2C bus lane within
// the page's wait, else as read last (device_reads.h).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "server/core/runtime/console_logger.h"
#include "server/core/runtime/device_reads.h"
#include "server/core/runtime/section_lock.h"
#include "server/core/runtime/text_utils.h"
#include "server/model/raid_controller.h"
#include "server/model/raid_system.h"
#include "server/views/back_plane_pause.h"
#include "server/views/xml_device_visitor.h"

namespace zb {

using tinyxml2::XMLElement;

namespace {

constexpr uint8_t kBusSelect = 0x40;
constexpr uint8_t kBoardWrite = 0x8C;  // address 0x46, write
constexpr uint8_t kBoardRead = 0x8D;   // address 0x46, read
constexpr unsigned kBoardAddress = 0x46;
constexpr uint8_t kCommandTemperature = 0xF4;
constexpr uint8_t kCommandFans = 0xF3;
constexpr int kWriteLength = 73;
constexpr int kReadLength = 5;
constexpr int kReplyLength = 64;
constexpr int kPauseMs = 50;
// The reply holds the speeds of at most 14 fans (bytes 8 to 63).
constexpr int kMaxFans = (kReplyLength - 8) / 4;

void PrintLine(const char* text) {
  SectionLockGuard guard(&ConsolePrintLock());
  std::fputs(text, stdout);
  std::fflush(stdout);
}

int32_t BigEndian32(const uint8_t* p) {
  return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                              (static_cast<uint32_t>(p[2]) << 8) | p[3]);
}

// One exchange with the board: the write request with `command` (byte 7 = `selector`), the pause,
// then the read request; the answer in reply. False at the first failing call.
bool Exchange(int controllerIndex, uint8_t command, uint8_t selector, uint8_t reply[kReplyLength]) {
  uint8_t request[kWriteLength];
  std::memset(request, 0, sizeof request);
  request[0] = static_cast<uint8_t>(controllerIndex & 0xFF);
  request[1] = kBusSelect;
  request[2] = kBoardWrite;
  request[4] = command;
  request[7] = selector;
  char line[96];
  std::snprintf(line, sizeof line, "%s data %s i2c device @ 0x%x\n", ">>>> Send", "to", kBoardAddress);
  PrintLine(line);
  PrintHexDump(request + 3, kReplyLength, 0);
  uint8_t ignored[kReplyLength];
  uint32_t received = 0;
  if (nvl_i2c_transaction(request, kWriteLength, ignored, sizeof ignored, &received) != 0) return false;
  PauseForBackPlane(kPauseMs);

  const uint8_t read[kReadLength] = {static_cast<uint8_t>(controllerIndex & 0xFF), kBusSelect, kBoardRead, 0, 0};
  std::memset(reply, 0, kReplyLength);
  received = 0;
  if (nvl_i2c_transaction(read, kReadLength, reply, kReplyLength, &received) != 0) return false;
  std::snprintf(line, sizeof line, "<<<< Received %x bytes from i2c device.\n", received);
  PrintLine(line);
  PrintHexDump(reply, kReplyLength, 0);
  return true;
}

// What the board answered: its temperature, its fan count text ("N/A" when the board has no fan
// sensor; empty when the count could not be read) and the speeds of its fans.
struct BackPlaneReadings {
  bool hasTemperature = false;
  int32_t temperature = 0;
  std::string fanCount;
  std::vector<int32_t> fanSpeeds;
};

// The three exchanges with the board of controller `index`; null when the first one fails.
std::shared_ptr<const BackPlaneReadings> ReadBackPlane(int index) {
  PrintLine("VisitBackPlaneInfo\n");
  uint8_t reply[kReplyLength];
  if (!Exchange(index, kCommandTemperature, 0, reply)) return nullptr;
  auto read = std::make_shared<BackPlaneReadings>();
  if (reply[7] == 0) {
    read->hasTemperature = true;
    read->temperature = BigEndian32(reply + 8);
  }
  if (!Exchange(index, kCommandFans, 2, reply)) return read;
  if (reply[7] != 0) {
    read->fanCount = "N/A";
    return read;
  }
  const int fans = reply[8];
  read->fanCount = std::to_string(fans);
  if (!Exchange(index, kCommandFans, 0, reply)) return read;
  if (reply[8] != 0) return read;
  for (int i = 1; i <= fans && i <= kMaxFans; ++i) read->fanSpeeds.push_back(BigEndian32(reply + 8 + 4 * (i - 1)));
  return read;
}

}  // namespace

void XmlDeviceVisitor::VisitBackPlaneInfo(RaidController* controller) {
  XMLElement* info = doc_->NewElement("back_info");
  result = info;
  if (controller == nullptr || controller->root == nullptr || controller->root->IsPlainModel()) return;
  const int index = controller->controllerIndex;
  const auto read = ReadDeviceValueAs<BackPlaneReadings>(I2cBusLane(index),
                                                         "back-plane board " + std::to_string(index),
                                                         [index] { return ReadBackPlane(index); }, DeviceWaitLeftMs());
  if (read == nullptr) return;
  if (read->hasTemperature) {
    XMLElement* temperature = doc_->NewElement("temperature");
    AddText(temperature, "name", "Temperature #1");
    AddNumber(temperature, "value", read->temperature);
    info->InsertEndChild(temperature);
  }
  if (read->fanCount.empty()) return;
  AddText(info, "fancount", read->fanCount);
  int i = 0;
  for (const int32_t speed : read->fanSpeeds) {
    XMLElement* fan = doc_->NewElement("fan");
    char name[sizeof "fan #-2147483648"];
    std::snprintf(name, sizeof name, "fan #%d", ++i);
    AddText(fan, "name", name);
    AddNumber(fan, "value", speed);
    info->InsertEndChild(fan);
  }
}

}  // namespace zb
