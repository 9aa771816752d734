/*
 * Dispatches the requests of the array management page. A request passes the rights test, then the
 * posted-form test for destructive funcs, and goes to the first taker: the one-code actions, a
 * builder registered by another family, the add-disk pair, or a model call. What none of them
 * takes ends in the plain array page. The builder slots are the state kept here, filled through
 * RegisterArrayFunc and read when such a func is dispatched.
 */
#include "server/pages/arrays/array_manager.h"

#include <atomic>
#include <cstdint>
#include <string>

#include "server/core/access/session_manager.h"
#include "server/core/access/user_record.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/request_vocabulary.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_message.h"
#include "server/core/web/page_registry.h"
#include "server/model/raid_system.h"
#include "server/pages/arrays/add_disk.h"
#include "server/pages/arrays/array_actions.h"
#include "server/pages/arrays/array_page.h"
#include "server/pages/arrays/spare_pool.h"

namespace zb {

namespace {

constexpr int kCgiSpareman = CgiIdOf("spareman.cgi");

namespace Func {
// Resolved at compile time, which the case labels below need.
constexpr int ShowCreate = CgiIdOf("ShowCreate"), ShowCreateACache = CgiIdOf("ShowCreateACache"), ShowTransform = CgiIdOf("ShowTransform"), ShowCache = CgiIdOf("ShowCache"), ShowAddDisk = CgiIdOf("ShowAddDisk"),
              CreateArray = CgiIdOf("CreateArray"), CreateArrayCache = CgiIdOf("CreateArrayCache"), CreateTransform = CgiIdOf("CreateTransform"), CreateCache = CgiIdOf("CreateCache"), AddDiskToArray = CgiIdOf("AddDiskToArray"),
              Rescan = CgiIdOf("Rescan"), BeeperMute = CgiIdOf("BeeperMute"), Refresh = CgiIdOf("Refresh"), GetProc = CgiIdOf("getproc"), Recover = CgiIdOf("Recover");
}

// Slots of the funcs other families serve, by func id (only the ids RegisterArrayFunc accepts).
std::atomic<ArrayFuncBuilder> funcBuilders[kCgiIdCount];

// Guards the slot table: registration and dispatch both ask here before they index funcBuilders,
// so an id of 0 or an unlisted one never reaches it.
bool IsForeignFunc(int id) {
  switch (id) {
    case Func::ShowCreate:
    case Func::ShowCreateACache:
    case Func::ShowTransform:
    case Func::ShowCache:
    case Func::CreateArray:
    case Func::CreateArrayCache:
    case Func::CreateTransform:
    case Func::CreateCache:
    case Func::Recover:
      return true;
    default:
      return false;
  }
}

// Actions that destroy an array or take it away: accepted only from a posted form, so that no
// link (prefetched, followed by a crawler or sent around) can start them.
bool IsDestructive(int id) {
  return id == ArrayFunc::Delete || id == ArrayFunc::UnplugArray || id == ArrayFunc::DelCC;
}

PageDocument* OrArrayPage(PageDocument* doc, WebGuiHandler* handler, HttpRequest* request) {
  return doc != nullptr ? doc : ShowArrays(handler, request, false);
}

}  // namespace

bool RegisterArrayFunc(int funcId, ArrayFuncBuilder builder) {
  if (!IsForeignFunc(funcId)) return false;
  funcBuilders[funcId].store(builder);
  return true;
}

int ArrayFuncId(HttpRequest* request) {
  std::string func;
  return request->GetParam("func", &func) ? GetCgiId(func) : 0;
}

// A null session counts as one without rights, so it is refused every func yet still gets the
// plain page, whose func id is 0.
bool MayRunArrayFunc(int funcId, const SessionInfo* session) {
  if (funcId <= 0) return true;
  const uint32_t rights = session != nullptr ? session->user.rights : 0;
  return (rights & ArrayRights) != 0;
}

bool RunModelFunc(int funcId, ModelFuncAnswer* answer) {
  RaidSystem* root = RaidSystem::GetInstance();
  ModelFuncAnswer local;
  // Lets the cases write their answer without testing for null; when the caller passes none, it
  // lands in the local and is dropped.
  ModelFuncAnswer& said = answer != nullptr ? *answer : local;
  switch (funcId) {
    case Func::Rescan:
      root->Rescan();
      said = {kMessageInfo, kRescannedText};
      return true;
    case Func::BeeperMute:
      said = root->SendNullDeviceSettings() == 0 ? ModelFuncAnswer{kMessageInfo, kAlarmMutedText}
                                                 : ModelFuncAnswer{kMessageError, kAlarmNotMutedText};
      return true;
    case Func::Refresh:
      root->Refresh();
      return true;
    default:
      return false;
  }
}

PageDocument* ManageArrays(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session) {
  const int id = ArrayFuncId(request);
  // The rights test comes first: a Delete sent by GET answers "Insufficient privilege!" to a
  // session without array rights and kPostOnlyText to one with them, and in neither case reaches
  // RunArrayAction.
  if (!MayRunArrayFunc(id, session)) return ShowArraysWith(handler, request, kMessageError, "Insufficient privilege!");
  if (IsDestructive(id) && request->method != HttpRequest::kMethodPost) {
    return ShowArraysWith(handler, request, kMessageError, kPostOnlyText);
  }
  if (IsOneCodeArrayAction(id)) return RunArrayAction(handler, request, id);
  if (IsForeignFunc(id)) {
    // Loaded once, so the pointer tested is the pointer called even if the slot changes in
    // between.
    if (ArrayFuncBuilder builder = funcBuilders[id].load()) return OrArrayPage(builder(handler, request), handler, request);
    return ShowArraysWith(handler, request, kMessageInfo, kPageNotAvailableText);
  }
  switch (id) {
    case Func::ShowAddDisk:
      return OrArrayPage(ShowAddDisk(handler, request), handler, request);
    case Func::AddDiskToArray:
      return OrArrayPage(AddDiskToArrayPage(handler, request), handler, request);
    case Func::GetProc:
      // Shows the model as it stands, without asking it to refresh.
      return ShowArrays(handler, request, true);
    default: {
      ModelFuncAnswer answer;
      // Rescan and BeeperMute set a text and answer here; Refresh leaves it empty and, like an id
      // no case knows, goes on to the plain page below.
      if (RunModelFunc(id, &answer) && !answer.text.empty()) return ShowArraysWith(handler, request, answer.type, answer.text);
      break;
    }
  }
  return ShowArrays(handler, request, false);
}

void RegisterArrayPages() {
  RegisterPage(kCgiArrman, ManageArrays);
  RegisterPage(kCgiSpareman, ManageSparePool);
}

}  // namespace zb
