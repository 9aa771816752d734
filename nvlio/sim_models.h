// The controller models of the maker's line as the PCI bus identifies them: the maker's vendor id
// and, for each of the 20 models, the PCI device id and subsystem id. The enumeration library keeps
// the same table; scenarios name a model and get its ids from here.
#pragma once

#include <cstdint>

namespace nvlsim {

inline constexpr uint16_t kMakerVendorId = 0x1F3C;

struct ModelRow {
  uint16_t device_id;     // PCI device id
  uint16_t subsystem_id;  // PCI subsystem id (its vendor is the maker's); 0: the column is 0
  const char* name;
};

// Order as the enumeration searches it; rows sharing a device id differ by subsystem id.
inline constexpr ModelRow kModelTable[20] = {
    {0x0510, 0x0501, "ZephonBay 5805A"},  {0x0510, 0x0502, "ZephonBay 5803A"},
    {0x0510, 0x0503, "ZephonBay 5603A"},  {0x0510, 0x0504, "ZephonBay 5607A"},
    {0x0520, 0x0511, "ZephonBay 5207AS"}, {0x0520, 0x0512, "ZephonBay 5236AS"},
    {0x0520, 0x0513, "ZephonBay 5203AS"}, {0x0520, 0x0514, "ZephonBay 5239AS"},
    {0x0530, 0x0521, "ZephonBay 5862T"},  {0x0530, 0x0522, "ZephonBay 5803T"},
    {0x0530, 0x0523, "ZephonBay 5805T"},  {0x0540, 0x0531, "ZephonBay 5207TS"},
    {0x0540, 0x0532, "ZephonBay 5236TS"}, {0x0550, 0x0541, "ZephonBay 5203TS"},
    {0x0550, 0x0542, "ZephonBay 5239TS"}, {0x0560, 0x0551, "ZephonBay 5231TS"},
    {0x0570, 0x0561, "ZephonBay 5207VS"}, {0x0570, 0x0562, "ZephonBay 5236VS"},
    {0x0580, 0x0000, "ZephonBay 5907V"},  {0x0590, 0x0000, "ZephonBay 5931V"},
};

}  // namespace nvlsim
