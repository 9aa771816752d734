#include "server/pages/recovery/recovery_page.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "server/core/access/session_manager.h"
#include "server/core/access/user_record.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/console_logger.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/field_number.h"
#include "server/core/runtime/request_vocabulary.h"
#include "server/core/runtime/sanitize_xml_text.h"
#include "server/core/runtime/text_element.h"
#include "server/core/runtime/text_utils.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_message.h"
#include "server/core/web/page_frame.h"
#include "server/core/web/metadata_dump_route.h"
#include "server/core/web/page_registry.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/array_recovery.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_system.h"
#include "server/pages/arrays/array_manager.h"
#include "server/pages/recovery/metadata_dump.h"
#include "server/pages/recovery/recover_array.h"
#include "server/pages/recovery/record_check.h"
#include "server/views/array_list_texts.h"
#include "server/views/device_ids.h"
#include "server/views/device_tree.h"
#include "server/views/disk_label.h"

namespace zb {

using tinyxml2::XMLElement;

namespace {

constexpr int kCgiRecman = CgiIdOf("recman.cgi");
constexpr size_t kImageBytes = sizeof(ArrayRecoveryRecord) * kFlashRecordSlots;

namespace Func {
constexpr int Recover = CgiIdOf("Recover"), Backup = CgiIdOf("Backup");
// The array page's funcs that the recovery list hands on to it (creating, expanding, adding a disk
// and the one-code array actions); every other func answers the recovery list.
constexpr int kArrayPageFuncs[] = {26, 28, 30, 31, 33, 35, 36, 37, 38, 42, 44, 46, 47, 48, 53};
}

void AppendText(XMLElement* parent, const char* name, const std::string& text) {
  parent->InsertEndChild(TextElement(parent->GetDocument(), name, text.c_str()));
}

void LogConsole(const char* text) {
  ConsoleLogger logger;
  logger.Log(kLogError, text);
}

// The serial text of member i, at most its 24 bytes.
std::string MemberSerial(const ArrayRecoveryRecord& record, int i) {
  const char* text = record.memberTexts[i];
  return std::string(text, strnlen(text, sizeof record.memberTexts[i]));
}

// The first disk of the model on `controller` whose serial text equals `serial`; null when none.
PhysicalDisk* DiskWithSerial(RaidSystem* root, int controller, const std::string& serial) {
  for (int i = 0; i < root->DiskCount(); ++i) {
    PhysicalDisk* disk = root->GetDisk(i);
    if (disk == nullptr || disk->id == 0) continue;
    if (devinfo::ControllerIndex(disk->info) != controller) continue;
    if (disk->serialText == serial) return disk;
  }
  return nullptr;
}

XMLElement* BuildRecoverElement(tinyxml2::XMLDocument* doc, RaidSystem* root, const ArrayRecoveryRecord& record,
                                int slot) {
  XMLElement* recover = doc->NewElement("recover");
  recover->SetAttribute("recover_id", slot);
  char name[sizeof record.name];
  std::memcpy(name, record.name, sizeof name);
  name[sizeof name - 1] = '\0';
  SanitizeXmlText(name);
  AppendText(recover, "arrayname", name);
  AppendText(recover, "ndisk", std::to_string(record.memberCount));
  AppendText(recover, "arraytype", std::to_string(record.raidType));
  uint64_t capacity;
  std::memcpy(&capacity, &record.capacity, sizeof capacity);
  AppendText(recover, "capacity", RecoveryCapacityText(capacity));
  AppendText(recover, "arrtypename", RecoveryTypeName(record.raidType));
  uint32_t created;
  std::memcpy(&created, &record.creationTime, sizeof created);
  AppendText(recover, "time", RecoveryTimeText(created));
  for (int i = 0; i < record.memberCount; ++i) {
    uint32_t id;
    std::memcpy(&id, &record.memberIds[i], sizeof id);
    PhysicalDisk* disk = root->FindDisk(id);
    XMLElement* element = doc->NewElement("disk");
    recover->InsertEndChild(element);
    AppendText(element, "model", disk != nullptr ? disk->modelText : "");
    AppendText(element, "id", std::to_string(static_cast<int>(id)));
    AppendText(element, "capacity", disk != nullptr ? disk->capacityText : "");
    AppendText(element, "name", disk != nullptr ? disk->identifier : "");
    AppendText(element, "location", disk != nullptr ? disk->locationText : "");
    AppendText(element, "type", disk != nullptr ? disk->deviceTypeText : "");
    // The page names the disk as the others do and marks a failed one: present is not healthy.
    if (disk != nullptr) {
      element->SetAttribute("label", DiskLabel(*disk).c_str());
      if (devinfo::DiskFlags(disk->info) & DiskFlag::Disabled) element->SetAttribute("failed", 1);
    }
  }
  return recover;
}

// Loads the controller's area into the image and the first slots of the working table.
int LoadTable(int controller) REQUIRES(RecoveryStateLock()) {
  const int result = BackupFlashConfigRecords(controller, false);
  std::memcpy(RecoveryTable, FlashRecordMirror, kImageBytes);
  return result;
}

PageDocument* ListWith(WebGuiHandler* handler, HttpRequest* request, int type, const char* text) {
  PageDocument* doc = ShowRecoverList(handler, request);
  doc->AddMessage(type, text, nullptr, nullptr);
  return doc;
}

int ControllerCount() {
  const int count = RaidSystem::GetInstance()->ControllerCount();
  return count > 0 ? count : 1;
}

constexpr int64_t kMaxRestoreController = 255;  // the upload's highest ControlId

// The controller whose disk has this serial text; -1 when no disk of the model has it.
int ControllerOfSerial(const std::string& serial) {
  if (serial.empty()) return -1;
  for (const PhysicalDisk* disk : RaidSystem::GetInstance()->Disks()) {
    if (disk != nullptr && disk->serialText == serial) return devinfo::ControllerIndex(disk->info);
  }
  return -1;
}

// Splits an uploaded list into one 16-slot image per controller it restores. Without arrays across
// controllers the file is one controller's image. With them, a file of one whole image per
// controller is taken image by image; otherwise (the page's download: each controller's records
// back to back) the file is one list of records, each going to the controller of its first member
// disk (by its serial text; the first image's controller when no disk has it). false when the file
// is not a recovery list.
bool SplitRestoreFile(const std::string& data, bool everyController, std::vector<std::vector<unsigned char>>* images) {
  const int controllers = ControllerCount();
  auto imageAt = [&data](size_t at, size_t bytes) {
    std::vector<unsigned char> image(bytes, 0);
    if (at < data.size()) std::memcpy(image.data(), data.data() + at, std::min(bytes, data.size() - at));
    return image;
  };
  if (!everyController) {
    images->push_back(imageAt(0, kImageBytes));
    return RecoveryImageProblem(images->front().data(), kImageBytes) == nullptr;
  }
  bool whole = data.size() >= kImageBytes * static_cast<size_t>(controllers);
  for (int i = 0; i < controllers && whole; ++i) {
    images->push_back(imageAt(kImageBytes * static_cast<size_t>(i), kImageBytes));
    whole = RecoveryImageProblem(images->back().data(), kImageBytes) == nullptr;
  }
  if (whole) return true;
  images->clear();
  const size_t bytes = std::min(data.size(), sizeof(ArrayRecoveryRecord) * kRecoveryTableSlots);
  const std::vector<unsigned char> list = imageAt(0, bytes);
  if (RecoveryImageProblem(list.data(), list.size()) != nullptr) return false;
  images->assign(static_cast<size_t>(controllers), std::vector<unsigned char>(kImageBytes, 0));
  std::vector<int> filled(static_cast<size_t>(controllers), 0);
  for (size_t at = 0; at + sizeof(ArrayRecoveryRecord) <= list.size(); at += sizeof(ArrayRecoveryRecord)) {
    ArrayRecoveryRecord record;
    std::memcpy(&record, list.data() + at, sizeof record);
    if (record.tag != kRecoveryTag) break;
    int controller = ControllerOfSerial(std::string(record.memberTexts[0], strnlen(record.memberTexts[0], sizeof record.memberTexts[0])));
    if (controller < 0 || controller >= controllers) controller = 0;
    int& slot = filled[static_cast<size_t>(controller)];
    if (slot == kFlashRecordSlots) return false;
    std::memcpy((*images)[static_cast<size_t>(controller)].data() + sizeof record * static_cast<size_t>(slot++), &record, sizeof record);
  }
  return true;
}

// Restores from the uploaded file; the message of the page, or null when the file cannot be opened.
const char* Restore(HttpRequest* request, int* type) REQUIRES(RecoveryStateLock()) {
  std::string text;
  // An absent ControlId is controller 0; one given must be wholly a controller number.
  int64_t controlId = 0;
  if (request->GetParam("ControlId", &text) && !ReadFieldNumber(text, 0, kMaxRestoreController, &controlId)) {
    LogConsole("Cannot open the Recoverlists file.");
    return nullptr;
  }
  const std::string path = RecoveryListPath() + std::to_string(controlId);
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    LogConsole("Cannot open the Recoverlists file.");
    return nullptr;
  }
  const bool everyController = RaidSystem::GetInstance()->CrossController();
  const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::vector<unsigned char>> read;
  if (!SplitRestoreFile(data, everyController, &read)) {
    const std::vector<unsigned char> first(data.begin(), data.begin() + static_cast<long>(std::min(data.size(), kImageBytes)));
    const char* problem = RecoveryImageProblem(first.data(), first.size());
    std::string line = "The uploaded recovery list is refused: ";
    line += problem != nullptr ? problem : "a record after the end of the list";
    LogConsole(line.c_str());
    *type = kMessageError;
    return "Update the backup of recover list failed, it is not the recover list.";
  }
  const int images = static_cast<int>(read.size());
  if (!everyController && (controlId < 0 || controlId >= ControllerCount())) {
    *type = kMessageError;
    return "Update the backup of recover list failed, the controller does not exist.";
  }
  // Each image goes to its own controller, whose area is read afresh: only its missing records are
  // added, every other byte of that area stays.
  for (int i = 0; i < images; ++i) {
    ArrayRecoveryRecord records[kFlashRecordSlots];
    std::memcpy(records, read[i].data(), kImageBytes);
    const int r = RestoreFlashConfigRecords(everyController ? i : controlId, records, kFlashRecordSlots);
    if (r == -1) {
      *type = kMessageError;
      return "Update the backup of recover list failed, the controller's flash could not be written.";
    }
    if (r == -2) {
      *type = kMessageError;
      return "Update the backup of recover list failed, the controller's recovery area has no room for every record.";
    }
  }
  return "Update the backup of recover list succeed.";
}

}  // namespace

std::string RecoveryCapacityText(uint64_t sectors) {
  const uint64_t quotient = sectors * 512u / 10000000u;
  const double gigabytes = static_cast<int32_t>(static_cast<uint32_t>(quotient)) * 0.01;
  char text[64];
  if (gigabytes > 1000) {
    std::snprintf(text, sizeof text, "%.2f TB", gigabytes * 0.001);
  } else {
    std::snprintf(text, sizeof text, "%.2f GB", gigabytes);
  }
  return text;
}

std::string RecoveryTimeText(uint32_t packed) {
  char text[64];
  std::snprintf(text, sizeof text, "%d/%d/%d %d:%d:%d", 2000 + static_cast<int>(packed >> 27),
                static_cast<int>((packed >> 12) & 0xF), static_cast<int>((packed >> 22) & 0x1F),
                static_cast<int>((packed >> 16) & 0x3F), static_cast<int>((packed >> 6) & 0x3F),
                static_cast<int>(packed & 0x3F));
  return text;
}

PageDocument* ShowRecoverList(WebGuiHandler* handler, HttpRequest* request) {
  SectionLockGuard guard(&RecoveryStateLock());
  RaidSystem* root = RaidSystem::GetInstance();
  root->RefreshWhenChanged();
  const int controller = request != nullptr ? request->controllerIndex : 0;
  LoadTable(controller);

  auto* doc = new PageDocument(handler->tempDir + "recman.xml");
  AttachStylesheet(doc, "recman.xsl");
  XMLElement* page = doc->CreateRoot();
  doc->SetTitle("Array Management");
  XMLElement* raid = doc->NewElement("nvl_raid");
  page->InsertEndChild(raid);
  raid->InsertEndChild(BuildDisksXml(doc, nullptr));
  raid->InsertEndChild(BuildLogicalsXml(doc, nullptr, controller));
  XMLElement* recovers = doc->NewElement("recovers");
  raid->InsertEndChild(recovers);

  int total = 0;
  int valid = 0;
  bool changed = false;
  bool allSound = true;
  for (int slot = kFlashRecordSlots - 1; slot >= 0; --slot) {
    ArrayRecoveryRecord& record = RecoveryTable[slot];
    if (record.tag == kRecoveryTag && RecoveryRecordProblem(record) != nullptr) allSound = false;
    if (record.memberCount == 0) continue;
    ++total;
    if (RecoveryRecordProblem(record) != nullptr) continue;  // damaged: never listed nor used
    int found = 0;
    for (int i = 0; i < record.memberCount; ++i) {
      PhysicalDisk* disk = DiskWithSerial(root, controller, MemberSerial(record, i));
      if (disk == nullptr) continue;
      ++found;
      uint32_t stored;
      std::memcpy(&stored, &record.memberIds[i], sizeof stored);
      if (stored != disk->id) {
        std::memcpy(&record.memberIds[i], &disk->id, sizeof disk->id);
        changed = true;
      }
    }
    if (found != record.memberCount) continue;
    ++valid;
    recovers->InsertEndChild(BuildRecoverElement(doc, root, record, slot));
  }
  if (changed) {
    if (allSound) {
      std::memcpy(FlashRecordMirror, RecoveryTable, kImageBytes);
      WriteFlashConfigRecords(controller);
    } else {
      LogConsole("The recovery area holds a damaged record: the updated member ids are not written back.");
    }
  }
  recovers->SetAttribute("conid", controller);
  recovers->SetAttribute("totalcount", total);
  recovers->SetAttribute("validcount", valid);
  // The arrays of this controller that keep no record (the area has no room) cannot be recovered:
  // the page names them.
  const std::vector<std::string> unrecorded = UnrecordedArrays(controller);
  if (!unrecorded.empty()) {
    std::string names;
    for (const std::string& name : unrecorded) names += (names.empty() ? "" : ", ") + name;
    std::vector<char> text(names.begin(), names.end());
    text.push_back('\0');
    SanitizeXmlText(text.data());
    const std::string line = std::string(kUnrecordedArraysText) + text.data();
    doc->AddMessage(kMessageWarn, line.c_str(), nullptr, nullptr);
  }

  page->InsertEndChild(BuildRaidIndex(doc, root));
  AddPageFrameBlocks(request, page);
  return doc;
}

PageDocument* BackupRecoverList(WebGuiHandler* handler, HttpRequest* request) {
  SectionLockGuard guard(&RecoveryStateLock());
  RaidSystem* root = RaidSystem::GetInstance();
  const int controller = request->controllerIndex;
  int loaded = 0;
  if (!root->CrossController()) loaded = LoadTable(controller);
  std::string funname;
  request->GetParam("funname", &funname);
  int type = kMessageInfo;
  const char* text = "";
  if (funname == "backup") {
    const std::string data(reinterpret_cast<const char*>(RecoveryTable), kImageBytes);
    if (loaded != 0 || !zb::platform::WriteFileTransient(handler->tempDir + "test.bin", data)) {
      type = kMessageError;
      text = "Backup the recover list failed.";
    } else {
      text = "Backup the recover list succeed.";
    }
  } else if ((funname == "rebackup" || funname == "Clear") && request->method != HttpRequest::kMethodPost) {
    // Both change the flash: only the recovery page's own forms (POST) may ask for them.
    type = kMessageError;
    text = kRecoveryPostOnlyText;
  } else if (funname == "rebackup" && !request->HasCommittedUpload()) {
    // Only the file uploaded with this very request is restored, never one an earlier one left.
    type = kMessageError;
    text = kNoRecoveryUploadText;
  } else if (funname == "rebackup") {
    text = Restore(request, &type);
    if (text == nullptr) return ShowRecoverList(handler, request);
  } else if (funname == "Clear") {
    std::memset(RecoveryTable, 0, sizeof RecoveryTable);
    if (root->CrossController()) {
      for (int i = 0; i < ControllerCount(); ++i) ClearFlashConfigArea(i);
    } else {
      ClearFlashConfigArea(controller);
    }
    text = "The Recover List has been successfully cleared.";
  }
  return ListWith(handler, request, type, text);
}

PageDocument* ManageRecovery(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session) {
  const int id = ArrayFuncId(request);
  if (!MayRunArrayFunc(id, session)) return ListWith(handler, request, kMessageError, "Insufficient privilege!");
  if (RunModelFunc(id)) return ShowRecoverList(handler, request);
  switch (id) {
    case 0:
      break;
    case Func::Recover:
      if (PageDocument* doc = RecoverArray(handler, request, false)) return doc;
      break;
    case Func::Backup:
      if (PageDocument* doc = BackupRecoverList(handler, request)) return doc;
      break;
    default:
      // The array funcs are the array page's own: it answers them with its pages.
      if (std::find(std::begin(Func::kArrayPageFuncs), std::end(Func::kArrayPageFuncs), id) !=
          std::end(Func::kArrayPageFuncs)) {
        if (PageDocument* doc = ManageArrays(handler, request, session)) return doc;
      }
      break;
  }
  return ShowRecoverList(handler, request);
}

void RegisterRecoveryPages() {
  RegisterPage(kCgiRecman, ManageRecovery);
  RegisterMetadataDumpSaver(SaveMetadataDump);
  RegisterArrayFunc(91, RecoverFromArrayPage);
}

}  // namespace zb
