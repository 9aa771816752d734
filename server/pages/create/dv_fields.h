// The DV-mode fields of the create form: `dvmode` (decimal, absent counts as 0; 1 asks for DV mode)
// and `margin` (decimal, required when dvmode is not 0). Threads: any; reads only the request.
#pragma once

#include <string>

namespace zb {

class HttpRequest;

// Fills *dvMode and, when it is not 0, *margin (left untouched otherwise) and returns true; false
// with "Parameter error." in error when dvmode is set and margin is missing. The margin is not
// range-checked here: GetDvMarginParams refuses what lies outside its tables.
bool ReadDvModeFields(HttpRequest* request, int* dvMode, int* margin, std::string& error);

}  // namespace zb
