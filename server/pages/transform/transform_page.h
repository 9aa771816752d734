// Expanding an array onto more disks or migrating it to another RAID level while it stays online:
// the form of the target array ("createtransform.xml", stylesheet "createtransform.xsl") and the
// request that makes the storage model create the destination, which the driver then fills from
// the source array (its progress shows on the array page).
//
// Threads: a web connection thread under the web GUI's dispatch lock. Returned documents are new
// and owned by the caller.
#pragma once

#include <cstdint>

namespace tinyxml2 {
class XMLElement;
}

namespace zb {

class HttpRequest;
class PageDocument;
class RaidArray;
class WebGuiHandler;

// The source array's capacity in MB of 1,000,000 bytes (sectors x 512 / 1,000,000, fraction dropped).
uint64_t TransformSourceMegabytes(uint64_t sectors);

// Gives each "disk" child of `disks` that is a member of `source` (through the member arrays of a
// composite array) the attribute source="1", so that the form starts with the array's own disks
// chosen. Either argument may be null (nothing is marked).
void MarkSourceMembers(tinyxml2::XMLElement* disks, const RaidArray* source);

// The target form for the array "devid" ("arr_%x") and the level text "targettype" ("RAID 5",
// ...): the source, a default name for the target, the disks the target may use (the source's own
// marked source="1"), the block sizes and the cache policies by level. The array page with "Parameter error." for a missing or unknown
// array or level text.
PageDocument* ShowTransformPage(WebGuiHandler* handler, HttpRequest* request);

// Creates the destination of the transform of "sourceid" from the posted target form: DV mode of
// the source switched off first, the form read as the create form, uninitialised or legacy members
// initialised, then the storage model's creation, and once the destination exists the expansion or
// migration is started at once. Answers with the refreshed array page carrying exactly one message:
// the creation's text followed by the start's ("Start expanding/migrating successfully."), or, when
// the start is refused, both texts and what to press ("OCE/ORLM" on the array) as an error.
PageDocument* CreateTransformTarget(WebGuiHandler* handler, HttpRequest* request);

// Registers ShowTransform and CreateTransform with "arrman.cgi".
void RegisterTransformPages();

}  // namespace zb
