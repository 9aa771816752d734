// The "Stagger Management" page ("staggeredspinup.cgi", page file stagger.xml, stylesheet
// staggerman.xsl): the current controller and its disks with their spin-up setting, and the funcs
// spinupenable and spinupdisable that switch staggered spin-up for every disk selected on the page.
//
// Threads: a web connection thread under the web GUI's dispatch lock. Returned documents are new
// and owned by the caller.
#pragma once

#include <cstdint>
#include <vector>

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;
struct SessionInfo;

// The handler. The funcs need a rights word with a bit of DeviceRights (else the page with
// "Insufficient privilege!" and nothing sent); each answers the refreshed page, with the model's
// error text when the driver refused the setting for a disk.
PageDocument* ManageStagger(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session);

// The page, after a model refresh.
PageDocument* ShowStagger(WebGuiHandler* handler, HttpRequest* request);

// The disk ids of the "spinup_disk_<hex id>" parameters, in name order, without 0 and 0xFFFFFFFF.
std::vector<uint32_t> SelectedSpinupDisks(HttpRequest* request);

// Sends the spin-up setting `value` (2 enabled, 1 disabled; any other value is sent as 0) to each
// selected disk. Answers the number of disks whose setting the driver refused.
int SetDiskSpinup(HttpRequest* request, int value);

}  // namespace zb
