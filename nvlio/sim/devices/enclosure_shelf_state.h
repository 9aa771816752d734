// The disk enclosures of the simulated machine ("enclosures" of a controller in the scenario): their
// identification, the information records of every generation, their elements (power supplies,
// fans, temperature and voltage sensors, anything else by type code) and, for the "VZ518" model,
// the sensor board with its registers on the controller's I2C bus.
//
// Scenario keys of one enclosure (every key may be left out):
//   "product" (up to 16 characters, default "ZephonBay 3762A"), "vendor" (8, "NVL"), "revision"
//   (8, "1.00"), "type" (0..255, 1), "offline" (bit 0 of byte 3), "board_bit" (a single set bit, 1),
//   "address" (0..255, the enclosure processor's I2C sub-address, 0), "versions" (the information
//   records that answer, a list of 1..4, default all four), "element_count" (what the records
//   report, default the number of elements, at most 255), "elements" (list of {"type": "power",
//   "fan", "temperature", "voltage" or a code 1..255, "name" (up to 31 characters), "status"
//   0..255, "value" 0..4294967295}), "board" ({"fans": three raw values, "temperatures": four raw
//   values in 1/100 degrees C, "voltages": four in mV, "redundant_power": raw value; each
//   default: fans 3000, temperatures 4000 2500 3000 3000, voltages 1000 1800 3300 12000, power 1}).
//
// Texts are written NUL-padded into their fields. Pure functions over a state the caller keeps.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nvlio/nvlio.h"

namespace nvlsim {

struct ShelfElement {
  uint8_t type = 3;
  uint8_t status = 1;
  uint32_t value = 0;
  std::string name;
};

// The sensor board of a "VZ518" enclosure: the registers it reads (16..18 fans, 32..35
// temperatures, 48..51 voltages, 64 redundant power) and the six fault flags written to 80..85.
struct ShelfBoard {
  std::array<uint32_t, 3> fans{3000, 3000, 3000};
  std::array<uint32_t, 4> temperatures{4000, 2500, 3000, 3000};
  std::array<uint32_t, 4> voltages{1000, 1800, 3300, 12000};
  uint32_t redundant_power = 1;
  std::array<uint8_t, 6> faults{};  // registers 80..85 as last written
};

struct ShelfEnclosure {
  std::string product = "ZephonBay 3762A";
  std::string vendor = "NVL";
  std::string revision = "1.00";
  uint8_t type = 1;
  bool offline = false;
  uint32_t board_bit = 1;
  uint8_t address = 0;
  std::vector<int> versions{1, 2, 3, 4};
  int element_count = -1;  // -1: the number of elements
  std::vector<ShelfElement> elements;
  bool has_board = false;
  ShelfBoard board;

  bool Answers(int version) const;
  uint32_t ElementCount() const;
  // The bit number of board_bit: the board's I2C sub-address.
  int BoardSubAddress() const;
};

// JSON of one controller's enclosure list and back; a bad value throws std::runtime_error with the
// reason. The scenario uses the same keys.
nlohmann::json ShelvesToJson(const std::vector<ShelfEnclosure>& list);
std::vector<ShelfEnclosure> ShelvesFromJson(const nlohmann::json& j);

// Fills the information record of `version` (1..4) of an enclosure; size is the caller's record
// size. False when the enclosure does not answer that version or the record is too small.
bool FillShelfInfo(const ShelfEnclosure& e, int version, void* record, size_t size);
// Fills element `index`; false when there is no such element.
bool FillShelfElement(const ShelfEnclosure& e, int index, NvlEnclosureElementInfo* out);

// True for a request to a sensor board (bus 6, address byte 0xF0, at least 12 bytes).
bool IsBoardRequest(const uint8_t* request, uint32_t length);
// Answers one board request: a read of 16..18, 32..35, 48..51 or 64 (byte 10 must be the board's
// sub-address) gives the register as 4 little-endian bytes; a write of 80..85 stores byte 8.
// 0 with *received set, -1 for anything else (state unchanged). *changed on a stored write.
int BoardTransaction(ShelfBoard& b, int subAddress, const uint8_t* request, uint32_t length, uint8_t* reply,
                     uint32_t capacity, uint32_t* received, bool* changed);
// Sets one read register of the board; false with a reason for another register.
bool SetBoardRegister(ShelfBoard& b, int reg, uint32_t value, std::string* why);

}  // namespace nvlsim
