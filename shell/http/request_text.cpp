/*
 * Appends the request line by line to one string, with the method alone deciding whether the body
 * and the two headers that describe it are written.
 */
#include "shell/http/request_text.h"

namespace zb::client {

std::string BuildFormRequest(Method method, const std::string& path, const std::string& host,
                             const std::string& body, bool keepAlive) {
  const bool post = method == Method::kPost;
  std::string text = post ? "POST " : "GET ";
  text += path;
  text += " HTTP/1.1\r\n";
  text += "Accept:*/*\r\n";
  text += "User-Agent: Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)\r\n";
  text += "Host: " + host + "\r\n";
  if (post) {
    text += "Content-Type: application/x-www-form-urlencoded\r\n";
    // Counted in bytes of the encoded body, exactly what is appended after the empty line.
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  text += keepAlive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n";
  text += "\r\n";
  if (post) text += body;
  return text;
}

}  // namespace zb::client
