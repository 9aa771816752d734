/*
 * Builds HTTP/1.0 answers and sends them through a CommClient. The senders first obtain the
 * complete body, from a path, an open descriptor or memory, because BuildHeader needs its final
 * size for Content-Length; SendAnswer then hands header and body over together. Result codes steer
 * what may follow: -1 means nothing was sent, so another answer can still go out, while -2 means
 * the send did not complete. ServeFile relies on that difference for its 404 fallback, and holds
 * the process-wide FileSendLock while it works.
 */
#include "server/core/http/http_response.h"

#include "platform/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <exception>
#include <map>

namespace zb {

namespace {

const char kServerBanner[] = "Norvale Keepwell WebServer/0.1b";

// Extension -> content type, in table order; where an extension stands twice the first row holds.
const struct {
  const char* extension;
  const char* type;
} kContentTypes[] = {
    {"xsl", "application/xml"}, {"xml", "application/xml"},
    {"log", "application/octet-stream"}, {"bin", "application/octet-stream"},
    {"dll", "application/octet-stream"}, {"exe", "application/octet-stream"},
    {"doc", "application/msword"}, {"pdf", "application/pdf"}, {"p7c", "application/pkcs7-mime"},
    {"ai", "application/postscript"}, {"eps", "application/postscript"}, {"ps", "application/postscript"},
    {"rtf", "application/rtf"}, {"fdf", "application/vnd.fdf"}, {"arj", "application/x-arj"},
    {"gz", "application/x-gzip"}, {"class", "application/x-java-class"}, {"js", "application/x-javascript"},
    {"lzh", "application/x-lzh"}, {"lnk", "application/x-ms-shortcut"}, {"tar", "application/x-tar"},
    {"hlp", "application/x-winhelp"}, {"cer", "application/x-x509-ca-cert"}, {"zip", "application/zip"},
    {"cab", "application/x-compressed"}, {"arj", "application/x-compressed"},
    {"aif", "audio/aiff"}, {"aifc", "audio/aiff"}, {"aiff", "audio/aiff"},
    {"au", "audio/basic"}, {"snd", "audio/basic"}, {"mid", "audio/midi"}, {"rmi", "audio/midi"},
    {"mp3", "audio/mpeg"}, {"vox", "audio/voxware"}, {"wav", "audio/wav"},
    {"ra", "audio/x-pn-realaudio"}, {"ram", "audio/x-pn-realaudio"},
    {"bmp", "image/bmp"}, {"gif", "image/gif"}, {"png", "image/png"},
    {"jpeg", "image/jpeg"}, {"jpg", "image/jpeg"}, {"tif", "image/tiff"}, {"tiff", "image/tiff"},
    {"xbm", "image/xbm"}, {"wrl", "model/vrml"}, {"htm", "text/html"}, {"html", "text/html"},
    {"c", "text/plain"}, {"cpp", "text/plain"}, {"def", "text/plain"}, {"h", "text/plain"}, {"txt", "text/plain"},
    {"rtx", "text/richtext"}, {"rtf", "text/richtext"}, {"java", "text/x-java-source"}, {"css", "text/css"},
    {"mpeg", "video/mpeg"}, {"mpg", "video/mpeg"}, {"mpe", "video/mpeg"}, {"avi", "video/msvideo"},
    {"mov", "video/quicktime"}, {"qt", "video/quicktime"}, {"shtml", "wwwserver/html-ssi"},
    {"asa", "wwwserver/isapi"}, {"asp", "wwwserver/isapi"}, {"cfm", "wwwserver/isapi"}, {"dbm", "wwwserver/isapi"},
    {"isa", "wwwserver/isapi"}, {"plx", "wwwserver/isapi"}, {"url", "wwwserver/isapi"}, {"cgi", "wwwserver/isapi"},
    {"php", "wwwserver/isapi"}, {"wcgi", "wwwserver/isapi"},
};
// Adding or removing a row means changing this count too, or the build stops here.
static_assert(sizeof kContentTypes / sizeof kContentTypes[0] == 75, "the content-type table has 75 rows");

const std::map<std::string, std::string>& ContentTypeMap() {
  // Built once, before first use; never destroyed (connection threads may outlive main).
  static const auto* map = [] {
    auto* m = new std::map<std::string, std::string>();
    // emplace leaves an existing key alone, so "arj" stays application/x-arj although a later row
    // says application/x-compressed, and "rtf" stays application/rtf.
    for (const auto& row : kContentTypes) m->emplace(row.extension, row.type);  // first row wins
    return m;
  }();
  return *map;
}

// Touch the table at start-up so that no connection pays for building it.
[[maybe_unused]] const bool kContentTypesReady = (ContentTypeMap(), true);

// Returns the complete header block, or an empty string when it does not fit; SendAnswer turns the
// empty string into -2, so a cut header never reaches the peer.
std::string BuildHeader(const std::string& status, size_t length, bool keepAlive, const std::string& type,
                        bool page = false) {
  std::string date;
  FormatHttpDate(&date);
  char header[2048];
  // The optional page lines each bring their own CR LF, so the last CR LF of the format is the
  // empty line that ends the header whether or not they are present.
  int n = std::snprintf(header, sizeof header,
                        "HTTP/1.0 %s\r\nDate: %s\r\nServer: %s\r\nAccept-Ranges: bytes\r\nContent-Length: %d\r\n"
                        "Connection: %s\r\nContent-Type: %s\r\n"
                        "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n%s\r\n",
                        status.c_str(), date.c_str(), kServerBanner, static_cast<int>(length),
                        keepAlive ? "Keep-Alive" : "close", type.c_str(),
                        page ? "Cache-Control: no-store\r\nReferrer-Policy: same-origin\r\n" : "");
  // snprintf returns the length the full text needs, without the terminator. A result of 2048 or
  // more therefore means the text was truncated, and 2047 is the longest header that passes.
  if (n < 0 || static_cast<size_t>(n) >= sizeof header) return std::string();
  return std::string(header, static_cast<size_t>(n));
}

}  // namespace

SectionLock& FileSendLock() {
  // A function-local static is initialised once even when several threads make the first call
  // together, so they all get the same lock.
  static SectionLock* lock = new SectionLock();  // never destroyed
  return *lock;
}

void FormatHttpDate(std::string* out) {
  // Own name tables rather than strftime, whose day and month names follow the process locale.
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (out == nullptr) return;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[128];
  // tm_year counts from 1900, so 126 prints as 2026. The remainders keep the table indexes within
  // 7 days and 12 months.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  *out = text;
}

std::string GetContentType(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return std::string();
  const auto& map = ContentTypeMap();
  // The key is what follows the last dot: "a.tar.gz" looks up "gz", and "name." looks up an empty
  // key, which has no row.
  auto it = map.find(path.substr(dot + 1));
  return it == map.end() ? std::string() : it->second;
}

int ReadWholeFile(const std::string& path, std::vector<unsigned char>* out) {
  if (out == nullptr) return 0;
  out->clear();
  // O_NONBLOCK: a FIFO or device put in place of a file must not block the answer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat st {};
  // Tested on the open descriptor, not the path, so the answer concerns the very file that is read
  // below. The size limit keeps the result within int.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > INT_MAX) {
    ::close(fd);
    return 0;
  }
  size_t capacity = 15360;
  size_t held = 0;
  for (;;) {
    // Grows the buffer to the current capacity while keeping the bytes already read. A file of
    // 20000 bytes fills 15360, continues in a buffer of 30720, and is trimmed to 20000 at the end.
    out->resize(capacity);
    ssize_t n = ::read(fd, out->data() + held, capacity - held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out->clear();
      ::close(fd);
      return 0;
    }
    held += static_cast<size_t>(n);
    // The file may grow after fstat, so the limit is checked again on the bytes actually read.
    if (held > static_cast<size_t>(INT_MAX)) {
      out->clear();
      ::close(fd);
      return 0;
    }
    if (n == 0) break;
    // A full buffer must grow before the next read: a read of zero bytes returns 0 and would be
    // taken for the end of the file.
    if (held == capacity) capacity *= 2;
  }
  ::close(fd);
  out->resize(held);
  return static_cast<int>(held);
}

namespace {

// Sends the header and the body in one gathered write from where they are (no copy of the body).
// 0 when it went out whole.
int SendAnswer(CommClient* client, const std::string& header, const char* body, size_t length) {
  // Subtracting from INT_MAX avoids overflow in the sum, which must fit the int total below.
  if (header.empty() || length > static_cast<size_t>(INT_MAX) - header.size()) return -2;
  const int total = static_cast<int>(header.size() + length);
  return client->SendGathered(header.data(), static_cast<int>(header.size()), body, static_cast<int>(length), -1) ==
                 total
             ? 0
             : -2;
}

}  // namespace

int HttpSendFile(CommClient* client, const std::string& path, const std::string& status, bool keepAlive,
                 bool page) {
  if (client == nullptr) return -2;
  std::vector<unsigned char> file;
  int size = ReadWholeFile(path, &file);
  // 0 stands for missing, unreadable and empty alike; nothing has been sent yet, so the caller may
  // still answer otherwise.
  if (size == 0) return -1;
  return SendAnswer(client, BuildHeader(status, static_cast<size_t>(size), keepAlive, GetContentType(path), page),
                    reinterpret_cast<const char*>(file.data()), file.size());
}

int HttpSendOpenFile(CommClient* client, int fd, const std::string& name, bool keepAlive) {
  if (client == nullptr) return -2;
  struct stat st {};
  // The size seen here fixes the buffer, so bytes appended to the file later are not sent.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > INT_MAX / 2) return -1;
  std::string body(static_cast<size_t>(st.st_size), '\0');
  size_t held = 0;
  while (held < body.size()) {
    // Reads from the descriptor's current offset and moves it, so the caller should pass it
    // positioned at the start.
    const ssize_t n = ::read(fd, body.data() + held, body.size() - held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;  // shorter than it was a moment ago: what is there is sent
    held += static_cast<size_t>(n);
  }
  if (held == 0) return -1;
  // Trimmed before the header is built, so that Content-Length matches the bytes sent even if the
  // file shrank.
  body.resize(held);
  return SendAnswer(client, BuildHeader("200 OK", body.size(), keepAlive, GetContentType(name)), body.data(),
                    body.size());
}

int HttpSendBody(CommClient* client, const std::string& status, const std::string& contentType,
                 const std::string& body, bool keepAlive, bool page) {
  // Checked before BuildHeader, which casts the length to int.
  if (client == nullptr || body.size() > static_cast<size_t>(INT_MAX)) return -2;
  return SendAnswer(client, BuildHeader(status, body.size(), keepAlive, contentType, page), body.data(), body.size());
}

int HttpSendText(CommClient* client, const std::string& status, const std::string& text) {
  if (client == nullptr) return -2;
  return SendAnswer(client, BuildHeader(status, text.size(), false, "text/plain"), text.data(), text.size());
}

std::string ErrorPagePath(const char* name) {
  return zb::platform::JoinPath(zb::platform::ProgramDir(), std::string("webguiroot/HTML/") + name);
}

bool ServeFile(CommClient* client, const std::string& path, bool keepAlive, bool page) {
  // Held through both the read and the send, including the 404 page, so a slow peer delays the
  // other callers of ServeFile.
  SectionLockGuard guard(&FileSendLock());
  try {
    int result = HttpSendFile(client, path, "200 OK", keepAlive, page);
    if (result == 0) return keepAlive;
    // Only -1 gets the error page; after -2 part of the first answer may already be out, and a
    // second header would land inside its body. If the error page cannot be read either, nothing
    // is sent and the connection just closes.
    if (result == -1) HttpSendFile(client, ErrorPagePath("fnf.html"), "404 Resource not found", false);
    return false;
  } catch (const std::exception&) {
    return keepAlive;
  }
}

}  // namespace zb
