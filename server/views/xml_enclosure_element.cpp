// The enclosure element of a controller's enclosure. Its content (identification, sensors and
// slots) is written with the enclosure views; until then no element is written, and the controller
// element lists no enclosure for a driver with enclosure support.
#include "server/views/xml_device_visitor.h"

void XmlDeviceVisitor::VisitEnclosure(int controllerIndex, int enclosureIndex) {
  (void)controllerIndex;
  (void)enclosureIndex;
  result = nullptr;
}
