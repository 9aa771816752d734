// Test helpers of the array pages: a web GUI handler whose page files go to the test's folder,
// requests and sessions made in code, and lookups over the page documents the builders return.
#pragma once

#include <tinyxml2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/core/access/session_manager.h"
#include "server/core/http/http_request.h"
#include "server/core/web/page_document.h"
#include "server/core/web/web_gui_handler.h"

namespace arrays_test {

// One handler for the whole test program (its constructor sets up sessions and folders).
WebGuiHandler* Handler();

// A request with these parameters (controller 0), posted as the page's forms post it.
std::unique_ptr<HttpRequest> Request(const std::map<std::string, std::string>& params,
                                     int method = HttpRequest::kMethodPost);

// A session whose user holds `rights`.
SessionInfo Session(uint32_t rights);

// The messages of a page as "type: text" lines, in order.
std::vector<std::string> Messages(const PageDocument* doc);

// The element at a path of child names below the root ("nvl_raid/logicals"); null when missing.
const tinyxml2::XMLElement* At(const PageDocument* doc, const std::string& path);

// The "array" element of the array page whose name is `name`, null when none.
const tinyxml2::XMLElement* ArrayNamed(const PageDocument* doc, const std::string& name);

// The "id" attributes of the disks of a "disks" collection.
std::vector<std::string> DiskIds(const tinyxml2::XMLElement* disks);

}  // namespace arrays_test
