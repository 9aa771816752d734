// The health line of the page frame: what is wrong with the arrays and disks of the request's
// controller, counted from the storage model as it stands (the model is refreshed by the pages
// that change it and by every event the driver reports, so a failure shows without a refresh here).
//
// The "health" block is an element the frame adds to every management page that carries the
// controller list; readers that do not know it ignore it. The global view shows its text as the
// health line; the navigation marks Arrays and Disk Health by its attributes.
//
// Threads: on a web connection thread under the web GUI's dispatch lock, as every page builder.
// Nothing here fails: a model without arrays or disks counts as healthy.
#pragma once

#include <tinyxml2.h>

#include <string>
#include <vector>

namespace zb {

class HttpRequest;

struct HealthCounts {
  int criticalArrays = 0;           // redundancy lost (critical, needs rebuild)
  int failedArrays = 0;             // disabled (offline) arrays
  int failedDisks = 0;              // disks the driver failed, and array members that are missing
  std::vector<std::string> rebuilds;  // the progress text ("39%") of every running rebuild
};

// The line: "2 arrays critical, 1 array failed, 2 disks failed, 1 rebuild at 39 %" (only the parts
// that apply), or "All arrays and disks are healthy" when nothing applies.
std::string HealthSummaryText(const HealthCounts& counts);

// Counts the top-level arrays (and their member arrays) and the disks of `controller`.
HealthCounts CountHealth(int controller);

// Appends "health" to `parent`: attributes arrays ("failed" when an array is critical or failed or
// a disk failed, "rebuilding" when only rebuilds run, else "ok") and disks ("failed" or "ok"), the
// counts as children criticalarrays, failedarrays, faileddisks and rebuilds, and the line as
// summary.
void AddHealthBlock(HttpRequest* request, tinyxml2::XMLElement* parent);

}  // namespace zb
