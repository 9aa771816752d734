/*
 * Builds the page on which a disk is chosen for an array, and carries out the addition once the
 * choice comes back. The choosing step lets a device filter decide which disks are listed; an
 * empty list leads to the array page with a reason worked out by a separate walk over the model's
 * disks. The adding step initialises the disk first if its flags call for it, adds it by id, then
 * refreshes the model to tell which task followed.
 */
#include "server/model/operation_results.h"
#include "server/pages/arrays/add_disk.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "server/core/http/http_request.h"
#include "server/core/runtime/text_element.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_message.h"
#include "server/core/web/page_frame.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/device_filter.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/pages/arrays/array_page.h"
#include "server/views/device_ids.h"
#include "server/views/device_tree.h"

namespace zb {

using tinyxml2::XMLElement;

namespace {

// Why no disk can be added to `array`: no free disk at all, or every free disk is smaller than what
// each member of the array holds.
std::string NoDiskReason(RaidSystem* root, RaidArray* array) {
  // The array may itself be a member of another one, so controller, capacity and name come from
  // the top-level array; without one the array itself stands in.
  RaidArray* top = FindTopLevelArray(array);
  if (top == nullptr) top = array;
  const int controller = GetDeviceControllerId(top);
  int free = 0;
  for (int i = 0; i < root->DiskCount(); ++i) {
    PhysicalDisk* disk = root->GetDisk(i);
    // Empty slots, records with id 0 and disks on another controller do not count as free for this
    // array.
    if (disk == nullptr || disk->id == 0 || GetDeviceControllerId(disk) != controller) continue;
    const uint32_t flags = devinfo::DiskFlags(disk->info);
    if ((flags & DiskFlag::Disabled) != 0 || IsMemberOfTopLevel(top, disk->id)) continue;
    // An uninitialised or legacy disk counts even when its largest free range is 0, because
    // AddDiskToArrayPage initialises such a disk before adding it.
    if (devinfo::LargestFree(disk->info) > 0 || (flags & (DiskFlag::Uninitialized | DiskFlag::Legacy)) != 0) ++free;
  }
  if (free == 0) return "No disk is free: add a disk to the controller, or free one, then try again.";
  const uint64_t needed = top->memberCapacity;
  // Neither 0 nor all bits set is a usable capacity, so the sentence then goes without a figure.
  if (needed == 0 || needed == UINT64_MAX) return "Every free disk is smaller than the array's members.";
  char text[160];
  // The capacity counts 512-byte units and is shown in decimal gigabytes: 1,953,125,000 units *
  // 512 / 1e9 gives 1000.00 GB. A long array name is cut at the end of the buffer.
  std::snprintf(text, sizeof text, "Every free disk is smaller than the %.2f GB each member of '%s' holds.",
                static_cast<double>(needed) * 512 / 1e9, top->identifier.c_str());
  return text;
}

// After a disk was added: the task that started on the array, or that none did and what to press.
std::string WhatHappensNext(uint32_t arrayId) {
  RaidSystem* root = RaidSystem::GetInstance();
  root->Refresh();
  // Looked up by id after the refresh, so the status read below is the one after the addition; an
  // array that is gone yields no text.
  RaidArray* array = root->FindArray(arrayId);
  if (array == nullptr) return std::string();
  std::string state;
  uint32_t mask = 0;
  array->GetStatusText(state, mask, false);
  // Running tasks are tested before the critical bits: a mask with both Rebuilding and Critical
  // reports the started rebuild, not a missing one.
  if (mask & ArrayCondition::Rebuilding) return "The rebuild onto the disk has started.";
  if (mask & ArrayCondition::Initializing) return "The array's initialization has started.";
  if ((mask & (ArrayCondition::Critical | ArrayCondition::NeedsRebuild)) == 0) return std::string();
  if (array->CanRebuild()) return "No rebuild started: press 'Rebuild' on the array to start it.";
  if (array->CanInitialize()) return "No rebuild started: press 'Initialize' on the array to start it.";
  return "No rebuild started; the array stays critical.";
}

}  // namespace

PageDocument* ShowAddDisk(WebGuiHandler* handler, HttpRequest* request) {
  RaidSystem* root = RaidSystem::GetInstance();
  const uint32_t id = request->GetIdParam("devid");
  RaidArray* array = IsValidDeviceId(id) ? root->FindArray(id) : nullptr;
  if (array == nullptr || !array->CanAddDisk()) {
    return ShowArraysWith(handler, request, kMessageError, "Parameter error.");
  }

  auto* doc = new PageDocument(handler->tempDir + "adddisk.xml");
  std::unique_ptr<DeviceFilter> filter;
  if (!root->UsesInterfaceV1()) {
    filter = std::make_unique<AddDiskFilter>(array);
  } else {
    filter = std::make_unique<AddDiskFilterV1>(array);
  }
  XMLElement* disks = BuildDisksXml(doc, filter.get());
  filter.reset();
  if (disks->FirstChildElement() == nullptr) {
    // The disk list was made by this document and goes with it; ShowArraysWith builds a document
    // of its own.
    delete doc;
    // The stored text, followed by the reason in words.
    return ShowArraysWith(handler, request, kMessageError,
                         std::string("There is no disk can be added to array. ") + NoDiskReason(root, array));
  }

  AttachStylesheet(doc, "adddisk.xsl");
  XMLElement* page = doc->CreateRoot();
  doc->SetTitle("Add Disk To Array");
  XMLElement* raid = doc->NewElement("nvl_raid");
  page->InsertEndChild(raid);
  XMLElement* add = doc->NewElement("add_disk");
  raid->InsertEndChild(add);
  add->InsertEndChild(TextElement(doc, "source_name", array->identifier.c_str()));
  std::string arrayId;
  MakeArrayId(array->id, arrayId);
  add->InsertEndChild(TextElement(doc, "source_id", arrayId.c_str()));
  raid->InsertEndChild(disks);
  AddPageFrameBlocks(request, page);
  return doc;
}

PageDocument* AddDiskToArrayPage(WebGuiHandler* handler, HttpRequest* request) {
  RaidSystem* root = RaidSystem::GetInstance();
  int type = kMessageInfo;
  std::string text;
  const uint32_t arrayId = request->GetIdParam("sourceid");
  const uint32_t diskId = request->GetIdParam("targetid");
  if (!IsValidDeviceId(arrayId) || root->FindArray(arrayId) == nullptr || !IsValidDeviceId(diskId)) {
    type = kMessageError;
    text = "Parameter error.";
  } else if (PhysicalDisk* disk = root->FindDisk(diskId); disk == nullptr) {
    type = kMessageError;
    text = "Disk does not exist.";
  } else {
    bool ready = true;
    if ((devinfo::DiskFlags(disk->info) & (DiskFlag::Uninitialized | DiskFlag::Legacy)) != 0) {
      // The model replaces its disk objects while it initialises: keep the texts first.
      const std::string name = disk->identifier;
      const std::string location = disk->locationText;
      if (root->InitializeDevice(diskId) != 0) {
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, "Failed to initialize device '%s' (%s).", name.c_str(), location.c_str());
        type = kMessageError;
        text = buffer;
        ready = false;
      }
    }
    if (ready) {
      // Works on ids, not on the disk pointer found above, which may no longer be valid once
      // InitializeDevice has run.
      const bool added = root->AddDiskToArray(diskId, arrayId) == kAddDiskAdded;
      if (!added) type = kMessageError;
      // Copied before WhatHappensNext runs, since that refreshes the model the result text comes
      // from.
      text = root->GetResultText();
      if (added) text += " " + WhatHappensNext(arrayId);
    }
  }
  std::replace(text.begin(), text.end(), '"', ' ');
  return ShowArraysWith(handler, request, type, text);
}

}  // namespace zb
