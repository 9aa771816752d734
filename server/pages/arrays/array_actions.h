// The one-code array actions: operations that need only the array's device id and at most one
// further parameter (delete, rename, unplug, online, remove cache, verify, re-enable, initialise,
// DV margin, rebuild, continue an expansion, stop, cache policy). Each answers with the array
// management page, refreshed after the action, carrying at most one message: the storage model's
// result text as an error when the operation failed, nothing when it succeeded (an unplugged array
// reports its success in words).
//
// Threads: a web connection thread under the web GUI's dispatch lock. The returned document is new
// and owned by the caller.
#pragma once

#include <string>

#include "server/core/runtime/request_vocabulary.h"

namespace zb {

class HttpRequest;
class PageDocument;
class RaidSystem;
class WebGuiHandler;

// Func ids of the one-code actions (the request vocabulary's ids).
namespace ArrayFunc {
inline constexpr int Delete = CgiIdOf("Delete"), Rename = CgiIdOf("Rename"), UnplugArray = CgiIdOf("UnplugArray"), OnlineArray = CgiIdOf("OnlineArray"), DelCC = CgiIdOf("DelCC"), Verify = CgiIdOf("Verify"),
                     Reenable = CgiIdOf("Reenable"), Initialize = CgiIdOf("Initialize"), ChangeMargin = CgiIdOf("ChangeMargin"), Rebuild = CgiIdOf("Rebuild"), ContinueTransform = CgiIdOf("ContinueTransform"),
                     Stop = CgiIdOf("Stop"), ChangeCachePolicy = CgiIdOf("ChangeCachePolicy");
}

// True for the func ids above.
bool IsOneCodeArrayAction(int funcId);

// Runs the action `funcId` on the array named by "devid" ("arr_%x") and answers with the array page.
// "devid" missing, 0 or all bits set: nothing runs, the error "Parameter error.".
PageDocument* RunArrayAction(WebGuiHandler* handler, HttpRequest* request, int funcId);

// The cache policy code of a "newcache" value: "None" 0, "Write Through" 1, "Write Back" 2 (exact
// case), anything else -1 (let the model switch between write-back and write-through).
int CachePolicyCode(const std::string& text);

// Changes the DV margin of `arrayId`: margin 0 switches DV mode off; any other margin is looked up
// with the array's RAID type and member count, DV mode is switched on and the parameters are sent.
// True on success. On failure false and *error holds the text to show: the model's result text, or
// a text of this action when the model has none.
bool ChangeDvMargin(RaidSystem* root, uint32_t arrayId, int margin, std::string* error);

}  // namespace zb
