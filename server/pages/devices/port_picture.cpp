/*
 * Draws a controller's connectors as a grid of ports with four positions each. ShowGraphic
 * refreshes the model first, asks PortCountOf for the grid's size, then walks the model's disks
 * and marks the cell of each one on this controller, and last writes the grid out as XML. The
 * cells live in one flat vector indexed by port * 4 + position, which the filling loop and the
 * writing loop must compute alike.
 */
#include "server/pages/devices/port_picture.h"

#include <tinyxml2.h>

#include <cstring>
#include <vector>

#include "nvlio/nvlio.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/text_element.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_frame.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/device_api.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

constexpr int kPositionsPerPort = 4;

}  // namespace

// Cuts the model word out from between the two blanks: in "Maker 1958 X" the blanks are at 5 and
// 10, so substr(6, 4) gives "1958" and the answer is 8. The tests for a missing blank must come
// before substr, whose offsets are built from both.
int PortCountOf(bool haveInfo, const std::string& productName, int channelCount) {
  if (!haveInfo) return 10;
  const size_t first = productName.find(' ');
  if (first == std::string::npos) return 10;
  const size_t second = productName.find(' ', first + 1);
  if (second == std::string::npos) return 10;
  const std::string model = productName.substr(first + 1, second - first - 1);
  if (model == "186") return 10;
  if (model == "1958") return 8;
  if (model == "416x_1x") return 2;
  // Whole-number division: 24 channels give 6 ports, 3 channels give none.
  return channelCount / 4;
}

PageDocument* ShowGraphic(WebGuiHandler* handler, HttpRequest* request, SessionInfo*) {
  RaidSystem* root = RaidSystem::GetInstance();
  root->RefreshWhenChanged();
  const int controller = request->controllerIndex;
  auto* doc = new PageDocument(handler->tempDir + "graphic.xml");
  AttachStylesheet(doc, "graphic.xsl");
  tinyxml2::XMLElement* page = doc->CreateRoot();
  doc->SetTitle("Array Management");

  NvlControllerInfoV2 info;
  std::memset(&info, 0, sizeof info);
  const bool haveInfo = DeviceApi::GetControllerInfoV2(0, controller, &info) == 0;
  // strnlen bounds the copy when the name fills its field without a terminator.
  const std::string product(info.product_name, strnlen(info.product_name, sizeof info.product_name));
  const int ports = PortCountOf(haveInfo, product, info.channel_count);

  std::vector<const char*> states(static_cast<size_t>(ports) * kPositionsPerPort, "no");
  for (int i = 0; i < root->DiskCount(); ++i) {
    PhysicalDisk* disk = root->GetDisk(i);
    if (disk == nullptr) continue;
    NvlDeviceInfoV4 device;
    std::memset(&device, 0, sizeof device);
    device.size = sizeof device;
    if (DeviceApi::GetDeviceInfoV4(0, disk->id, &device) != 0) continue;
    if (device.disk.controller != controller) continue;
    int port, position;
    // With eight ports the channel is the port and the device number the position. Otherwise the
    // channel alone carries both: channel 6 is port 1, position 2.
    if (ports == 8) {
      port = device.disk.channel;
      position = device.disk.device;
    } else {
      port = device.disk.channel / kPositionsPerPort;
      position = device.disk.channel % kPositionsPerPort;
    }
    // Keeps the index inside the vector: with 10 ports, channel 44 would be port 11 and is left
    // out.
    if (port >= ports || position >= kPositionsPerPort) continue;
    const bool disabled = (device.disk.flags & DiskFlag::Disabled) != 0;
    states[static_cast<size_t>(port * kPositionsPerPort + position)] = disabled ? "disable" : "normal";
  }

  tinyxml2::XMLElement* portsElement = doc->NewElement("ports");
  portsElement->InsertEndChild(TextElement(doc, "portnum", ports));
  for (int p = 0; p < ports; ++p) {
    tinyxml2::XMLElement* port = doc->NewElement("port");
    port->SetAttribute("pid", p + 1);
    for (int d = 0; d < kPositionsPerPort; ++d) {
      tinyxml2::XMLElement* diskElement = doc->NewElement("disk");
      tinyxml2::XMLElement* flags = doc->NewElement("flags");
      flags->SetAttribute("des", states[static_cast<size_t>(p * kPositionsPerPort + d)]);
      diskElement->InsertEndChild(flags);
      diskElement->InsertEndChild(TextElement(doc, "port_id", p));
      diskElement->InsertEndChild(TextElement(doc, "disk_id", d));
      port->InsertEndChild(diskElement);
    }
    portsElement->InsertEndChild(port);
  }
  page->InsertEndChild(portsElement);
  AddPageFrameBlocks(request, page);
  return doc;
}

}  // namespace zb
