// Attaching an SSD cache to an array: the cache page of an existing array ("createcache.xml",
// stylesheet "createcache.xsl"), the attachment from its form, and the attachment that follows the
// creation of a new array. The attachment checks the chosen disks (initialising uninitialised or
// legacy ones), measures what they allow, reads the policy and the capacity and hands the request
// to the storage model, which posts the event and sets its result text.
//
// Threads: a web connection thread under the web GUI's dispatch lock. Returned documents are new
// and owned by the caller.
#pragma once

#include <cstdint>
#include <string>

#include "nvlio/nvlio.h"

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;

// Most disks one cache request may name (the probe record holds 64 members).
inline constexpr int kMaxCacheDisks = 64;
inline constexpr const char* kTooManyCacheDisksText = "Too many cache disks: at most 64 can be chosen.";

// Where one attachment takes its fields from.
struct CacheFields {
  const char* diskPrefix;  // every parameter whose name begins with it names a cache disk
  const char* policy;      // "Accelerated" or "Optimized"
  const char* capacity;    // "Maximum" or a number of MB (1,000,000 bytes)
};
inline constexpr CacheFields kCacheFormFields = {"check_", "cache", "capacity"};
inline constexpr CacheFields kNewArrayCacheFields = {"cc_check_", "ssdcachepolicy", "cc_capacity"};

// The outcome of an attachment: message type (1 error, 2 information) and text (may be empty).
struct CacheOutcome {
  int type = 2;
  std::string text;
};

// A capacity in MB turned into 512-byte sectors (MB x 1,000,000 / 512, the fraction dropped).
// False when the text is not decimal digits only or the product does not fit 64 bits.
bool CacheCapacitySectors(const std::string& text, uint64_t* sectors);

// The attachment for the array `arrayId` with the fields of `fields`. Stops at the first problem
// with its message in the outcome (some stops leave the text empty and change nothing); after the
// storage model was called the outcome carries its result text. Disks initialised before a stop
// stay initialised.
CacheOutcome AttachCache(HttpRequest* request, uint32_t arrayId, const CacheFields& fields);

// The cache page of the array "devid". The array page with an error when the driver's cache
// capabilities cannot be read, the controller already holds its maximum of caches, or there is no
// such array.
PageDocument* ShowCreateCachePage(WebGuiHandler* handler, HttpRequest* request);

// Attaches the cache of the posted cache form to the array "sourceid" and answers with the
// refreshed array page carrying exactly one message (maybe empty).
PageDocument* CreateCacheForArray(WebGuiHandler* handler, HttpRequest* request);

// Attaches the cache of the create-with-cache form to the new array `arrayId`. The storage model's
// result text changes only when the model was called; the outcome says how it went.
CacheOutcome AttachCacheToNewArray(HttpRequest* request, uint32_t arrayId);

// Registers the cache page (ShowCache), the attachment (CreateCache) and the create-with-cache
// page and request (ShowCreateACache, CreateArrayCache) with "arrman.cgi".
void RegisterCachePages();

}  // namespace zb
