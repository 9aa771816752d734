// Register access to the sensor board of "VZ518" enclosures over the controller's I2C bus
// (nvl_i2c_transaction with the board's fixed 12-byte request). Any thread; each call lasts as long
// as the board takes, so the server makes them on the controller's I2C bus lane (device_jobs.h),
// which also keeps the order of a board's reads and writes.
#pragma once

#include <cstdint>

namespace zb {

// The 12-byte request: controller, 6, 0xF0, 0, 0x14, 0xFE, 0, register, value, 4, sub-address,
// enclosure (the sub-address is sent with reads only; the value is 0 for reads).
void BuildBoardRequest(uint8_t out[12], int controller, int enclosure, int subAddress, int reg, int value, bool read);

// Reads one register (a 4-byte little-endian reply): 0 with *value set, or -1 after printing
// "get 37xx failed, ret=%d \n" with the transaction's result on the console.
int ReadBoardRegister(int controller, int enclosure, int subAddress, int reg, uint32_t* value);

// Writes one byte to a register (64-byte reply buffer, not used): the transaction's result.
int WriteBoardRegister(int controller, int enclosure, int subAddress, int reg, int value);

}  // namespace zb
