/*
 * Builds form-encoded request bodies and reads the server's XML answers into plain structs. Each
 * reader parses into its own local document, has PageRoot() check the root element, walks down to
 * its list and copies texts out through ChildText(), which also applies the length limits. Results
 * are copies, so they outlive the document. The readers append to the caller's vector and do not
 * clear it first.
 */
#include "desktop/tray/tray_replies.h"

#include <tinyxml2.h>

#include <cstring>

#include "shell/http/form_encoding.h"

namespace zb::desktop {
namespace {

using tinyxml2::XMLElement;

// The text of the first child element `name`, cut to maxLen characters; false when missing or empty.
bool ChildText(const XMLElement* parent, const char* name, size_t maxLen, std::string* out) {
  // A null parent is allowed, so callers can pass on a failed lookup without testing it.
  const XMLElement* child = parent ? parent->FirstChildElement(name) : nullptr;
  const char* text = child ? child->GetText() : nullptr;
  if (text == nullptr || *text == '\0') return false;
  *out = std::string(text).substr(0, maxLen);
  return true;
}

// The caller supplies the document because it owns the returned element; the pointer is valid only
// while doc lives and is not parsed again. Empty text is a parse error and gives null too.
const XMLElement* PageRoot(tinyxml2::XMLDocument& doc, const std::string& xml) {
  if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS) return nullptr;
  const XMLElement* root = doc.RootElement();
  if (root == nullptr || std::strcmp(root->Name(), "nvl_keepwell_page") != 0) return nullptr;
  return root;
}

}  // namespace

std::string FormatGetEventBody(const std::string& token) {
  std::string body = "func=GetEvent&queue=1&alarm=1";
  if (!token.empty()) body += "&token=" + client::PercentEncode(token);
  return body;
}

std::string FormatUnplugBody(bool isArray, const std::string& id, const std::string& token) {
  // The first literal is made a std::string because two character pointers cannot be added.
  std::string body = std::string("userid=&func=") + (isArray ? "UnplugArray" : "UnplugDisk") +
                     "&devid=" + client::PercentEncode(id);
  if (!token.empty()) body += "&token=" + client::PercentEncode(token);
  return body;
}

bool ParseEventsReply(const std::string& xml, std::vector<TrayEvent>* events) {
  tinyxml2::XMLDocument doc;
  const XMLElement* root = PageRoot(doc, xml);
  const XMLElement* list = root ? root->FirstChildElement("events") : nullptr;
  // An answer without an events element fails, while an empty one succeeds and adds nothing.
  if (list == nullptr) return false;
  for (const XMLElement* e = list->FirstChildElement("event"); e; e = e->NextSiblingElement()) {
    TrayEvent event;
    // Too long a text is cut and the event kept; a missing or empty one drops the event.
    if (!ChildText(e, "type", 39, &event.type) || !ChildText(e, "time", 63, &event.time) ||
        !ChildText(e, "des", 511, &event.description))
      continue;
    events->push_back(event);
  }
  return true;
}

bool ParseDeviceListReply(const std::string& xml, std::vector<UnplugCandidate>* candidates) {
  tinyxml2::XMLDocument doc;
  const XMLElement* root = PageRoot(doc, xml);
  const XMLElement* raid = root ? root->FirstChildElement("nvl_raid") : nullptr;
  // Only the nvl_raid element is required. Without disks or logicals that part is skipped and the
  // answer still counts as read.
  if (raid == nullptr) return false;
  if (const XMLElement* disks = raid->FirstChildElement("disks")) {
    for (const XMLElement* d = disks->FirstChildElement("disk"); d; d = d->NextSiblingElement()) {
      std::string model, location;
      if (!ChildText(d, "model", 63, &model) || !ChildText(d, "location", 63, &location)) continue;
      bool unplug = false;
      // A disk may list several operations, so the scan goes on until one is Unplug: Init followed
      // by Unplug qualifies.
      for (const XMLElement* op = d->FirstChildElement("operation"); op && !unplug;
           op = op->NextSiblingElement("operation"))
        unplug = op->GetText() && std::strcmp(op->GetText(), "Unplug") == 0;
      if (!unplug) continue;
      const char* id = d->Attribute("id");
      // Location and model may reach 63 characters each, 127 with the space, so the joined label
      // is cut again.
      candidates->push_back({std::string(id ? id : "").substr(0, 32),
                             (location + " " + model).substr(0, 63), false});
    }
  }
  if (const XMLElement* logicals = raid->FirstChildElement("logicals")) {
    for (const XMLElement* a = logicals->FirstChildElement("array"); a; a = a->NextSiblingElement("array")) {
      std::string name, operation;
      if (!ChildText(a, "name", 39, &name) || !ChildText(a, "operation", 63, &operation) ||
          operation != "Unplug")
        continue;
      const char* id = a->Attribute("id");
      // The true marks an array, which later makes FormatUnplugBody() send UnplugArray. Arrays
      // follow the disks, and the menu keeps that order.
      candidates->push_back({std::string(id ? id : "").substr(0, 32), name, true});
    }
  }
  return true;
}

bool ParseMessageReply(const std::string& xml, std::string* message) {
  tinyxml2::XMLDocument doc;
  const XMLElement* root = PageRoot(doc, xml);
  const XMLElement* messages = root ? root->FirstChildElement("messages") : nullptr;
  // If the page or its messages element is missing, messages is null and ChildText() returns false
  // with the output untouched.
  return ChildText(messages, "message", 511, message);
}

}  // namespace zb::desktop
