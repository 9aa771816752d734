// Disk initialisation and the disk surface check from the web GUI (funcs ShowInitDisks, InitDisks,
// ChkStart and ChkStop of "devman.cgi"; the caller has tested the device rights).
//
// Threads: a web connection thread under the web GUI's dispatch lock. Every function answers a new
// page document owned by the caller; none fails without a page.
#pragma once

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;

// The "Initialize Devices" page (initdisks.xml, stylesheet initdisks.xsl): the enabled disks that
// need initialisation, without a model refresh. With no such disk: the refreshed array page with the
// error "No devices need initializing.".
PageDocument* ShowInitDisks(WebGuiHandler* handler, HttpRequest* request);

// Initialises every disk named by a "check_disk_<hex id>" parameter (in name order). No valid id:
// the error "Parameter error."; otherwise the last disk's result text, as an error when any disk
// failed. Answers the refreshed array page.
PageDocument* InitDisks(WebGuiHandler* handler, HttpRequest* request);

// ChkStart queues a surface check of the disk "devid" (repairing bad sectors when "fix" is a
// number other than 0); ChkStop ends the disk's check. Answers the refreshed array page, which shows
// the check's progress, with the result: "The surface check of disk <location> has been started."
// (or stopped) as information, a refusal with its reason as an error.
PageDocument* CheckDiskAction(WebGuiHandler* handler, HttpRequest* request);

}  // namespace zb
