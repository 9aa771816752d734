// Form bodies of the clients' requests (application/x-www-form-urlencoded).
//
// Every value is percent-encoded, so a password or command that holds '&', '=', '%', '+', blanks
// or any other byte cannot add or change a field of the form. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zb::client {

// The text with every byte other than A-Z a-z 0-9 '-' '.' '_' '~' written as "%XX" (upper-case
// hexadecimal); a blank becomes "%20".
std::string PercentEncode(std::string_view text);

// "name1=value1&name2=value2..." in the given order, each name and value percent-encoded.
std::string FormBody(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace zb::client
