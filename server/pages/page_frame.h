// The page frame that every management page shares: the stylesheet rule, the controller list
// ("adapters"), the flash-support block ("support"), the driver list ("Drivers") with the
// capability flags after it, and the rights masks of the user record.
//
// Every function here runs on a web connection thread inside the web GUI's dispatch lock (the cgi
// front holds it for the whole request), so the pages see one request at a time. The blocks are
// created inside the document of `parent` and linked as its last children; the document owns them.
// None of them fails: what cannot be read is left out as each function says.
#pragma once

#include <tinyxml2.h>

#include <cstdint>
#include <string>

class HttpRequest;
class PageDocument;

// Rights masks of the user record's rights word; any set bit of a mask admits the action.
inline constexpr uint32_t ArrayRights = 0x0000007F;
inline constexpr uint32_t SpareRights = 0x00030000;
inline constexpr uint32_t UserManagementRight = 0x00100000;
inline constexpr uint32_t MailRight = 0x00200000;
inline constexpr uint32_t ClearEventRight = 0x00800000;
inline constexpr uint32_t DeviceRights = 0x0F000000;
inline constexpr uint32_t TaskRight = 0x10000000;

// Attaches `name` as the page's stylesheet, with "old_" in front when the storage model's interface
// generation is below 2. Takes the model (RaidSystem::GetInstance), so pages that must work without
// a driver use PageDocument::AddStylesheet instead.
void AttachStylesheet(PageDocument* doc, const std::string& name);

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

// The text of a controller in the controller list: the product name when it has no blank, else
// "Enclosure(<index + 1>): ZB<second word>".
std::string AdapterText(int index, const char* productName);

// The text of the n-th listed driver record (n from 1) in the driver list, by its model name.
std::string DriverText(int n, const char* modelName);

// "v%x.%x.%x.%x" of a 32-bit version word, most significant byte first.
std::string VersionText(uint32_t word);
