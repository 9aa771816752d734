// Re-creating an array from its recovery record: from a slot of the recovery list (the member
// disks must be free) or from a broken array of the array page (the record is read from the
// configuration area of a present member; the broken array is deleted only after every check of
// the record and its disks passed).
//
// Threads: under the web GUI's dispatch lock; the list's working table is read under
// RecoveryStateLock(). Returned documents are new and owned by the caller.
#pragma once

#include <string>

#include "nvlio/nvlio.h"

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;

// The texts of the refusals.
inline constexpr const char* kRecoverParameterError = "Parameter error.";
inline constexpr const char* kRecoverDisksInUse =
    "Some member disk(s) which used to recover array were already in existent array(s),Please delete the existent "
    "array(s) first.";
inline constexpr const char* kRecoverDisksMissing = "Some disks do not exist.";
inline constexpr const char* kRecoverGroupError =
    "Number of selected disks must be multiple of number of RAID 5 member disks.";

// Fills the creation parameters from the record ("recover_id" of the list, or "devid" of the array
// page when fromArrayPage). False with the message when the record or its disks refuse it.
bool ReadRecoverForm(HttpRequest* request, NvlCreateArrayParamsV3* params, std::string& message, bool fromArrayPage);

// Re-creates the array; answers the array page (fromArrayPage) or the recovery list page with
// one message: the model's text, or the refusal as an error.
PageDocument* RecoverArray(WebGuiHandler* handler, HttpRequest* request, bool fromArrayPage);

// The array page's Recover func.
PageDocument* RecoverFromArrayPage(WebGuiHandler* handler, HttpRequest* request);

}  // namespace zb
