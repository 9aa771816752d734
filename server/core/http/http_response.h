// The response side of the web server: every answer is a file on disk sent with an HTTP/1.0 header.
#pragma once

#include <string>
#include <vector>

#include "server/core/http/comm_client.h"
#include "server/core/runtime/section_lock.h"

namespace zb {

// The process-wide lock that makes file answers one at a time (never destroyed). Lock order: the
// web front's response lock, then its dispatch lock, then this one.
SectionLock& FileSendLock();

// Sends the file at `path` as "200 OK" under FileSendLock (a `page` with the page headers of
// HttpSendFile). A file that is missing, unreadable or
// empty is answered "404 Resource not found" with ErrorPagePath("fnf.html") and "Connection: close". Returns `keepAlive` after a complete answer, false after a 404 or a short
// or failed send (the caller then closes the connection). Any thread; blocks at most for the
// connection's send limit while the peer does not read.
bool ServeFile(CommClient* client, const std::string& path, bool keepAlive, bool page = false);

// The error page `name` ("fnf.html", "mna.html") of the web root: "<program folder>/webguiroot/HTML/<name>".
std::string ErrorPagePath(const char* name);

// Sends the response header (status, Date, the server banner, "Accept-Ranges: bytes",
// Content-Length, Connection "Keep-Alive" or "close", Content-Type by extension, "X-Frame-Options:
// DENY" and "Content-Security-Policy: frame-ancestors 'none'" (no other site shows an answer in a
// frame); for a `page` also "Cache-Control: no-store" and "Referrer-Policy: same-origin": pages and
// downloads carry session ids in their addresses and links, so none is kept by a cache or names its
// address to another site, while the pages' own posts carry their origin) and the file in one send (one write: no peer waits for a second packet). 0 when it went out
// whole, -1 when the file cannot be read or is empty (nothing sent), -2 when the send was short or
// failed.
int HttpSendFile(CommClient* client, const std::string& path, const std::string& status, bool keepAlive,
                 bool page = false);

// Sends `body` as the whole answer: the response header (as HttpSendFile writes it, with
// `contentType`) and the body in one send. 0 when it went out whole, -2 when the send was short or
// failed. Used for answers made in memory (pages).
int HttpSendBody(CommClient* client, const std::string& status, const std::string& contentType,
                 const std::string& body, bool keepAlive, bool page = false);

// Sends a short plain-text answer with "Connection: close": the header and `text` in one send. 0
// when it went out whole, -2 otherwise. Used to refuse requests over the limits.
int HttpSendText(CommClient* client, const std::string& status, const std::string& text);

// Sends the open file `fd` (the caller keeps and closes it) as "200 OK" with the content type of
// `name`, in one send like HttpSendFile and without FileSendLock (for files never changed in place).
// 0 when it went out whole, -1 when fd is not a non-empty regular file or cannot be read (nothing
// sent), -2 when the send was short or failed.
int HttpSendOpenFile(CommClient* client, int fd, const std::string& name, bool keepAlive);

// Reads a whole regular file into *out (replaced). Returns its size; 0 when it is missing, not a
// regular file, unreadable, empty or larger than 2 GiB.
int ReadWholeFile(const std::string& path, std::vector<unsigned char>* out);

// The current time in GMT as "Tue, 15 Dec 2026 02:21:29 GMT" (English names, independent of the
// locale).
void FormatHttpDate(std::string* out);

// The content type for the exact, case-sensitive extension after the last '.' of `path`; empty when
// there is no '.' or the extension is not in the table.
std::string GetContentType(const std::string& path);

}  // namespace zb
