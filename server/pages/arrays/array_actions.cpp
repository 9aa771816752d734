#include "server/model/operation_results.h"
#include "server/pages/arrays/array_actions.h"

#include <cstdint>

#include "nvlio/nvlio.h"
#include "server/core/http/file_kind.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/field_number.h"
#include "server/core/runtime/text_utils.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_message.h"
#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/pages/arrays/array_page.h"
#include "server/pages/arrays/dv_margin.h"

namespace zb {

namespace {

// Switches DV mode of the array on or off by the driver's DV-mode kind; the driver's result, or -1
// for a model without DV mode.
int SwitchDvMode(const RaidSystem* root, const RaidArray* array, int on) {
  if (root->DvModeKind() == 1) return DeviceApi::SetDvModeBySlot(0, devinfo::OsTarget(array->info), on);
  if (root->DvModeKind() == 2) return DeviceApi::SetDvModeByDevice(0, array->id, on);
  return -1;
}

}  // namespace

bool IsOneCodeArrayAction(int funcId) {
  switch (funcId) {
    case ArrayFunc::Delete:
    case ArrayFunc::Rename:
    case ArrayFunc::UnplugArray:
    case ArrayFunc::OnlineArray:
    case ArrayFunc::DelCC:
    case ArrayFunc::Verify:
    case ArrayFunc::Reenable:
    case ArrayFunc::Initialize:
    case ArrayFunc::ChangeMargin:
    case ArrayFunc::Rebuild:
    case ArrayFunc::ContinueTransform:
    case ArrayFunc::Stop:
    case ArrayFunc::ChangeCachePolicy:
      return true;
    default:
      return false;
  }
}

int CachePolicyCode(const std::string& text) {
  if (text == "None") return 0;
  if (text == "Write Through") return 1;
  if (text == "Write Back") return 2;
  return -1;
}

bool ChangeDvMargin(RaidSystem* root, uint32_t arrayId, int margin, std::string* error) {
  RaidArray* array = root->FindArray(arrayId);
  if (array == nullptr) {
    root->SetResultText("%s", "Array does not exist.It is possibly unplugged or deleted.");
    *error = root->GetResultText();
    return false;
  }
  const std::string name = array->identifier;
  auto fail = [&]() {
    root->SetResultText("Failed to change the DV margin of array '%s'.", name.c_str());
    *error = root->GetResultText();
    return false;
  };
  if (margin == 0) {
    if (SwitchDvMode(root, array, 0) != 0) return fail();
    return true;
  }
  // The same grid as a creation in DV mode: a margin off it, or an array of too few members, is
  // refused with what is allowed.
  int first = 0, second = 0;
  const int members = devinfo::RawMemberCount(array->info);
  if (!LookupDvMarginOnGrid(devinfo::RaidType(array->info), members, margin, &first, &second)) {
    root->SetResultText("The DV margin of array '%s' cannot be %d: a RAID 0, 5 or 6 of at least 4 members (it has %d) "
                        "takes 5, 10, 15, 20 or 25, and 0 turns DV mode off.",
                        name.c_str(), margin, members);
    *error = root->GetResultText();
    return false;
  }
  // The parameters apply to the array in DV mode: a failed switch must not be reported as a
  // changed margin.
  if (SwitchDvMode(root, array, 1) != 0) return fail();
  if (DeviceApi::SetDvModeParameters(0, first, first, second, second) != 0) return fail();
  return true;
}

PageDocument* RunArrayAction(WebGuiHandler* handler, HttpRequest* request, int funcId) {
  RaidSystem* root = RaidSystem::GetInstance();
  std::string text;
  int type = kMessageInfo;

  std::string value;
  const uint32_t id =
      request->GetParam("devid", &value) ? static_cast<uint32_t>(ParseIdSuffix(value)) : 0u;
  int cachePolicy = -1;
  if (root->HasPerTypeOptions() && request->GetParam("newcache", &value)) cachePolicy = CachePolicyCode(value);
  int margin = 0;
  std::string marginRefusal;
  {
    // A margin change never runs on a margin that was not given (it would turn DV mode off), and a
    // margin that is not one is refused as such whatever the controller's DV mode.
    std::string marginText;
    request->GetParam("dvselect", &marginText);
    ReadFieldNumber("dvselect", marginText, 0, 25, &margin, &marginRefusal);
  }

  auto failIfNonZero = [&](int result) {
    if (result != 0) {
      type = kMessageError;
      text = root->GetResultText();
    }
  };

  // The result text of this action only: what the model reports for it (a success included).
  root->SetResultText("%s", "");
  if (!IsValidDeviceId(id)) {
    type = kMessageError;
    text = "Parameter error.";
  } else {
    switch (funcId) {
      case ArrayFunc::Delete:
        failIfNonZero(root->DeleteArray(id));
        break;
      case ArrayFunc::Rename:
        if (!request->GetParam("newname", &value)) {
          type = kMessageError;
          text = "Parameter error.";
        } else {
          TrimString(value);
          failIfNonZero(root->RenameArray(id, value));
        }
        break;
      case ArrayFunc::UnplugArray: {
        const bool removed = root->RemoveArray(id);
        type = removed ? kMessageInfo : kMessageError;
        text = root->GetResultText();
        break;
      }
      case ArrayFunc::OnlineArray:
        if (nvl_online_critical_array(id) != 0) {
          RaidArray* array = root->FindArray(id);
          root->SetResultText("Failed to bring array '%s' online.",
                              array != nullptr ? array->identifier.c_str() : "");
          type = kMessageError;
          text = root->GetResultText();
        }
        break;
      case ArrayFunc::DelCC:
        // 1: the controller took the removal and finishes it once the cache's data reached the
        // array; the page answers that as information, not as a failure.
        if (const int removal = root->RemoveCache(id); removal != kCacheRemovalDeferred) failIfNonZero(removal);
        break;
      case ArrayFunc::Verify:
        failIfNonZero(root->StartVerify(id));
        break;
      case ArrayFunc::Reenable:
        failIfNonZero(root->RecoverCache(id));
        break;
      case ArrayFunc::Initialize:
        failIfNonZero(root->StartInitialize(id));
        break;
      case ArrayFunc::ChangeMargin:
        if (!marginRefusal.empty()) {
          type = kMessageError;
          text = marginRefusal;
        } else if (!ChangeDvMargin(root, id, margin, &text)) {
          type = kMessageError;
        }
        break;
      case ArrayFunc::Rebuild:
        failIfNonZero(root->StartRebuild(id));
        break;
      case ArrayFunc::ContinueTransform:
        failIfNonZero(root->StartTransform(id));
        break;
      case ArrayFunc::Stop: {
        bool stopped;
        if (!root->UsesInterfaceV1()) {
          stopped = root->StopArrayTask(id, true);
        } else {
          char flag = 0;
          stopped = root->StopArrayTaskV1(id, &flag);
        }
        failIfNonZero(stopped ? 0 : 1);
        break;
      }
      case ArrayFunc::ChangeCachePolicy:
        failIfNonZero(root->SetCachePolicy(id, cachePolicy));
        break;
      default:
        break;
    }
  }

  // A success answers with the model's text for it ("Array 'x' has been deleted successfully.").
  if (type == kMessageInfo && text.empty()) text = root->GetResultText();
  PageDocument* doc = ShowArrays(handler, request, false);
  if (!text.empty()) doc->AddMessage(type, text.c_str(), nullptr, nullptr);
  return doc;
}

}  // namespace zb
