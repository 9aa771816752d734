/*
 * Answers the two LCD actions and supplies the module version for the page. Each action first
 * builds the enclosure page, then prepares its input, hands a device job to the controller's I2C
 * lane and adds one message that depends on whether the job ended in time and with which result.
 * Since a job may outlast the request, its lambda owns copies of what it uses. The version read
 * goes through the same lane, so it queues with the jobs.
 */
#include "server/pages/settings/lcd_actions.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "server/core/http/http_request.h"
#include "server/core/runtime/device_reads.h"
#include "server/core/runtime/text_element.h"
#include "server/core/runtime/text_utils.h"
#include "server/core/web/page_device_job.h"
#include "server/core/web/page_document.h"
#include "server/pages/settings/lcd_frames.h"
#include "server/pages/settings/lcd_module.h"

namespace zb {

namespace {

constexpr char kUploadName[] = "nvllcdfw.bin";

// Checks, prints and places one line of the screen; false when it holds a refused character.
bool PlaceLine(const std::string& text, const char* label, uint8_t* into) {
  // Cutting comes before the check, so a refused character from the 17th on does not fail the
  // line.
  const std::string line = text.substr(0, kLcdLineBytes);
  // Printed ahead of the check, so a refused line also shows on the console, with its control
  // characters escaped.
  PrintConsoleLine("%s %s\n", label, EscapeControlCharacters(line).c_str());
  // Unsigned, so bytes of 0x80 and above compare as 128 to 255 and are refused; a UTF-8 umlaut
  // therefore fails the line.
  for (unsigned char c : line) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  std::string padded = line;
  padded.resize(kLcdLineBytes, ' ');
  std::string codes;
  char item[24];
  for (size_t i = 0; i < kLcdLineBytes; ++i) {
    // The longest item is "15:[126]", 8 characters, which fits the buffer.
    std::snprintf(item, sizeof item, "%zu:[%d]", i, static_cast<unsigned char>(padded[i]));
    codes += item;
  }
  PrintConsoleLine("%s\n", codes.c_str());
  std::memcpy(into, padded.data(), kLcdLineBytes);
  return true;
}

int ControllerOf(const HttpRequest* request) { return request != nullptr ? request->controllerIndex : 0; }

// The version to show: a fresh read when the module answers within what is left of the page's
// wait; otherwise the one read last, with one new read pending for a later visit.
std::shared_ptr<const std::string> LcdVersionToShow(int controller) {
  return ReadDeviceValueAs<std::string>(
      I2cBusLane(controller), "lcd module version of controller " + std::to_string(controller),
      [controller]() -> std::shared_ptr<const std::string> {
        std::string version;
        // A failed read gives null, which AppendLcdVersion turns into no element at all.
        if (GetLcdFirmwareVersion(&version, controller) != 0) return nullptr;
        return std::make_shared<const std::string>(version);
      },
      DeviceWaitLeftMs());
}

}  // namespace

void AppendLcdVersion(PageDocument* doc, tinyxml2::XMLElement* setting, int controller) {
  const std::shared_ptr<const std::string> version = LcdVersionToShow(controller);
  if (version == nullptr) return;
  tinyxml2::XMLElement* lcd = doc->NewElement("lcdFW");
  tinyxml2::XMLElement* text = TextElement(doc, "version", version->c_str());
  text->SetAttribute("conid", controller);
  lcd->InsertEndChild(text);
  setting->InsertEndChild(lcd);
}

bool BuildWelcomeScreen(const std::string* line1, const std::string* line2, uint8_t screen[32]) {
  std::memset(screen, ' ', kLcdScreenBytes);
  if (line1 != nullptr && !line1->empty() && !PlaceLine(*line1, "UpdateWelcomeMessage", screen)) return false;
  if (line2 != nullptr && !line2->empty() && !PlaceLine(*line2, "UpdateWelcomeMessage2", screen + kLcdLineBytes)) {
    return false;
  }
  return true;
}

PageDocument* UpdateLcdFirmware(WebGuiHandler* handler, HttpRequest* request, const SettingsRights& rights) {
  const int controller = ControllerOf(request);
  PrintConsoleLine("controller ID:%d,%d\n", controller, controller);
  PageDocument* doc = ShowSettings(handler, request, rights, SettingsSection::Enclosure);
  const std::string path = TakeUploadedFile(kUploadName + std::to_string(controller));
  const auto outcome = [](int result) {
    return std::string(result == 0 ? "Firmware has been updated. It will take effect after reboot."
                                   : "Failed to update LCD Firmware.");
  };
  int result = -1;
  const bool ended = RunPageDeviceJob(
      I2cBusLane(controller),
      [path, controller] {
        // The file is removed whatever the result, but only after flashing has returned, since the
        // job is given its path and not its contents.
        const int flashed = FlashLcdFirmware(path, controller);
        ::unlink(path.c_str());
        return flashed;
      },
      outcome, static_cast<uint8_t>(controller), DeviceWaitLeftMs(), &result);
  // A success is shown as information (type 2), a failure as an error (type 1).
  if (ended) {
    doc->AddMessage(result == 0 ? 2 : 1, outcome(result).c_str(), nullptr, nullptr);
  } else {
    doc->AddMessage(2, kLcdFirmwareStarted, nullptr, nullptr);
  }
  return doc;
}

PageDocument* UpdateLcdMessage(WebGuiHandler* handler, HttpRequest* request, const SettingsRights& rights) {
  const int controller = ControllerOf(request);
  PrintConsoleLine("controller ID:%d,%d\n", controller, controller);
  PageDocument* doc = ShowSettings(handler, request, rights, SettingsSection::Enclosure);
  std::string line1;
  std::string line2;
  const bool has1 = request != nullptr && request->GetParam("welmess", &line1);
  const bool has2 = request != nullptr && request->GetParam("welmess2", &line2);
  uint8_t screen[kLcdScreenBytes];
  const char* message = "Invalid Screen message string";
  std::string text;
  int type = 1;
  // An absent field goes in as null and gives a blank line; a refused character skips the job and
  // leaves the error message and type set above.
  if (BuildWelcomeScreen(has1 ? &line1 : nullptr, has2 ? &line2 : nullptr, screen)) {
    const auto outcome = [](int result) {
      return std::string(result == 0 ? "Screen message has been updated successfully." : "Failed to update screen message");
    };
    // The job gets its own copy, as `screen` is gone once this function returns, possibly before
    // the write.
    std::vector<uint8_t> bytes(screen, screen + sizeof screen);
    int result = -1;
    const bool ended = RunPageDeviceJob(
        I2cBusLane(controller),
        [bytes, controller] { return UpdateWelcomeMessage(bytes.data(), bytes.size(), controller); }, outcome,
        static_cast<uint8_t>(controller), DeviceWaitLeftMs(), &result);
    // `text` is declared outside this block because `message` points into it until AddMessage.
    text = ended ? outcome(result) : kLcdWelcomeStarted;
    message = text.c_str();
    if (!ended || result == 0) type = 2;  // information
  }
  doc->AddMessage(type, message, nullptr, nullptr);
  return doc;
}

}  // namespace zb
