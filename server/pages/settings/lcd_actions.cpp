#include "server/pages/settings/lcd_actions.h"

#include <unistd.h>

#include <cstring>

#include "server/core/http/http_request.h"
#include "server/core/runtime/text_element.h"
#include "server/core/runtime/text_utils.h"
#include "server/core/web/page_document.h"
#include "server/pages/settings/lcd_frames.h"
#include "server/pages/settings/lcd_module.h"

namespace {

constexpr char kUploadName[] = "nvllcdfw.bin";

// Checks, prints and places one line of the screen; false when it holds a refused character.
bool PlaceLine(const std::string& text, const char* label, uint8_t* into) {
  const std::string line = text.substr(0, kLcdLineBytes);
  PrintConsoleLine("%s %s\n", label, EscapeControlCharacters(line).c_str());
  for (unsigned char c : line) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  std::string padded = line;
  padded.resize(kLcdLineBytes, ' ');
  std::string codes;
  char item[24];
  for (size_t i = 0; i < kLcdLineBytes; ++i) {
    std::snprintf(item, sizeof item, "%zu:[%d]", i, static_cast<unsigned char>(padded[i]));
    codes += item;
  }
  PrintConsoleLine("%s\n", codes.c_str());
  std::memcpy(into, padded.data(), kLcdLineBytes);
  return true;
}

int ControllerOf(const HttpRequest* request) { return request != nullptr ? request->controllerIndex : 0; }

}  // namespace

void AppendLcdVersion(PageDocument* doc, tinyxml2::XMLElement* setting, int controller) {
  std::string version;
  if (GetLcdFirmwareVersion(&version, controller) != 0) return;
  tinyxml2::XMLElement* lcd = doc->NewElement("lcdFW");
  tinyxml2::XMLElement* text = TextElement(doc, "version", version.c_str());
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
  const std::string path = kUploadName + std::to_string(controller);
  const int result = FlashLcdFirmware(path, controller);
  ::unlink(path.c_str());
  // A success is shown as information (type 2), a failure as an error (type 1).
  doc->AddMessage(result == 0 ? 2 : 1,
                  result == 0 ? "Firmware has been updated. It will take effect after reboot." : "Failed to update LCD Firmware.",
                  nullptr, nullptr);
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
  int type = 1;
  if (BuildWelcomeScreen(has1 ? &line1 : nullptr, has2 ? &line2 : nullptr, screen)) {
    const bool written = UpdateWelcomeMessage(screen, sizeof screen, controller) == 0;
    message = written ? "Screen message has been updated successfully." : "Failed to update screen message";
    if (written) type = 2;  // information
  }
  doc->AddMessage(type, message, nullptr, nullptr);
  return doc;
}
