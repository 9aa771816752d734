// The "Spare Pool Management" page (spareman.xml, stylesheet spareman.xsl) and "spareman.cgi": the
// disks that are spares and the disks that could become spares, and the one action SwitchSpare,
// which moves every selected disk across (a spare leaves the pool, any other disk joins it).
//
// Threads: a web connection thread under the web GUI's dispatch lock. Returned documents are new
// and owned by the caller.
#pragma once

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;
struct SessionInfo;

// The spare pool page, from the model as it stands (no refresh).
PageDocument* ShowSparePool(WebGuiHandler* handler, HttpRequest* request);

// Moves the disks named by the "check_disk_<hex id>" parameters (in the order of their names) in or
// out of the pool; uninitialised and legacy disks are initialised before they join. Answers with
// the spare pool page and the message of the last disk handled ("Parameter error." when no disk is
// named), as an error when any disk failed.
PageDocument* SwitchSpare(WebGuiHandler* handler, HttpRequest* request);

// The handler of "spareman.cgi": SwitchSpare for a user with spare rights ("Insufficient
// privilege!" on the page otherwise); every other func and none show the page.
PageDocument* ManageSparePool(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session);

}  // namespace zb
