/*
 * Reads the status line by fixed positions, then walks the header lines and keeps just what
 * decides how the body is read. The result is reset first but filled along the way, so after a
 * false return it may hold a status and must not be used.
 */
#include "shell/http/response_head.h"

#include <strings.h>

namespace zb::client {

bool ParseResponseHead(const std::string& head, ResponseHead* out) {
  *out = ResponseHead();
  size_t eol = head.find('\n');
  std::string first = head.substr(0, eol);
  if (!first.empty() && first.back() == '\r') first.pop_back();
  // "HTTP/1.0 200" is exactly 12 characters, so the fixed indexes up to 11 exist once this passes.
  if (first.size() < 12 || first.compare(0, 7, "HTTP/1.") != 0 || first[8] != ' ') return false;
  int status = 0;
  for (int i = 9; i < 12; ++i) {
    if (first[i] < '0' || first[i] > '9') return false;
    status = status * 10 + (first[i] - '0');
  }
  // Refuses a fourth digit: "2000" would otherwise pass as 200.
  if (first.size() > 12 && first[12] != ' ') return false;
  out->status = status;
  size_t at = eol == std::string::npos ? head.size() : eol + 1;
  while (at < head.size()) {
    size_t end = head.find('\n', at);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    std::string name = line.substr(0, colon);
    size_t v = line.find_first_not_of(" \t", colon + 1);
    std::string value = v == std::string::npos ? "" : line.substr(v);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (strcasecmp(name.c_str(), "Content-Length") == 0) {
      // At most 18 digits, which fit 64 bits, so stoull cannot throw out of range.
      if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos) return false;
      size_t n = std::stoull(value);
      if (out->hasLength && n != out->length) return false;
      out->hasLength = true;
      out->length = n;
    } else if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0 && strcasecmp(value.c_str(), "identity") != 0) {
      out->chunked = true;
    }
  }
  return true;
}

}  // namespace zb::client
