// The collection builders of the device tree: what the page handlers call to put controllers,
// disks and arrays into a page.
//
// Each builder creates its collection element in `doc` (normally the PageDocument being built),
// takes the current model with RaidSystem::GetInstance, walks it with an XmlDeviceVisitor (with a
// filter: runs the filter first, then writes the devices it collected) and returns the collection.
// The caller links the element into its page at once; the document owns it. A filter stays the
// caller's (the pages delete it after reading what they need).
// Threads: the page request's thread inside the cgi dispatch. Failures: null only when doc is null.
#pragma once

#include <tinyxml2.h>

#include <cstdint>
#include <vector>

namespace zb {

class DeviceFilter;
class DeviceVisitor;
class StorageDevice;

// "controllers": the "controller" element of the controller `controllerIndex` (of every controller
// when arrays may span controllers). fullMembers 1 writes array members in full.
tinyxml2::XMLElement* BuildControllersXml(tinyxml2::XMLDocument* doc, uint8_t fullMembers, int controllerIndex);
// "disks": one "disk" element per disk of the model, or per disk the filter collects.
tinyxml2::XMLElement* BuildDisksXml(tinyxml2::XMLDocument* doc, DeviceFilter* filter);
// "logicals": one "array" element per top-level array of the controller (all of them when arrays
// may span controllers), or per such array the filter collects; critical members are marked.
tinyxml2::XMLElement* BuildLogicalsXml(tinyxml2::XMLDocument* doc, DeviceFilter* filter, int controllerIndex);
// "arrays": one "array" element per top-level array, or per array the filter collects.
tinyxml2::XMLElement* BuildArraysXml(tinyxml2::XMLDocument* doc, DeviceFilter* filter);

// Calls Accept(visitor) on every node in order (null nodes skipped).
void VisitNodeList(const std::vector<StorageDevice*>& nodes, DeviceVisitor* visitor);

}  // namespace zb
