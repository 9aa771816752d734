// The process's one enclosure library behind the C exports: its scripts reach the device
// library's nvl_i2c_transaction, sleep for real and read the system clock. Created on first use,
// never destroyed (a late caller at process exit still finds it); any thread.
#pragma once

#include "bayctl/library/enclosure_library.h"

namespace bayctl {

EnclosureLibrary& ProcessLibrary();

// The bus and sleeper of the process library: nvl_i2c_transaction and a real sleep.
ScriptHost DeviceLibraryHost();

}  // namespace bayctl
