// Checks of the settings forms' texts before they reach a stored record. Pure functions; any thread.
#pragma once

#include <string>

namespace zb {

// True when `text` may stand in an SMTP command or a mail header as a host, an address or a login
// name: no control character, no blank and none of < > , ; " ( ) \ (they would end or split an
// address). The empty text passes (the callers decide whether it may be empty).
bool IsAddressText(const std::string& text);

// True when `text` may stand as a display name in a mail header: no control character and none of
// < > " \.
bool IsDisplayText(const std::string& text);

// True when `text` is a non-empty support case id of letters, digits, '.', '_' and '-' only.
bool IsCaseIdText(const std::string& text);

}  // namespace zb
