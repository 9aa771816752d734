// XmlDeviceVisitor: the device-tree writer. It turns the storage model into the XML elements of the
// pages: "controller", "bus", "disk", "array" and their "dev_ref" references, and the back-plane
// block "back_info".
//
// Ownership: every element is created in the document given to the constructor (TinyXML-2 elements
// belong to their document). A visit hands its element to `parent` when that is set (the parent
// then holds it) or leaves it in `result`, which the caller links at once; an element never linked
// is freed with its document. The visitor holds no device pointer after a visit.
// Threads: a visitor is an automatic object of one page request (the cgi dispatch); it takes no lock
// and must only walk the model instance the request holds. What it reads over a controller's I2C
// bus (enclosure processor registers, enclosure boards, the back-plane board) runs as device reads
// on that bus's lane (core/runtime/device_reads.h): a visit waits for them at most what is left of
// the thread's device wait and otherwise writes the values read last (nothing when none was read
// or the last read failed), so a bus that does not answer holds the page about a second at most.
// Failures: a failed device-library call inside a visit only leaves out the elements that depend
// on it; no visit reports an error.
#pragma once

#include <tinyxml2.h>

#include <cstdint>
#include <string>

#include "server/model/device_visitor.h"

namespace zb {

class RaidSystem;

class StorageDevice;

class XmlDeviceVisitor : public DeviceVisitor {
 public:
  // result null, the three bytes 0, parent null; doc is not owned and must outlive the visitor.
  explicit XmlDeviceVisitor(tinyxml2::XMLDocument* doc);

  // The "controller" element with its link data, "newinfo", rebuild settings, "back_info" and its
  // enclosures with their disks.
  void VisitController(RaidController* controller) override;
  // The "bus" element of a channel (and, with fullMembers, its disks). Neither reads nor writes
  // parent.
  void VisitBus(RaidChannel* channel) override;
  // The "disk" element, or "dev_ref" type "LDT_DEVICE" in reference mode.
  void VisitDisk(PhysicalDisk* disk) override;
  // The "array" element with members, SSD cache and operations, or "dev_ref" type "LDT_ARRAY" in
  // reference mode.
  void VisitArray(RaidArray* array) override;

  // A new "back_info" element in result, filled from the back-plane board over I2C (empty with the
  // plain-model flag, or without readings). Never touches parent.
  void VisitBackPlaneInfo(RaidController* controller);
  // The "enclosure" element of an enclosure of a controller (index -1: the directly attached
  // disks) in result; null when nothing can be written. Never touches parent.
  void VisitEnclosure(int controllerIndex, int enclosureIndex);

  tinyxml2::XMLElement* result = nullptr;
  tinyxml2::XMLElement* parent = nullptr;
  uint8_t fullMembers = 0;
  uint8_t markCritical = 0;
  uint8_t referenceMode = 0;

 private:
  // The visiting protocol: a scope saves and clears parent; Finish appends result to the saved
  // parent (when set) and restores it, on every path out of a visit.
  class Scope {
   public:
    explicit Scope(XmlDeviceVisitor* visitor) : visitor_(visitor), saved_(visitor->parent) { visitor->parent = nullptr; }
    ~Scope() {
      if (saved_ != nullptr && visitor_->result != nullptr) saved_->InsertEndChild(visitor_->result);
      visitor_->parent = saved_;
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    XmlDeviceVisitor* visitor_;
    tinyxml2::XMLElement* saved_;
  };

  // Appends a text element (sanitised text) / a "%d" text element to `to`; returns it.
  tinyxml2::XMLElement* AddText(tinyxml2::XMLElement* to, const char* name, const std::string& text);
  tinyxml2::XMLElement* AddNumber(tinyxml2::XMLElement* to, const char* name, int value);
  // The "flags" element of a disk or array: "des" and one "flag" per status word.
  tinyxml2::XMLElement* AddFlags(tinyxml2::XMLElement* to, StorageDevice* device);
  // The "checkdisk" element of a disk, when the driver offers the check (asked once per visitor).
  void AddCheckDisk(tinyxml2::XMLElement* to, PhysicalDisk* disk);
  bool diskCheckKnown_ = false;
  bool diskCheck_ = false;
  void AddNewInfo(tinyxml2::XMLElement* to, int controllerIndex);
  // Both read the root the controller belongs to (the one being walked), never the current one.
  void AddRebuildSettings(tinyxml2::XMLElement* to, RaidSystem* root, int controllerIndex);
  void AddEnclosureLinks(tinyxml2::XMLElement* to, int controllerIndex);
  void AddVirtualEnclosure(tinyxml2::XMLElement* to, RaidSystem* root, int controllerIndex);
  // The SSD-cache rows of an array; true when the array has a cache entry.
  bool AddSsdCache(tinyxml2::XMLElement* element, tinyxml2::XMLElement* members, RaidArray* array,
                   int* policyOut, uint32_t* cacheIdOut);
  void AddArrayOperations(tinyxml2::XMLElement* element, RaidArray* array, int cachePolicy);

  tinyxml2::XMLDocument* doc_;
};

// Longest text taken from the driver or the model into a page element; longer texts are cut.
inline constexpr size_t kMaxDeviceTextLength = 256;

}  // namespace zb
