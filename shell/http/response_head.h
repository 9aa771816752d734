// The header of the server's answer: status line and the header lines that decide how the body is
// read. Pure function; thread-safe.
#pragma once

#include <cstddef>
#include <string>

namespace zb::client {

struct ResponseHead {
  int status = 0;
  bool hasLength = false;
  size_t length = 0;   // Content-Length, when hasLength
  bool chunked = false;  // a Transfer-Encoding other than "identity"
};

// Parses the header block without its empty line: "HTTP/1.x NNN [reason]", then "Name: value"
// lines (CR LF or LF). False when the status line is not HTTP/1.x with a three-digit status, a line
// has no colon, or Content-Length is not a decimal number (or appears twice with two values).
bool ParseResponseHead(const std::string& head, ResponseHead* out);

}  // namespace zb::client
