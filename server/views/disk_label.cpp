#include "server/views/disk_label.h"

#include "server/model/physical_disk.h"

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
