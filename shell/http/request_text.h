// The request text the clients send to the management server, one request per connection.
//
// Pure function; thread-safe.
#pragma once

#include <string>

namespace zb::client {

enum class Method { kGet, kPost };

// Writes, in this order: "<GET|POST> <path> HTTP/1.1", "Accept:*/*", the client's User-Agent line,
// "Host: <host>", for POST "Content-Type: application/x-www-form-urlencoded" and
// "Content-Length: <n>", "Connection: Keep-Alive" or "Connection: close", an empty line, and for a
// POST the body (no line end after it). A GET never carries a body, even when one is given.
// The path is written as given; callers pass an absolute path ("/login.cgi"). `body` must already
// be form-encoded (see form_encoding.h).
std::string BuildFormRequest(Method method, const std::string& path, const std::string& host,
                             const std::string& body, bool keepAlive = false);

}  // namespace zb::client
