/*
 * Builds the device collections of a page by sending an XmlDeviceVisitor through the storage
 * model. Without a filter the visitor walks the model directly; with one, the filter walks first
 * and gathers nodes, and the visitor then writes just those, in the gathered order. The visitor's
 * parent is set to the new collection before either walk starts.
 */
#include "server/views/device_tree.h"

#include "server/model/device_filter.h"
#include "server/model/raid_system.h"
#include "server/model/storage_device.h"
#include "server/views/xml_device_visitor.h"

namespace zb {

using tinyxml2::XMLElement;

void VisitNodeList(const std::vector<StorageDevice*>& nodes, DeviceVisitor* visitor) {
  if (visitor == nullptr) return;
  for (StorageDevice* node : nodes) {
    if (node != nullptr) node->Accept(visitor);
  }
}

XMLElement* BuildControllersXml(tinyxml2::XMLDocument* doc, uint8_t fullMembers, int controllerIndex) {
  // Tested first because both NewElement and the visitor need the document.
  if (doc == nullptr) return nullptr;
  XMLElement* collection = doc->NewElement("controllers");
  XmlDeviceVisitor visitor(doc);
  visitor.parent = collection;
  visitor.fullMembers = fullMembers;
  RaidSystem::GetInstance()->VisitControllers(&visitor, controllerIndex);
  return collection;
}

XMLElement* BuildDisksXml(tinyxml2::XMLDocument* doc, DeviceFilter* filter) {
  if (doc == nullptr) return nullptr;
  XMLElement* collection = doc->NewElement("disks");
  XmlDeviceVisitor visitor(doc);
  visitor.parent = collection;
  RaidSystem* root = RaidSystem::GetInstance();
  if (filter == nullptr) {
    root->VisitDisks(&visitor);
  } else {
    // The filter is itself a visitor: this pass only fills its node list, so it must finish before
    // the list is written.
    root->VisitDisks(filter);
    VisitNodeList(filter->nodes, &visitor);
  }
  return collection;
}

XMLElement* BuildLogicalsXml(tinyxml2::XMLDocument* doc, DeviceFilter* filter, int controllerIndex) {
  if (doc == nullptr) return nullptr;
  XMLElement* collection = doc->NewElement("logicals");
  XmlDeviceVisitor visitor(doc);
  visitor.parent = collection;
  // Set only in this builder; the others leave the visitor's default.
  visitor.markCritical = 1;
  RaidSystem* root = RaidSystem::GetInstance();
  if (filter == nullptr) {
    root->VisitControllerArrays(&visitor, controllerIndex);
  } else {
    // The controller limit applies while collecting, so the pass over the gathered nodes needs no
    // index.
    root->VisitControllerArrays(filter, controllerIndex);
    VisitNodeList(filter->nodes, &visitor);
  }
  return collection;
}

XMLElement* BuildArraysXml(tinyxml2::XMLDocument* doc, DeviceFilter* filter) {
  if (doc == nullptr) return nullptr;
  XMLElement* collection = doc->NewElement("arrays");
  XmlDeviceVisitor visitor(doc);
  visitor.parent = collection;
  RaidSystem* root = RaidSystem::GetInstance();
  if (filter == nullptr) {
    root->VisitArrays(&visitor);
  } else {
    root->VisitArrays(filter);
    VisitNodeList(filter->nodes, &visitor);
  }
  return collection;
}

}  // namespace zb
