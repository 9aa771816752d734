/*
 * Decides from the peer address, the head and the parameters of a request what the cgi front may
 * let it do. One group of functions recognizes the local machine by address and Host, a second
 * reads the raw header lines for signs of a browser page, and a third looks at parameters to tell
 * reading from acting and to name the rights an upload needs. Nearly all of them only answer a
 * question; KeepOnlyReadingFields changes the request it is given. The tray token is the one value
 * kept here between calls, behind its own mutex, and has to be set before a request can match it.
 */
#include "server/core/access/cgi_admission.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstring>

#include "platform/mutex.h"
#include "server/core/access/user_record.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/driver_table.h"

namespace zb {

namespace {

constexpr size_t kMaxSwitchName = 31;

bool IsLoopbackV4(const std::string& text) {
  in_addr addr;
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return false;
  return (ntohl(addr.s_addr) >> 24) == 127;
}

// Calls `visit(name, value)` for every header line of the request's head (value without the blanks
// around it) until it answers true; true then.
template <typename Visit>
bool AnyHeader(const HttpRequest& request, Visit visit) {
  const std::string& head = request.rawText;
  const size_t headEnd = head.find("\r\n\r\n");
  // Stops at the blank line, so text in a posted body cannot pass for a header. Without a blank
  // line the whole text counts as head.
  const size_t limit = headEnd == std::string::npos ? head.size() : headEnd;
  size_t lineStart = head.find("\r\n");  // the request line is no header
  while (lineStart != std::string::npos && lineStart < limit) {
    // lineStart stands on the line break that ends the previous line; the two characters step over
    // it.
    lineStart += 2;
    size_t lineEnd = head.find("\r\n", lineStart);
    // The last header has its line break exactly at the limit, and a head cut short has none; both
    // end at the limit, which finishes the loop below.
    if (lineEnd == std::string::npos || lineEnd > limit) lineEnd = limit;
    const std::string line = head.substr(lineStart, lineEnd - lineStart);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      const std::string name = line.substr(0, colon);
      size_t valueStart = line.find_first_not_of(" \t", colon + 1);
      std::string value = valueStart == std::string::npos ? "" : line.substr(valueStart);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      if (visit(name, value)) return true;
    }
    lineStart = lineEnd == limit ? std::string::npos : lineEnd;
  }
  return false;
}

zb::Mutex trayTokenLock;
std::string trayToken GUARDED_BY(trayTokenLock);

// Empty text is not a number, so a Host such as "localhost:" with nothing after the colon is
// refused.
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
  // In "[::1]:8080" the bracket closes at index 4, the rest ":8080" must be a colon and digits,
  // and the three characters between the brackets are compared.
  if (!name.empty() && name[0] == '[') {
    size_t close = name.find(']');
    if (close == std::string::npos) return false;
    std::string rest = name.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || !AllDigits(rest.substr(1)))) return false;
    return name.substr(1, close - 1) == "::1";
  }
  // Cuts at the first colon. An IPv6 address without brackets fails here, because "::1" leaves
  // ":1" as its port, which is not all digits.
  size_t colon = name.find(':');
  if (colon != std::string::npos) {
    if (!AllDigits(name.substr(colon + 1))) return false;
    name.resize(colon);
  }
  if (strcasecmp(name.c_str(), "localhost") == 0) return true;
  return IsLoopbackV4(name);
}

// A browser on this machine also connects from the loopback, so the peer address alone is not
// enough: the Host must name the loopback as well.
bool AdmitLocalTray(const std::string& peerAddress, const std::string& host) {
  return IsLoopbackPeer(peerAddress) && IsLoopbackHost(host);
}

bool SentByWebPage(const HttpRequest& request) {
  return AnyHeader(request, [](const std::string& name, const std::string& value) {
    if (strcasecmp(name.c_str(), "Origin") == 0 || strcasecmp(name.c_str(), "Referer") == 0) return true;
    return strcasecmp(name.c_str(), "Sec-Fetch-Site") == 0 && strcasecmp(value.c_str(), "none") != 0;
  });
}

bool SentFromOtherSite(const HttpRequest& request) {
  // A browser's own word on where the request comes from decides when it gives one.
  std::string fetchSite;
  if (AnyHeader(request, [&fetchSite](const std::string& name, const std::string& value) {
        if (strcasecmp(name.c_str(), "Sec-Fetch-Site") != 0) return false;
        fetchSite = value;
        return true;
      })) {
    // Any other value, such as "same-origin" or "none", ends the matter here and Origin is not
    // looked at.
    return strcasecmp(fetchSite.c_str(), "cross-site") == 0 || strcasecmp(fetchSite.c_str(), "same-site") == 0;
  }
  return AnyHeader(request, [&request](const std::string& name, const std::string& value) {
    if (strcasecmp(name.c_str(), "Origin") != 0) return false;
    // Our pages' referrer policy lets a browser name their origin; "null" is an origin that hides
    // itself (a sandboxed frame, a page of data), never one of our forms.
    if (value == "null") return true;
    std::string rest;
    if (strncasecmp(value.c_str(), "http://", 7) == 0) {
      rest = value.substr(7);
    } else if (strncasecmp(value.c_str(), "https://", 8) == 0) {
      rest = value.substr(8);
    } else {
      return true;  // other schemes, malformed
    }
    return request.host.empty() || strcasecmp(rest.c_str(), request.host.c_str()) != 0;
  });
}

void SetLocalTrayToken(const std::string& token) {
  zb::MutexLock guard(trayTokenLock);
  trayToken = token;
}

bool LocalTrayTokenMatches(const std::string& token) {
  std::string expected;
  {
    // The lock covers only the copy; the comparison then works on a value that SetLocalTrayToken
    // cannot change under it.
    zb::MutexLock guard(trayTokenLock);
    expected = trayToken;
  }
  // The check for an empty expected token has to stay: two empty strings have equal sizes and no
  // differing byte, and would match.
  if (expected.empty() || token.size() != expected.size()) return false;
  unsigned char diff = 0;
  // Collects the differences of all bytes without leaving early, so the time taken does not show
  // where the first wrong byte is.
  for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(token[i] ^ expected[i]);
  return diff == 0;
}

bool IsTrayRemoval(const HttpRequest& request) {
  std::string func;
  if (!request.GetParam("func", &func)) return false;
  const int id = GetCgiId(func);
  return id == kFuncUnplugDisk || id == kFuncUnplugArray;
}

bool CarriesTrayToken(const HttpRequest& request) {
  std::string token;
  return request.GetParam("token", &token) && LocalTrayTokenMatches(token);
}

bool IsReadingFunc(const std::string& func) {
  // The funcs that only show a page; every other func acts (the pages' own forms post them).
  static const char* const kReadingFuncs[] = {
      "GetEvent", "ShowInitDisks", "ShowCreate", "ShowCreateACache", "ShowTransform", "ShowCache",
      "ShowAddDisk", "ChkRfresh", "getproc", "ShowEnc", "ShowEmail", "ShowSecurity", "ShowSystem",
  };
  for (const char* name : kReadingFuncs) {
    if (func == name) return true;
  }
  return false;
}

bool KeepOnlyReadingFields(HttpRequest* request) {
  if (request->method == HttpRequest::kMethodPost) return false;
  // What a link of these pages carries to choose a view; none of it names an action.
  static const char* const kViewFields[] = {"userid", "devid", "ControlId", "NextPageNum", "quick", "time"};
  bool dropped = false;
  // The loop header does not advance the iterator, since erase already returns the next element;
  // stepping again would skip one.
  for (auto it = request->params.begin(); it != request->params.end();) {
    // A func is kept by its value, not just its name: "ShowCache" stays and "UnplugDisk" is taken
    // out.
    bool keep = it->first == "func" && IsReadingFunc(it->second);
    for (const char* name : kViewFields) keep = keep || it->first == name;
    if (keep) {
      ++it;
    } else {
      it = request->params.erase(it);
      dropped = true;
    }
  }
  return dropped;
}

bool SwitchTargetKnown(const std::string& name, int port) {
  if (name.empty() || name.size() > kMaxSwitchName) return false;
  for (const DriverRecord& record : DriverTable) {
    if (record.flags == 0 || record.scsiPort != port) continue;
    // strnlen bounds the read, as a name that fills the whole field need not end in a zero byte.
    if (name == std::string(record.driverName, strnlen(record.driverName, sizeof record.driverName))) return true;
  }
  return false;
}

uint32_t UploadRightsMask(const HttpRequest& request) {
  std::string funname;
  if (request.GetParam("funname", &funname) && funname == "rebackup") return ArrayRights;
  return DeviceRights;
}

// Nine digits give at most 999999999, which fits an int. On false the caller's port keeps its old
// value.
bool ParsePortNumber(const std::string& text, int* port) {
  if (!AllDigits(text) || text.size() > 9) return false;
  // Digits only, at most nine (checked above): stoi cannot throw or half read here.
  *port = std::stoi(text);
  return true;
}

}  // namespace zb
