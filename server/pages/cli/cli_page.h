// "cli.cgi": the door to the command interpreter and the "CLI Management" page.
//
// The handler answers two quick actions itself (func "Rescan", "BeeperMute"), prepares the
// interpreter before every other request, runs one command per "Sendcmd" request and returns the
// interpreter's text in the command reply ("cli.xml"): root nvl_keepwell_page with nvl_cli holding
// the single text element res, without stylesheet or title (the console client reads it). A browser
// that asks for HTML gets the same document with the CLI page's stylesheet and frame blocks, so the
// answer shows on the CLI page even without script.
//
// All builders run on a web connection thread under the web GUI's dispatch lock (one command at a
// time in the whole server). Each returns a new PageDocument named handler->tempDir + "cli.xml";
// the caller (the cgi front) owns it.
#pragma once

#include <cstdint>

#include "server/core/runtime/request_vocabulary.h"

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;
struct SessionInfo;

// The page cgi id of "cli.cgi".
inline constexpr int kCgiCli = CgiIdOf("cli.cgi");

// The handler of "cli.cgi" (see the header comment).
PageDocument* ManageCli(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session);

// The CLI page: title "CLI Management", stylesheet "cli.xsl", the empty nvl_cli and the frame blocks.
PageDocument* ShowCli(WebGuiHandler* handler, HttpRequest* request);

// Runs the request's "cmd" (missing: the empty line) with the rights and name of the session's user
// and answers the command reply; refreshes the storage model afterwards.
PageDocument* RunCliCommand(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session);

// Registers the handler with the cgi front. Called once at start-up, before the server starts.
void RegisterCliPages();

}  // namespace zb
