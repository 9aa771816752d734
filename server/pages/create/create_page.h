// The create-array page ("createarray.xml" with "createarray.xsl", or "quickconfig.xsl" when the
// request has a `quick` parameter): the candidate disks, the levels the driver offers numbered in
// a fixed order with their member limits, cache policies per level, block-size range and the
// optional features (variable sector size, disk cache policy, SSD cache, DV mode).
// Threads: a web connection thread under the dispatch lock. Changes nothing; the returned
// document is new and owned by the caller.
#pragma once

#include <cstdint>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

namespace zb {

class HttpRequest;
class RaidSystem;
class PageDocument;
class WebGuiHandler;

PageDocument* ShowCreateArray(WebGuiHandler* handler, HttpRequest* request);

// The "cacheindex" block of the create forms: per level, in the order of `names`, the cache
// policies its options word allows ("none" bit 0x1, "through" 0x2, "back" 0x4: "1" or "0"). A new
// element of `doc`, not yet linked.
tinyxml2::XMLElement* CachePolicyIndex(tinyxml2::XMLDocument* doc, const char* const names[8],
                                       const uint32_t options[8]);
// The same block of the create-with-cache and expansion forms: the levels "raidjb", "raid0",
// "raid1", "raid3", "raid10", "raid50", "raid5", "raid6" with the root's options words.
tinyxml2::XMLElement* CachePolicyIndex(tinyxml2::XMLDocument* doc, const RaidSystem* root);

}  // namespace zb
