/*
 * Appends the blocks that management pages share to a parent element and formats the controller,
 * driver and version texts in them. Controllers are read through DeviceApi, driver rows from
 * DriverTable and the capability flags from RaidSystem. The request's controllerIndex picks both
 * the controller marked active and the one asked about flash support, so SelectServedController
 * has to run before the blocks if they are to follow the served driver. With a null parent the
 * block functions return before they read anything.
 */
#include "server/core/web/page_frame.h"

#include <cstdio>
#include <cstring>

#include "nvlio/nvlio.h"
#include "server/core/access/user_file.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/driver_table.h"
#include "server/core/runtime/server_state.h"
#include "server/core/runtime/text_element.h"
#include "server/core/web/page_document.h"
#include "server/model/array_recovery.h"
#include "server/model/device_api.h"
#include "server/model/driver_capabilities.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

// A fixed-width text field as a string, stopping at the first NUL or at the width.
std::string FieldText(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

// The word after the first blank of `text`, up to the next blank or the end; found false when the
// text has no blank.
std::string SecondWord(const std::string& text, std::string* first, bool* found) {
  size_t blank = text.find(' ');
  *found = blank != std::string::npos;
  // Without a blank `first` keeps its old value, so callers test `found` before using either word.
  // "ZephonRAID 840 X" gives "ZephonRAID" and "840"; two blanks in a row give an empty second word
  // with `found` still true.
  if (!*found) return std::string();
  if (first) *first = text.substr(0, blank);
  size_t end = text.find(' ', blank + 1);
  return text.substr(blank + 1, end == std::string::npos ? std::string::npos : end - blank - 1);
}

void AppendText(tinyxml2::XMLElement* parent, const char* name, const char* text) {
  parent->InsertEndChild(TextElement(parent->GetDocument(), name, text));
}

}  // namespace

std::string AdapterText(int index, const char* productName) {
  // At most 36 bytes are read, so the name need not end in a NUL. Index 0 with "Zephon 840" gives
  // "Enclosure(1): ZB840"; the first word is dropped whatever it is.
  std::string name = FieldText(productName, 36);
  bool found = false;
  std::string word = SecondWord(name, nullptr, &found);
  if (!found) return name;
  return "Enclosure(" + std::to_string(index + 1) + "): ZB" + word;
}

std::string DriverText(int n, const char* modelName) {
  std::string model = FieldText(modelName, DRIVER_MODEL_NAME_SIZE);
  std::string first;
  bool found = false;
  std::string second = SecondWord(model, &first, &found);
  std::string prefix = "Enclosure(" + std::to_string(n) + "): ";
  // A model of one word keeps the enclosure prefix here, whereas AdapterText returns such a name
  // bare.
  if (!found) return prefix + model;
  std::string abbreviation;
  if (first == "Zephon") {
    abbreviation = "Z";
  } else if (first == "ZephonRAID") {
    // ZephonSpace anywhere in the model suppresses the abbreviation: "ZephonRAID ZephonSpace" as
    // row 1 reads "Enclosure(1): ZephonSpace".
    abbreviation = model.find("ZephonSpace") != std::string::npos ? "" : "ZR";
  } else if (first == "ZephonThunder") {
    abbreviation = "ZT";
  } else if (first == "ZephonBay") {
    abbreviation = "ZB";
  } else if (first == "Tessaline") {
    abbreviation = "TL";
  } else if (first == "ZephonCache") {
    abbreviation = "ZC";
  }
  // An unlisted first word leaves the abbreviation empty and is itself lost: "Acme 100" as row 2
  // reads "Enclosure(2): 100".
  return prefix + abbreviation + second;
}

std::string VersionText(uint32_t word) {
  char text[32];
  // Each byte is printed in hexadecimal without padding, so 0x020A1001 gives "v2.a.10.1". The
  // longest result, "vff.ff.ff.ff", fits the buffer easily.
  std::snprintf(text, sizeof text, "v%x.%x.%x.%x", (word >> 24) & 0xff, (word >> 16) & 0xff, (word >> 8) & 0xff,
                word & 0xff);
  return text;
}

void AttachStylesheet(PageDocument* doc, const std::string& name) {
  if (doc == nullptr) return;
  // The null test comes first so that the model is not fetched for nothing. On the older interface
  // "page.xsl" becomes "old_page.xsl".
  std::string href = RaidSystem::GetInstance()->UsesInterfaceV1() ? "old_" + name : name;
  doc->AddStylesheet(href.c_str());
}

void SelectServedController(HttpRequest* request) {
  // Ordinals count from 1 and controller indexes from 0, so ordinal 1 selects index 0. The request
  // is not tested for null here, unlike in the block functions.
  if (const DriverRecord* record = ServedDriverRecord()) request->controllerIndex = record->driverOrdinal - 1;
}

void AddAdapterList(HttpRequest* request, tinyxml2::XMLElement* parent) {
  if (parent == nullptr) return;
  tinyxml2::XMLDocument* doc = parent->GetDocument();
  tinyxml2::XMLElement* adapters = doc->NewElement("adapters");
  tinyxml2::XMLElement* controllers = doc->NewElement("controllers");
  const int active = request ? request->controllerIndex : 0;
  const int count = DeviceApi::GetControllerCount(0);
  for (int i = 0; i < count; ++i) {
    NvlControllerInfoV2 info;
    std::memset(&info, 0, sizeof info);
    // A skipped controller leaves a gap instead of renumbering the rest: if the second of three
    // cannot be read, the ids are 0 and 2 and the enclosure numbers 1 and 3.
    if (DeviceApi::GetControllerInfoV2(0, i, &info) != 0) continue;
    std::string text = AdapterText(i, info.product_name);
    tinyxml2::XMLElement* controller = TextElement(doc, "controller", text.c_str());
    controller->SetAttribute("id", i);
    if (i == active) controller->SetAttribute("active", 1);
    controllers->InsertEndChild(controller);
  }
  adapters->InsertEndChild(controllers);
  if (PasswordPromptState.load() == 0) AppendText(adapters, "showlogout", "1");
  AppendText(adapters, "hostaddr", request ? request->host.c_str() : "");
  parent->InsertEndChild(adapters);
}

void AddFlashSupport(HttpRequest* request, tinyxml2::XMLElement* parent) {
  if (parent == nullptr) return;
  const int controller = request ? request->controllerIndex : 0;
  // Zero is the answer that means supported; any other value leaves the whole block out.
  if (SupportsArrayRecovery(controller) != 0) return;
  tinyxml2::XMLDocument* doc = parent->GetDocument();
  tinyxml2::XMLElement* support = doc->NewElement("support");
  // Starts at -1 so that the number is defined even if the read writes nothing.
  int32_t flashSize = -1;
  DeviceApi::FlashReadBuf(0, controller, -2, &flashSize, sizeof flashSize);
  // When this test fails the "support" element is still linked, only without a size.
  if (ReadDriverCapabilityBits().flashSizeShown && !RaidSystem::GetInstance()->IsPlainModel()) {
    support->InsertEndChild(TextElement(doc, "flashsize", static_cast<int>(flashSize)));
  }
  parent->InsertEndChild(support);
}

void AddPageFrameBlocks(HttpRequest* request, tinyxml2::XMLElement* parent) {
  AddAdapterList(request, parent);
  AddFlashSupport(request, parent);
  AddDriverList(request, parent);
}

void AddDriverList(HttpRequest*, tinyxml2::XMLElement* parent) {
  if (parent == nullptr) return;
  tinyxml2::XMLDocument* doc = parent->GetDocument();
  tinyxml2::XMLElement* drivers = doc->NewElement("Drivers");
  const int served = ServerState.scsiPort.load();
  int n = 0;
  for (const DriverRecord& record : DriverTable) {
    if (record.flags == 0) continue;
    // Counts used records only, so the displayed numbers and id2 have no gaps: with the middle one
    // of three records unused, the others get 1 and 2, and id2 0 and 1. The id attribute keeps the
    // record's own ordinal.
    ++n;
    std::string text = DriverText(n, record.modelName);
    tinyxml2::XMLElement* element = TextElement(doc, "DriverName", text.c_str());
    element->SetAttribute("id2", n - 1);
    element->SetAttribute("count", record.driverControllerCount);
    element->SetAttribute("name", FieldText(record.driverName, DRIVER_NAME_SIZE).c_str());
    element->SetAttribute("id", record.driverOrdinal);
    element->SetAttribute("did", record.scsiPort);
    if (record.scsiPort == served) element->SetAttribute("active", 1);
    drivers->InsertEndChild(element);
  }
  // Linked before the flags below, which become its siblings under the parent and not its
  // children.
  parent->InsertEndChild(drivers);

  RaidSystem* root = RaidSystem::GetInstance();
  if (root->Capabilities().raid_types[0] != 0) AppendText(parent, "supportarray", "1");
  if (root->IsPlainModel()) AppendText(parent, "isZephonSpace", "1");
  if (root->ExtendedCapabilities() != 0) {
    AppendText(parent, "Driver_Version", VersionText(root->ExtendedCapabilities()).c_str());
  }
  if (root->SsdCacheSupport()) AppendText(parent, "IsSupportSRC", "1");
}

}  // namespace zb
