// The DV-mode fields of the create form: `dvmode` (decimal, absent counts as 0; 1 asks for DV mode)
// and `margin` (decimal, required when dvmode is not 0). Threads: any; reads only the request.
#pragma once

#include <string>

namespace zb {

class HttpRequest;

// Fills *dvMode (0 without the field) and, when it is not 0, *margin (left untouched otherwise) and
// returns true. False, with the refusal naming the field and its range in error, when dvmode is not
// 0 or 1, or DV mode is asked for and margin is not wholly a number from 5 to 25 (or missing); the
// grid of member counts is checked by LookupDvMarginOnGrid.
bool ReadDvModeFields(HttpRequest* request, int* dvMode, int* margin, std::string& error);

}  // namespace zb
