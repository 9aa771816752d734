// The global view page ("global.cgi") and its helpers.
#pragma once

#include <cstdint>
#include <string>

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;
struct SessionInfo;

// The global view: totals of the request's controller (disks, arrays, capacities, tasks), the
// controller's model and version texts, and the page frame's blocks. Returns a new PageDocument
// named handler->tempDir + "global.xml" (the caller owns it). Refreshes the storage model; runs
// under the handler's dispatch lock. The session is not needed: every logged-in user may see it.
PageDocument* ShowGlobalView(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session);

// Registers the global view's builder with the cgi front (cgi id kCgiGlobal). Called once at
// start-up, before the web server starts.
void RegisterGlobalPages();

// The capacity text of a number of 512-byte sectors: bytes / 10,000,000 taken as a signed 32-bit
// number v, GB = v * 0.01; "%.2f TB" of GB * 0.001 above 1000 GB, else "%d GB".
std::string CapacityText(uint64_t sectors);

// The used share of `total` as the Freepercent text ("%d" of configured * 100 / total) and its rp
// attribute ("%.1f" of (configured * 1000 / total) * 0.1). False (and "0", no attribute) when total
// is 0.
bool UsedPercentText(uint64_t configured, uint64_t total, std::string* percent, std::string* rp);

}  // namespace zb
