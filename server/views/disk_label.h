// The one label of a disk that the pages compose: its slot and its model ("1/11 ZB-SAS600"), as the
// array page's disk table shows them. The model is the disk's model text without its serial number.
// Threads: reads the disk object only, under the model's rules.
#pragma once

#include <string>

namespace zb {

class PhysicalDisk;
class RaidSystem;

// The model text without "-<serial>" when the serial number follows a character in it; the model
// text unchanged otherwise.
std::string PlainModelText(const PhysicalDisk& disk);

// "<location> <plain model>", or the location alone when the model text is empty.
std::string DiskLabel(const PhysicalDisk& disk);

// The storage model's result texts name disks their own way: by driver name ("Device_1_12") or by
// port ("Port 12", the location after the controller number). Returns `text` with the labels of
// the disks of `root` it names that way after it, in the order the text names them, each once:
// " Disk: 1/12 ZB-SAS600." or " Disks: 1/11 ZB-SAS600, 1/12 ZB-SAS600.". A name counts only as
// a whole word ("Device_1_1" is not in "Device_1_12", "Port 1" not in "Port 12"); a port that
// more than one disk of the model has names none of them. `text` unchanged when it names none.
// Reads the model's disk list: call where the model may be read (the dispatch lock).
std::string WithLabelsOfNamedDisks(const std::string& text, RaidSystem* root);

}  // namespace zb
