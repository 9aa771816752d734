// The one label of a disk that the pages compose: its slot and its model ("1/11 ZB-SAS600"), as the
// array page's disk table shows them. The model is the disk's model text without its serial number.
// Threads: reads the disk object only, under the model's rules.
#pragma once

#include <string>

class PhysicalDisk;

// The model text without "-<serial>" when the serial number follows a character in it; the model
// text unchanged otherwise.
std::string PlainModelText(const PhysicalDisk& disk);

// "<location> <plain model>", or the location alone when the model text is empty.
std::string DiskLabel(const PhysicalDisk& disk);
