// Creating an array together with its SSD cache: the form ("createarraycache.xml", stylesheet
// "createarraycache.xsl" or "old_createarraycache.xsl" below interface generation 2) offering the
// levels that can carry a cache, and the request that creates the array and, on third-generation
// drivers, attaches the cache to it right after. The array stays when the cache cannot be
// attached; the answer then says so as an error.
//
// Threads: a web connection thread under the web GUI's dispatch lock. Returned documents are new
// and owned by the caller.
#pragma once

#include <string>

#include "nvlio/nvlio.h"

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;

inline constexpr const char* kNoCacheSupportText = "It is no support ZephonCache.";
inline constexpr const char* kOneCacheOnlyText =
    "There is only one ZephonCache can to be create,this ZephonCache create failed.";

// The third-generation create form parser with the marker of a create-with-cache request: byte 30
// of the record (the fifteenth byte of the name) becomes '0'. Same result and texts as the parser.
bool ParseCreateParamsV3Cache(HttpRequest* request, NvlCreateArrayParamsV3* params, std::string& error);

// The form page. The array page with an error without SSD-cache support or when the controller
// holds its maximum of caches.
PageDocument* ShowCreateArrayCachePage(WebGuiHandler* handler, HttpRequest* request);

// Creates the array of the posted form and attaches its cache; the refreshed array page with one
// message.
PageDocument* CreateArrayWithCache(WebGuiHandler* handler, HttpRequest* request);

// Registers ShowCreateACache and CreateArrayCache with "arrman.cgi".
void RegisterCreateWithCachePages();

}  // namespace zb
