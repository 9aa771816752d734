// The page frame that every management page shares: the stylesheet rule, the controller list
// ("adapters"), the flash-support block ("support"), and the driver list ("Drivers") with the
// capability flags after it. The rights masks of the user record come with it (user_record.h).
//
// Every function here runs on a web connection thread inside the web GUI's dispatch lock (the cgi
// front holds it for the whole request), so the pages see one request at a time. The blocks are
// created inside the document of `parent` and linked as its last children; the document owns them.
// None of them fails: what cannot be read is left out as each function says.
#pragma once

#include <tinyxml2.h>

#include <cstdint>
#include <string>

#include "server/core/access/user_record.h"

namespace zb {

class HttpRequest;
class PageDocument;

// Attaches `name` as the page's stylesheet, with "old_" in front when the storage model's interface
// generation is below 2. Takes the model (RaidSystem::GetInstance), so pages that must work without
// a driver use PageDocument::AddStylesheet instead.
void AttachStylesheet(PageDocument* doc, const std::string& name);

// Sets request->controllerIndex from the driver table: the ordinal of this server's port (unchanged
// when the table has no row for it).
void SelectServedController(HttpRequest* request);

// Appends "adapters": "controllers" with one "controller" per controller whose information can be
// read (id attribute, active = 1 for the request's controller), "showlogout" while no password
// prompt is pending, and "hostaddr" with the request's Host header.
void AddAdapterList(HttpRequest* request, tinyxml2::XMLElement* parent);

// Appends "support" (with "flashsize" when the driver reports a flash size and the controller is
// not of the ZephonSpace line) when the request's controller supports array recovery.
void AddFlashSupport(HttpRequest* request, tinyxml2::XMLElement* parent);

// Appends "Drivers" with one "DriverName" per driver record in use, then the capability flags
// "supportarray", "isZephonSpace", "Driver_Version" and "IsSupportSRC" where they apply.
void AddDriverList(HttpRequest* request, tinyxml2::XMLElement* parent);

// The three blocks every management page ends with: AddAdapterList, AddFlashSupport and
// AddDriverList, in that order.
void AddPageFrameBlocks(HttpRequest* request, tinyxml2::XMLElement* parent);

// The text of a controller in the controller list: the product name when it has no blank, else
// "Enclosure(<index + 1>): ZB<second word>".
std::string AdapterText(int index, const char* productName);

// The text of the n-th listed driver record (n from 1) in the driver list, by its model name.
std::string DriverText(int n, const char* modelName);

// "v%x.%x.%x.%x" of a 32-bit version word, most significant byte first.
std::string VersionText(uint32_t word);

}  // namespace zb
