// Conversion of a Machine to and from its JSON form (the state file). The state file is the
// library's own format: every field is written except the controllers' flash, which has a file of its
// own (sim_flash_file.h; a state file that still carries flash is read with it); reading is strict,
// so a damaged file is rejected as a whole instead of being half read.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "nvlio/sim_machine.h"

namespace nvlsim {

nlohmann::json MachineToJson(const Machine& m);

// Fills m from j. Returns false with a reason in *error (m is then unspecified) when a field is
// missing, has the wrong type or an impossible value.
bool MachineFromJson(const nlohmann::json& j, Machine& m, std::string* error);

// Lower-case hexadecimal text of bytes, and back (false on odd length or a non-hex character).
std::string ToHex(const uint8_t* data, size_t size);
bool FromHex(const std::string& text, std::vector<uint8_t>& out);

}  // namespace nvlsim
