// The enclosure element reaches the sensor board of "VZ518" enclosures through these hooks, which
// the enclosure status service (a layer above the views) installs at start-up. Until they are
// installed a board register read fails and no board elements are written.
//
// Threads: install once at start-up, before pages are served; the hooks are then called from page
// threads. The installed object must outlive every later call.
#pragma once

#include <tinyxml2.h>

#include <cstdint>

namespace zb {

class EnclosureBoardHooks {
 public:
  virtual ~EnclosureBoardHooks() = default;
  // Reads one board register; 0 with *value set, -1 when the read failed.
  virtual int ReadBoardRegister(int controller, int enclosure, int subAddress, int reg, uint32_t* value) = 0;
  // Evaluates the board and appends its "fan", "temperature", "voltage" and "power" elements to
  // parent (which belongs to the page's document).
  virtual void AddBoardSensorElements(int controller, int enclosure, int subAddress, tinyxml2::XMLElement* parent) = 0;
};

// Null (the default) turns the board parts of the element off. The caller keeps ownership.
void SetEnclosureBoardHooks(EnclosureBoardHooks* hooks);
EnclosureBoardHooks* GetEnclosureBoardHooks();

}  // namespace zb
