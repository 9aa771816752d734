// The visitor's shared pieces: construction, text elements, status flags and the bus element.
#include "server/views/xml_device_visitor.h"

#include <vector>

#include "server/core/runtime/request_vocabulary.h"
#include "server/core/runtime/text_element.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_controller.h"
#include "server/model/storage_device.h"
#include "server/views/device_ids.h"

namespace zb {

using tinyxml2::XMLElement;

XmlDeviceVisitor::XmlDeviceVisitor(tinyxml2::XMLDocument* doc) : doc_(doc) {}

XMLElement* XmlDeviceVisitor::AddText(XMLElement* to, const char* name, const std::string& text) {
  // Texts come from the driver or the model: bounded here, sanitised by TextElement (a text within
  // the bound goes as it is, without a copy).
  XMLElement* element = text.size() > kMaxDeviceTextLength
                            ? TextElement(doc_, name, text.substr(0, kMaxDeviceTextLength).c_str())
                            : TextElement(doc_, name, text.c_str());
  if (element != nullptr && to != nullptr) to->InsertEndChild(element);
  return element;
}

XMLElement* XmlDeviceVisitor::AddNumber(XMLElement* to, const char* name, int value) {
  XMLElement* element = TextElement(doc_, name, value);
  if (element != nullptr && to != nullptr) to->InsertEndChild(element);
  return element;
}

XMLElement* XmlDeviceVisitor::AddFlags(XMLElement* to, StorageDevice* device) {
  std::string text;
  uint32_t mask = 0;
  device->GetStatusText(text, mask, markCritical != 0);
  XMLElement* flags = doc_->NewElement("flags");
  if (text.size() > kMaxDeviceTextLength) text.resize(kMaxDeviceTextLength);
  flags->SetAttribute("des", text.c_str());
  std::vector<std::string> words;
  GetStatusWords(static_cast<int>(mask), &words);
  for (const std::string& word : words) {
    XMLElement* flag = doc_->NewElement("flag");
    flag->SetAttribute("id", word.c_str());
    flags->InsertEndChild(flag);
  }
  to->InsertEndChild(flags);
  return flags;
}

void XmlDeviceVisitor::VisitBus(RaidChannel* channel) {
  result = nullptr;
  if (channel == nullptr) return;
  XMLElement* bus = doc_->NewElement("bus");
  std::string id;
  MakeBusId(channel->channelIndex, id);
  bus->SetAttribute("id", id.c_str());
  // The channel keeps no device id of its own; "dev0" names its first disk (disk_0 when empty).
  const PhysicalDisk* first = channel->deviceCount > 0 ? channel->disks[0] : nullptr;
  MakeDiskId(first != nullptr ? first->id : 0, id);
  bus->SetAttribute("dev0", id.c_str());
  if (fullMembers == 1) {
    for (int i = 0; i < channel->deviceCount && i < RaidChannel::kMaxDisks; ++i) {
      PhysicalDisk* disk = channel->disks[i];
      if (disk == nullptr) continue;
      result = nullptr;
      disk->Accept(this);
      if (result != nullptr) bus->InsertEndChild(result);
    }
  }
  result = bus;
}

}  // namespace zb
