// Test helpers of the array pages: a web GUI handler whose page files go to the test's folder,
// requests and sessions made in code, and lookups over the page documents the builders return.
#pragma once

#include <tinyxml2.h>

#include <cstdint>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/core/access/session_manager.h"
#include "server/core/access/user_record.h"
#include "server/core/http/http_request.h"
#include "server/core/web/page_document.h"
#include "server/core/web/web_gui_handler.h"

namespace zb {

namespace arrays_test {

// One handler for the whole test program (its constructor sets up sessions and folders).
WebGuiHandler* Handler();
// Empties the handler's recent-event and notification rings (what earlier tests left).
void EmptyRings();

// A request with these parameters (controller 0), posted as the page's forms post it.
std::unique_ptr<HttpRequest> Request(const std::map<std::string, std::string>& params,
                                     int method = HttpRequest::kMethodPost);

// A session whose user holds `rights`.
SessionInfo Session(uint32_t rights);

// arrman.cgi with these parameters, posted by a user holding `rights`.
std::unique_ptr<PageDocument> Arrman(const std::map<std::string, std::string>& params, uint32_t rights = ArrayRights);

// The messages of a page as "type: text" lines, in order.
std::vector<std::string> Messages(const PageDocument* doc);

// The element at a path of child names below the root ("nvl_raid/logicals"); null when missing.
const tinyxml2::XMLElement* At(const PageDocument* doc, const std::string& path);

// The "array" element of the array page whose name is `name`, null when none.
const tinyxml2::XMLElement* ArrayNamed(const PageDocument* doc, const std::string& name);

// The "id" attributes of the disks of a "disks" collection.
std::vector<std::string> DiskIds(const tinyxml2::XMLElement* disks);

// What `nvlsim show` prints of the simulated machine now.
std::string Show();

// The line of `nvlsim show` that holds `needle`, "<none>" when none does.
std::string ShowLine(const std::string& needle);

// The simulator's id of the disk with this serial number (a failed lookup fails the test, 0).
uint32_t DiskId(const char* serial);

// `id` in lower-case hexadecimal, as the pages spell device ids ("disk_<hex>").
std::string Hex(uint32_t id);

}  // namespace arrays_test

}  // namespace zb
