// The files of the simulated machine's state folder besides "state.json" (sim_json.h):
//   "events.bin"        the pending driver events of every instance: the 8 bytes "NVLEVTS1", the
//                       instance count (uint32), per instance its event count (uint32) and the
//                       44-byte records, oldest first;
//   "flash.bin"         the controllers' flash (sim_flash_file.h);
//   "disks/<id>.json"   one disk without its configuration area (id in lower-case hexadecimal);
//   "config/<id>.bin"   a disk's 2,048-byte configuration area, followed by the 2,048-byte record
//                       waiting for its commit when there is one; no file: the area is all zero;
//   "data/<name>.bin"   one entry of Machine::device_data; the name is the key with every byte
//                       other than a letter, digit, '-', '_' or '.' written as %XX.
// Numbers in host byte order. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "nvlio/sim_machine.h"

namespace nvlsim {

std::string EventsToBytes(const Machine& m);
// Replaces the pending events of every instance of m. False with a reason, m unchanged, when data
// is not of the form above or names another number of instances than m has.
bool EventsFromBytes(const std::string& data, Machine& m, std::string* why);

std::string ConfigToBytes(const Disk& d);
// False with a reason, d unchanged, when data is neither 2,048 nor 4,096 bytes long.
bool ConfigFromBytes(const std::string& data, Disk& d, std::string* why);
// True when the disk's area is all zero and nothing is staged (it needs no file).
bool ConfigIsBlank(const Disk& d);

std::string DiskFileName(uint32_t id);   // "0x101.json"
std::string ConfigFileName(uint32_t id); // "0x101.bin"
// File name of a device-data key, and back (false for a name that no key gives).
std::string DataFileName(const std::string& key);
bool DataKeyOfFile(const std::string& name, std::string* key);

}  // namespace nvlsim
