// The create request of "arrman.cgi" (func CreateArray): parses the form for the driver's
// interface generation, checks the member count, controller and in-use answer before any member
// disk is initialised, initialises uninitialised or legacy members, creates the array, switches it
// into DV mode when asked (third generation and above, a margin on the tables' grid) and writes its
// recovery record onto the member disks when the driver keeps such records. Answers with the array
// page carrying one message (information on success, error with the reason otherwise).
// Threads: a web connection thread under the dispatch lock. The returned document is new and owned
// by the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "server/pages/arrays/dv_margin.h"  // LookupDvMarginOnGrid
#include "server/core/web/page_message.h"

namespace zb {

class HttpRequest;
class PageDocument;
class RaidArray;
class RaidSystem;
class WebGuiHandler;

PageDocument* CreateArrayPage(WebGuiHandler* handler, HttpRequest* request);

// The message a create request answers with (page_message.h types); Fail sets an error and
// returns false.
struct CreateOutcome {
  int type = kMessageInfo;
  std::string text;
  bool Fail(const std::string& reason) {
    type = kMessageError;
    text = reason;
    return false;
  }
};

// Initialises each disk of `disks` that is uninitialised or legacy, in order. Empty when all are
// ready, else the text of the first that is no disk of the model ("Disk does not exist.") or fails
// ("Failed to initialize device '<name>' (<location>)."); disks initialised before it stay so.
std::string InitialiseDisks(RaidSystem* root, const std::vector<uint32_t>& disks);

// The steps before the array is created, in this order: every member of `params` is a disk the
// model knows ("Disk does not exist."), the model's member checks pass (their reason), and each
// uninitialised or legacy member is initialised ("Failed to initialize device '<name>'
// (<location>)."; disks initialised before it stay initialised). False, with `out` failed, at the
// first that does not hold; nothing is touched before the checks passed.
bool PrepareCreateMembers(RaidSystem* root, const NvlCreateArrayParamsV3& params, CreateOutcome& out);
bool PrepareCreateMembers(RaidSystem* root, const NvlCreateArrayParams& params, CreateOutcome& out);

// A create request of generation 1 or 2 (the model writes the recovery record itself; no DV mode):
// the form as the generation reads it, PrepareCreateMembers, RaidSystem::CreateArray and the
// model's text. `readDvFields`: the DV-mode fields are read (and a bad one refused) when the
// controller has the mode, as the create form sends them.
void CreateEarlierGeneration(RaidSystem* root, HttpRequest* request, bool readDvFields, CreateOutcome& out);

// Writes the recovery record of the new third-generation array `array`, created from `params`,
// onto each member disk of the request (the create-with-cache request uses it too).
void WriteNewArrayRecoveryRecord(RaidArray* array, const NvlCreateArrayParamsV3& params);


}  // namespace zb
