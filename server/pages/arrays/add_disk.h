// Adding a disk to a critical redundant array: the page on which the administrator picks the disk
// (adddisk.xml, stylesheet adddisk.xsl) and the addition itself, which the driver follows with a
// rebuild. Both fall back to the array management page with an error when they cannot go on.
//
// Threads: a web connection thread under the web GUI's dispatch lock. Returned documents are new
// and owned by the caller.
#pragma once

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;

// The add-disk page for the array "devid" ("arr_%x"): the array's name and id and the disks that
// can join it. The array page with "Parameter error." for a missing or unknown array or one that
// cannot take a disk (not critical, or running a task), and with "There is no disk can be added to
// array." when no disk fits.
PageDocument* ShowAddDisk(WebGuiHandler* handler, HttpRequest* request);

// Adds the disk "targetid" ("disk_%x") to the array "sourceid" ("arr_%x"), initialising an
// uninitialised or legacy disk first, and answers with the refreshed array page carrying the
// outcome (always a message; double quotes of the text become blanks).
PageDocument* AddDiskToArrayPage(WebGuiHandler* handler, HttpRequest* request);

}  // namespace zb
