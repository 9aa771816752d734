// The checks by which the cgi front admits a request: the local tray rule, the driver switch name,
// and whether a request may commit its upload. Pure functions over their arguments (and DriverTable
// for the switch); any thread.
#pragma once

#include <cstdint>
#include <string>

#include "server/core/runtime/request_vocabulary.h"

namespace zb {

class HttpRequest;

// The rights of a session-less "tray.cgi" request from the local machine: the device and array
// masks, which are all that the tray's routes can reach.
uint32_t LocalTrayRights();

// True for a peer address of this machine's loopback: dotted IPv4 127.0.0.0/8, "::1" and
// "::ffff:127.x.x.x".
bool IsLoopbackPeer(const std::string& address);

// True when a Host header names the loopback: "localhost", a dotted IPv4 address in 127.0.0.0/8 or
// "[::1]", each with an optional ":<port>". Names are compared without regard to case; anything else
// (empty, another name, a malformed address) is false.
bool IsLoopbackHost(const std::string& host);

// True when a "tray.cgi" request goes without a session: the peer and the Host header are both the
// loopback.
bool AdmitLocalTray(const std::string& peerAddress, const std::string& host);

// True when the request's head shows that a web page sent it: it carries an "Origin" or a "Referer"
// header, or a "Sec-Fetch-Site" other than "none" (header names matched without regard to case).
// The tray program sends none of them; a form of another site posting to the loopback address
// always carries some, so such a request is not admitted as the local tray.
bool SentByWebPage(const HttpRequest& request);

// True when the request's head shows that a page of another site sent it: a "Sec-Fetch-Site" of
// "cross-site" or "same-site" (another port of the same host is another site to us) or, when the
// request has no "Sec-Fetch-Site", an "Origin" that names another scheme, host or port than the
// request's Host header (only "http://" and "https://" origins can match). "Origin: null" alone
// tells nothing (browsers send it for the forms of our own pages, which send no referrer). A
// request without these headers (our own programs) is not from another site. The login and every
// POST of the cgi front are refused then.
bool SentFromOtherSite(const HttpRequest& request);

// The tray token of this server (platform/tray_token.h): set once at start, before the web server
// runs; empty while there is none (then no session-less request may unplug anything).
void SetLocalTrayToken(const std::string& token);
// True when `token` equals the server's tray token (compared in constant time); false while the
// server has none or for an empty `token`. Any thread.
bool LocalTrayTokenMatches(const std::string& token);
// True for the tray's requests that remove storage: func "UnplugDisk" and "UnplugArray".
bool IsTrayRemoval(const HttpRequest& request);
// True when the request carries the server's tray token in its parameter "token".
bool CarriesTrayToken(const HttpRequest& request);

// A request that is not posted only reads, whatever fields it carries: the cgi front hands its
// page builders such a request with only the fields that choose what to show — the session
// ("userid"), the array or device shown ("devid", "ControlId"), the event list's page and time
// ("NextPageNum", "time"), the quick form ("quick") and a "func" that only shows a page (GetEvent,
// the Show... views, ChkRfresh, getproc). Every other field is taken out before any page sees it,
// so no builder can act on a field of its own from a link, an image or a prefetch. Returns true
// when a field was taken out (the front then says that nothing was changed). A posted request is
// left as it is.
bool KeepOnlyReadingFields(HttpRequest* request);
// True when `func` only shows a page.
bool IsReadingFunc(const std::string& func);

// True when `name` (at most 31 characters) is the driver name of a DriverTable record in use whose
// SCSI port is `port`; a request may switch to that driver instance only then.
bool SwitchTargetKnown(const std::string& name, int port);

// The rights mask that committing the request's pending upload needs: ArrayRights for a recovery
// list backup ("funname" "rebackup"), DeviceRights for firmware and display images.
uint32_t UploadRightsMask(const HttpRequest& request);

// Reads `text` as a port number: only the digits '0' to '9', at most 9 of them. False otherwise.
bool ParsePortNumber(const std::string& text, int* port);

}  // namespace zb
