#include "server/views/disk_label.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <utility>
#include <vector>

#include "server/model/physical_disk.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

// Where `name` first stands in `text` as a whole word (no letter, digit, '_' or '/' touching it);
// npos when nowhere.
size_t WordAt(const std::string& text, const std::string& name) {
  const auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '/'; };
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const size_t end = at + name.size();
    if ((at == 0 || !part(text[at - 1])) && (end == text.size() || !part(text[end]))) return at;
  }
  return std::string::npos;
}

// How the model's creation texts name a disk: "Port " and its location after the controller number.
std::string PortName(const PhysicalDisk& disk) {
  const std::string& location = disk.locationText;
  const size_t slash = location.find('/');
  return "Port " + (slash == std::string::npos ? location : location.substr(slash + 1));
}

}  // namespace

std::string PlainModelText(const PhysicalDisk& disk) {
  std::string model = disk.modelText;
  const std::string& serial = disk.serialText;
  if (serial.empty()) return model;
  const size_t at = model.find(serial);
  if (at != std::string::npos && at >= 1) model.erase(at - 1, serial.size() + 1);
  return model;
}

std::string DiskLabel(const PhysicalDisk& disk) {
  const std::string model = PlainModelText(disk);
  return model.empty() ? disk.locationText : disk.locationText + " " + model;
}

std::string WithLabelsOfNamedDisks(const std::string& text, RaidSystem* root) {
  if (root == nullptr || text.empty()) return text;
  std::vector<std::pair<size_t, std::string>> named;  // where the text names the disk, its label
  for (int i = 0; i < root->DiskCount(); ++i) {
    PhysicalDisk* disk = root->GetDisk(i);
    if (disk == nullptr || disk->locationText.empty()) continue;
    size_t at = disk->identifier.empty() ? std::string::npos : WordAt(text, disk->identifier);
    const std::string port = PortName(*disk);
    const size_t portAt = WordAt(text, port);
    if (portAt != std::string::npos) {
      int holders = 0;
      for (int j = 0; j < root->DiskCount(); ++j) {
        const PhysicalDisk* other = root->GetDisk(j);
        if (other != nullptr && PortName(*other) == port) ++holders;
      }
      if (holders == 1 && portAt < at) at = portAt;
    }
    if (at == std::string::npos) continue;
    // A disk the model lists twice (while it rebuilds its disk objects) is named once.
    std::string label = DiskLabel(*disk);
    bool listed = false;
    for (const auto& item : named) listed = listed || item.second == label;
    if (!listed) named.emplace_back(at, std::move(label));
  }
  if (named.empty()) return text;
  std::sort(named.begin(), named.end());
  std::string labels;
  for (const auto& [at, label] : named) labels += labels.empty() ? label : ", " + label;
  std::string out = text;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + (named.size() == 1 ? " Disk: " : " Disks: ") + labels + ".";
}

}  // namespace zb
