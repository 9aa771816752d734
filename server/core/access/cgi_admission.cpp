#include "server/core/access/cgi_admission.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstring>

#include "server/core/access/user_record.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/driver_table.h"

namespace {

constexpr size_t kMaxSwitchName = 31;

bool IsLoopbackV4(const std::string& text) {
  in_addr addr;
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return false;
  return (ntohl(addr.s_addr) >> 24) == 127;
}

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

uint32_t LocalTrayRights() { return DeviceRights | ArrayRights; }

bool IsLoopbackPeer(const std::string& address) {
  if (address == "::1") return true;
  if (address.size() > 7 && strncasecmp(address.c_str(), "::ffff:", 7) == 0) return IsLoopbackV4(address.substr(7));
  return IsLoopbackV4(address);
}

bool IsLoopbackHost(const std::string& host) {
  std::string name = host;
  if (!name.empty() && name[0] == '[') {
    size_t close = name.find(']');
    if (close == std::string::npos) return false;
    std::string rest = name.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || !AllDigits(rest.substr(1)))) return false;
    return name.substr(1, close - 1) == "::1";
  }
  size_t colon = name.find(':');
  if (colon != std::string::npos) {
    if (!AllDigits(name.substr(colon + 1))) return false;
    name.resize(colon);
  }
  if (strcasecmp(name.c_str(), "localhost") == 0) return true;
  return IsLoopbackV4(name);
}

bool AdmitLocalTray(const std::string& peerAddress, const std::string& host) {
  return IsLoopbackPeer(peerAddress) && IsLoopbackHost(host);
}

bool SentByWebPage(const HttpRequest& request) {
  const std::string& head = request.rawText;
  const size_t headEnd = head.find("\r\n\r\n");
  const size_t limit = headEnd == std::string::npos ? head.size() : headEnd;
  size_t lineStart = head.find("\r\n");  // the request line is no header
  while (lineStart != std::string::npos && lineStart < limit) {
    lineStart += 2;
    size_t lineEnd = head.find("\r\n", lineStart);
    if (lineEnd == std::string::npos || lineEnd > limit) lineEnd = limit;
    const std::string line = head.substr(lineStart, lineEnd - lineStart);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      const std::string name = line.substr(0, colon);
      size_t valueStart = line.find_first_not_of(" \t", colon + 1);
      std::string value = valueStart == std::string::npos ? "" : line.substr(valueStart);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      if (strcasecmp(name.c_str(), "Origin") == 0 || strcasecmp(name.c_str(), "Referer") == 0) return true;
      if (strcasecmp(name.c_str(), "Sec-Fetch-Site") == 0 && strcasecmp(value.c_str(), "none") != 0) return true;
    }
    lineStart = lineEnd == limit ? std::string::npos : lineEnd;
  }
  return false;
}

bool SwitchTargetKnown(const std::string& name, int port) {
  if (name.empty() || name.size() > kMaxSwitchName) return false;
  for (const DriverRecord& record : DriverTable) {
    if (record.flags == 0 || record.scsiPort != port) continue;
    if (name == std::string(record.driverName, strnlen(record.driverName, sizeof record.driverName))) return true;
  }
  return false;
}

uint32_t UploadRightsMask(const HttpRequest& request) {
  std::string funname;
  if (request.GetParam("funname", &funname) && funname == "rebackup") return ArrayRights;
  return DeviceRights;
}

bool ParsePortNumber(const std::string& text, int* port) {
  if (!AllDigits(text) || text.size() > 9) return false;
  *port = std::stoi(text);
  return true;
}
