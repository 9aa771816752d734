/*
 * Prints the tray's page frame to text, keeps the newest text under a key, and copies it back into
 * later pages. A caller reads the key first, asks the cache, and on a miss builds the frame and
 * keeps it under that earlier key. The cache's lock covers only the copy in or out, never the
 * building.
 */
#include "server/core/web/tray_frame.h"

#include <tinyxml2.h>

#include <atomic>

#include "server/core/access/user_file.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/server_state.h"
#include "server/core/web/health_summary.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_frame.h"
#include "server/model/device_api.h"
#include "server/model/model_change_count.h"

namespace zb {

namespace {

// Null until a builder is registered; BuildTrayDrain then declines the poll.
std::atomic<EventDrainBuilder> drainBuilder{nullptr};

}  // namespace

TrayFrameKey ReadTrayFrameKey(const HttpRequest& request) {
  TrayFrameKey key;
  key.modelChanges = ModelChangeCount();
  key.stampKnown = DeviceApi::GetChangeStamp(0, &key.stamp) == 0;
  key.scsiPort = ServerState.scsiPort.load();
  key.passwordPrompt = PasswordPromptState.load();
  key.host = request.host;
  return key;
}

bool TrayFrameCache::Find(const TrayFrameKey& key, TrayFrame* frame) const {
  zb::MutexLock guard(lock_);
  if (!kept_ || !(key_ == key)) return false;
  *frame = frame_;
  return true;
}

void TrayFrameCache::Keep(const TrayFrameKey& key, const TrayFrame& frame) {
  zb::MutexLock guard(lock_);
  kept_ = true;
  key_ = key;
  frame_ = frame;
}

std::string BuildTrayFrame(HttpRequest* request) {
  SelectServedController(request);
  // With no controllers the index still ends at 0, so the blocks below must cope with an index
  // that has no controller.
  if (request->controllerIndex >= DeviceApi::GetControllerCount(0) || request->controllerIndex < 0) {
    request->controllerIndex = 0;
  }
  tinyxml2::XMLDocument doc;
  tinyxml2::XMLElement* frame = doc.NewElement("frame");
  doc.InsertEndChild(frame);
  AddAdapterList(request, frame);
  AddFlashSupport(request, frame);
  AddDriverList(request, frame);
  AddHealthBlock(request, frame);
  tinyxml2::XMLPrinter printer(nullptr, true);
  doc.Print(&printer);
  // CStrSize counts the terminating zero byte: a 10-byte text reports 11, and 10 bytes are copied.
  return std::string(printer.CStr(), static_cast<size_t>(printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0));
}

void AppendTrayFrame(PageDocument* doc, const std::string& frame) {
  tinyxml2::XMLElement* root = doc != nullptr ? doc->root : nullptr;
  if (root == nullptr) return;
  tinyxml2::XMLDocument parsed;
  if (parsed.Parse(frame.data(), frame.size()) != tinyxml2::XML_SUCCESS || parsed.RootElement() == nullptr) return;
  for (const tinyxml2::XMLNode* child = parsed.RootElement()->FirstChild(); child != nullptr;
       child = child->NextSibling()) {
    // A node belongs to the document that made it, and `parsed` dies on return, so each child is
    // cloned into `doc`.
    root->InsertEndChild(child->DeepClone(doc));
  }
}

void RegisterEventDrain(EventDrainBuilder builder) { drainBuilder.store(builder); }

EventDrainBuilder FindEventDrain() { return drainBuilder.load(); }

}  // namespace zb
