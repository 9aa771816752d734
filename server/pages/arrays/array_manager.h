// "arrman.cgi": the rights test and the dispatch of its funcs to the array page, the one-code
// actions, the add-disk page and action, and the model's rescan, beeper and refresh calls.
//
// The pages of some funcs (create, create with SSD cache, expansion, SSD cache, recovery) belong to
// other page families: they register their builders here at start-up (before the web server
// starts). A func without a registered builder answers with the array page and an information
// message saying that the page is not available.
//
// Threads: ManageArrays runs on a web connection thread under the web GUI's dispatch lock;
// registering happens once at start-up. Returned documents are new and owned by the caller.
#pragma once

#include <string>

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;
struct SessionInfo;

// A builder of an arrman.cgi func from another family; it may return null (the array page then).
using ArrayFuncBuilder = PageDocument* (*)(WebGuiHandler* handler, HttpRequest* request);

// Sets the builder of one of the funcs ShowCreate (26), ShowCreateACache (27), ShowTransform (28),
// ShowCache (29), CreateArray (31), CreateArrayCache (32), CreateTransform (33), CreateCache (34)
// or Recover (91); null removes it. False, nothing changed, for any other id.
bool RegisterArrayFunc(int funcId, ArrayFuncBuilder builder);

// The text of the information message for a func whose page is not available.
inline constexpr const char* kPageNotAvailableText = "This page is not available in this version.";

// The error of a delete, unplug or cache removal that did not come as a posted form.
inline constexpr const char* kPostOnlyText = "This action is accepted only from the form of the array page.";

// The func id of a request to a page of the array family (0 without a func, or an unknown one),
// and whether `session` may run it: a func (id above 0) needs a rights word with a bit of
// ArrayRights; without a func nothing is asked.
int ArrayFuncId(HttpRequest* request);
bool MayRunArrayFunc(int funcId, const SessionInfo* session);

// What a model call of RunModelFunc answers: a message type and its text (empty: none, as for
// Refresh).
struct ModelFuncAnswer {
  int type = 2;  // kMessageInfo
  std::string text;
};

// Runs the model calls that the array page and the recovery list both answer with their page:
// Rescan (49), BeeperMute (50, the null device settings) and Refresh (51). True when `funcId` was
// one of them, false (nothing done) for any other id; `answer` (when given) gets what to say.
bool RunModelFunc(int funcId, ModelFuncAnswer* answer = nullptr);

// The handler of "arrman.cgi". A known func (id above 0) needs a rights word with a bit of
// ArrayRights, else the refreshed page with "Insufficient privilege!" and nothing done. Delete,
// UnplugArray and DelCC sent other than by POST change nothing and answer kPostOnlyText.
PageDocument* ManageArrays(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session);

// Registers "arrman.cgi" and "spareman.cgi" with the cgi front. Called once at start-up.
void RegisterArrayPages();

}  // namespace zb
