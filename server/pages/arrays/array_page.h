// The "Array Management" page (arrman.xml, stylesheet en_arrman.xsl): the disks and arrays of the
// request's controller, the SSD caches attached to no array, and the capability flags and RAID-level
// indices the stylesheet offers the array operations by. Every array action answers with it.
//
// Threads: page builders run on a web connection thread under the web GUI's dispatch lock (the cgi
// front holds it for the whole request). Nothing here fails the request: what cannot be read is
// left out. The returned document is new and owned by the caller (the cgi front).
#pragma once

#include <cstdint>
#include <string>

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;

// Builds the page named handler->tempDir + "arrman.xml". Unless noRefresh is set, the storage
// model is refreshed from the driver first, so the page shows the state after an action.
PageDocument* ShowArrays(WebGuiHandler* handler, HttpRequest* request, bool noRefresh);

// The refreshed page with one message added: `type` as PageDocument::AddMessage takes it
// (page_message.h) and `text`, followed by the labels of the disks the text names by driver name or
// port (WithLabelsOfNamedDisks). What an array action answers with.
PageDocument* ShowArraysWith(WebGuiHandler* handler, HttpRequest* request, int type, const std::string& text);

// The same page with a refresh: what the initialise-disks page and other handlers fall back to.
PageDocument* ShowArrayPage(WebGuiHandler* handler, HttpRequest* request);

// The capacity text of an SSD cache of `pages` pages of `pageSize` bytes: the product / 10^7 in
// unsigned 64-bit arithmetic, its low 32 bits as a signed number times 0.01 GB; "%.2f TB" of a
// thousandth of that above 1000 GB, else "%d GB" truncated.
std::string OrphanCacheCapacityText(uint32_t pageSize, uint32_t pages);

}  // namespace zb
