// Conversion of a Machine to and from its JSON form. The state file ("state.json", format 2) holds
// the machine without its disks, pending events, flash, configuration areas and device data, which
// have files of their own (sim/state_files.h); it lists the disk ids, and each disk is a JSON file
// of its own. A state file of format 1 (everything in one file, written by earlier versions) is
// still read. Reading is strict, so a damaged file is rejected as a whole instead of being half
// read; cross references are checked afterwards by CheckMachine (sim/machine_check.h).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "nvlio/sim_machine.h"

namespace nvlsim {

nlohmann::json CoreToJson(const Machine& m);

// The same as the text of CoreToJson (members in another order), with the text of each driver
// instance, controller and array taken from `cache` while the object is unchanged: a change of one
// object serialises only that object. The cache belongs to one writer (the store).
struct CoreTextCache {
  std::map<uint32_t, std::pair<DriverInstanceCore, std::string>> instances;  // by index
  std::map<uint32_t, std::pair<ControllerCore, std::string>> controllers;    // by index
  std::map<uint32_t, std::pair<Array, std::string>> arrays;                  // by id
};
std::string CoreToText(const Machine& m, CoreTextCache& cache);

// Fills m from j. Format 2 leaves m.disks empty and puts the ids of the disks to read into
// *disk_ids; format 1 fills the disks (and pending events) too and leaves *disk_ids empty. Returns
// false with a reason in *error (m is then unspecified) when a field is missing, has the wrong type
// or an impossible value.
bool MachineFromJson(const nlohmann::json& j, Machine& m, std::vector<uint32_t>* disk_ids, std::string* error);

// One disk without its configuration area, and back (false with a reason).
nlohmann::json DiskToJson(const DiskCore& d);
bool DiskFromJson(const nlohmann::json& j, DiskCore& d, std::string* error);

// Lower-case hexadecimal text of bytes, and back (false on odd length or a non-hex character).
std::string ToHex(const uint8_t* data, size_t size);
bool FromHex(const std::string& text, std::vector<uint8_t>& out);

}  // namespace nvlsim
