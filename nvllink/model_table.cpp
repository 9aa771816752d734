/*
 * Maps a controller's PCI device and subsystem ids to a model name through a constant table. Both
 * ids are packed the same way, number above vendor, so a lookup is two integer comparisons per row
 * in a linear search.
 */
#include "nvllink/model_table.h"

namespace nvllink {
namespace {

// Pci(0x0510) gives 0x05101F3C.
constexpr uint32_t Pci(uint32_t device) { return device << 16 | kMakerVendorId; }

// Rows sharing a device id differ by their subsystem id; the last two models are told apart by
// their device id alone (subsystem column 0).
constexpr ModelRow kRows[kModelRowCount] = {
    {Pci(0x0510), Pci(0x0501), "ZephonBay 5805A"},
    {Pci(0x0510), Pci(0x0502), "ZephonBay 5803A"},
    {Pci(0x0510), Pci(0x0503), "ZephonBay 5603A"},
    {Pci(0x0510), Pci(0x0504), "ZephonBay 5607A"},
    {Pci(0x0520), Pci(0x0511), "ZephonBay 5207AS"},
    {Pci(0x0520), Pci(0x0512), "ZephonBay 5236AS"},
    {Pci(0x0520), Pci(0x0513), "ZephonBay 5203AS"},
    {Pci(0x0520), Pci(0x0514), "ZephonBay 5239AS"},
    {Pci(0x0530), Pci(0x0521), "ZephonBay 5862T"},
    {Pci(0x0530), Pci(0x0522), "ZephonBay 5803T"},
    {Pci(0x0530), Pci(0x0523), "ZephonBay 5805T"},
    {Pci(0x0540), Pci(0x0531), "ZephonBay 5207TS"},
    {Pci(0x0540), Pci(0x0532), "ZephonBay 5236TS"},
    {Pci(0x0550), Pci(0x0541), "ZephonBay 5203TS"},
    {Pci(0x0550), Pci(0x0542), "ZephonBay 5239TS"},
    {Pci(0x0560), Pci(0x0551), "ZephonBay 5231TS"},
    {Pci(0x0570), Pci(0x0561), "ZephonBay 5207VS"},
    {Pci(0x0570), Pci(0x0562), "ZephonBay 5236VS"},
    {Pci(0x0580), 0, "ZephonBay 5907V"},
    {Pci(0x0590), 0, "ZephonBay 5931V"},
};

}  // namespace

// The array has no end marker; kModelRowCount is the bound for walking it.
const ModelRow* ModelTable() { return kRows; }

int FindModelRow(uint32_t deviceId, uint32_t subsystemId) {
  for (int i = 0; i < kModelRowCount; ++i) {
    // A zero subsystem column is no wildcard: devices 0x0580 and 0x0590 match only when the caller
    // passes 0. Device 0x0540 with subsystem 0x0532, both packed with the vendor id, gives row 12.
    if (kRows[i].deviceId == deviceId && kRows[i].subsystemId == subsystemId) return i;
  }
  return -1;
}

}  // namespace nvllink
