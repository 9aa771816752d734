/*
 * Reduces the storage model of one controller to a few counts, and those counts to an XML block
 * with a one-line text. AddHealthBlock calls CountHealth, which fills one HealthCounts in two
 * passes: a visitor walks the controller's arrays, then a loop goes over the disks. Both passes
 * add to the same failed-disk count, so their conditions must stay disjoint. HealthSummaryText
 * only reads the finished counts.
 */
#include "server/core/web/health_summary.h"

#include "server/core/http/http_request.h"
#include "server/core/runtime/text_element.h"
#include "server/model/device_filter.h"
#include "server/model/device_record.h"
#include "server/model/device_visitor.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

// The singular is used for exactly 1: (1, "array", "arrays", "failed") gives "1 array failed", and
// 2 gives "2 arrays failed".
std::string Counted(int n, const char* one, const char* many, const char* what) {
  return std::to_string(n) + " " + (n == 1 ? one : many) + " " + what;
}

// "39%" as "39 %"; other texts unchanged.
std::string Percent(const std::string& progress) {
  // The size test comes first because it keeps the size() - 2 index in range. "39 %" already has
  // its space and a lone "%" has nothing before it, so both come back unchanged.
  if (progress.size() >= 2 && progress.back() == '%' && progress[progress.size() - 2] != ' ') {
    return progress.substr(0, progress.size() - 1) + " %";
  }
  return progress;
}

// Writes into the caller's HealthCounts through a plain pointer, so the counts must outlive the
// visitor.
class HealthVisitor : public BasicDeviceVisitor {
 public:
  explicit HealthVisitor(HealthCounts* counts) : counts_(counts) {}

  // A visited array raises at most one of the two array counters, and failed wins over critical.
  // The flags also collect the states of member arrays: a top array that is only critical but has
  // a disabled member array counts once, as failed.
  void VisitArray(RaidArray* array) override {
    if (array == nullptr || !array->idValid) return;
    bool critical = false, failed = false;
    Walk(array, &critical, &failed, 0);
    if (failed) {
      ++counts_->failedArrays;
    } else if (critical) {
      ++counts_->criticalArrays;
    }
  }

 private:
  // The array and its member arrays: their states, their running rebuilds and their missing disks.
  void Walk(RaidArray* array, bool* critical, bool* failed, int depth) {
    std::string text;
    uint32_t mask = 0;
    array->GetStatusText(text, mask, false);
    // The flags are only ever set here, never cleared, so a bad state found in one member array
    // survives the walk over the healthy ones after it.
    if (mask & ArrayCondition::Disabled) *failed = true;
    if (mask & (ArrayCondition::Critical | ArrayCondition::NeedsRebuild)) *critical = true;
    // Pushed even when the text is empty, because the size of this list is the number of running
    // rebuilds.
    if (mask & ArrayCondition::Rebuilding) counts_->rebuilds.push_back(array->progressText);
    for (int i = 0; i < array->GetMemberCount(); ++i) {
      StorageDevice* member = array->GetMember(i);
      if (member == nullptr) continue;
      if (member->kind == kDeviceKindArray) {
        // The top array is depth 0, so member arrays are walked at depths 1 and 2 and arrays below
        // that are not entered. This also bounds the recursion.
        if (depth < 2) Walk(static_cast<RaidArray*>(member), critical, failed, depth + 1);
      } else if (!member->idValid) {
        // CountHealth skips disks without a valid id, so a missing member counted here is not
        // counted again in its disk pass.
        ++counts_->failedDisks;  // a member the driver no longer reports
      }
    }
  }

  HealthCounts* counts_;
};

}  // namespace

std::string HealthSummaryText(const HealthCounts& counts) {
  std::string text;
  // Puts the separator before every part but the first, so the order of the calls below is the
  // order in the line.
  auto add = [&text](const std::string& part) {
    if (!text.empty()) text += ", ";
    text += part;
  };
  if (counts.criticalArrays > 0) add(Counted(counts.criticalArrays, "array", "arrays", "critical"));
  if (counts.failedArrays > 0) add(Counted(counts.failedArrays, "array", "arrays", "failed"));
  if (counts.failedDisks > 0) add(Counted(counts.failedDisks, "disk", "disks", "failed"));
  // A single rebuild gets its own wording: "39%" gives "1 rebuild at 39 %".
  if (counts.rebuilds.size() == 1) {
    add(counts.rebuilds[0].empty() ? std::string("1 rebuild running") : "1 rebuild at " + Percent(counts.rebuilds[0]));
  } else if (counts.rebuilds.size() > 1) {
    std::string list;
    for (const std::string& progress : counts.rebuilds) {
      // Rebuilds without a progress text are left out of the list but stay in the total: "39%", ""
      // and "5%" give "3 rebuilds running (39 %, 5 %)".
      if (progress.empty()) continue;
      list += list.empty() ? "" : ", ";
      list += Percent(progress);
    }
    add(std::to_string(counts.rebuilds.size()) + " rebuilds running" + (list.empty() ? "" : " (" + list + ")"));
  }
  return text.empty() ? std::string("All arrays and disks are healthy") : text;
}

HealthCounts CountHealth(int controller) {
  HealthCounts counts;
  RaidSystem* root = RaidSystem::GetInstance();
  HealthVisitor visitor(&counts);
  root->VisitControllerArrays(&visitor, controller);
  for (int i = 0; i < root->DiskCount(); ++i) {
    PhysicalDisk* disk = root->GetDisk(i);
    // The null test must stay first, since the later ones read the disk.
    if (disk == nullptr || disk->id == 0 || !disk->idValid || GetDeviceControllerId(disk) != controller) continue;
    if (devinfo::DiskFlags(disk->info) & DiskFlag::Disabled) ++counts.failedDisks;
  }
  return counts;
}

void AddHealthBlock(HttpRequest* request, tinyxml2::XMLElement* parent) {
  if (parent == nullptr) return;
  // Without a request the block describes controller 0.
  const HealthCounts counts = CountHealth(request ? request->controllerIndex : 0);
  // tinyxml2 links a node only into the document that created it, so the new elements must come
  // from the parent's own document.
  tinyxml2::XMLDocument* doc = parent->GetDocument();
  tinyxml2::XMLElement* health = doc->NewElement("health");
  // A failed disk that no array holds any more (its array rebuilds onto another) is news for the
  // disk page; the arrays need attention only while one of them is critical or failed.
  const bool bad = counts.criticalArrays > 0 || counts.failedArrays > 0;
  // The order of the tests matters: a critical array that is already rebuilding still reports
  // "failed", and "rebuilding" appears only when no array is critical or failed.
  health->SetAttribute("arrays", bad ? "failed" : (counts.rebuilds.empty() ? "ok" : "rebuilding"));
  health->SetAttribute("disks", counts.failedDisks > 0 ? "failed" : "ok");
  health->InsertEndChild(TextElement(doc, "criticalarrays", counts.criticalArrays));
  health->InsertEndChild(TextElement(doc, "failedarrays", counts.failedArrays));
  health->InsertEndChild(TextElement(doc, "faileddisks", counts.failedDisks));
  health->InsertEndChild(TextElement(doc, "rebuilds", static_cast<int>(counts.rebuilds.size())));
  health->InsertEndChild(TextElement(doc, "summary", HealthSummaryText(counts).c_str()));
  parent->InsertEndChild(health);
}

}  // namespace zb
