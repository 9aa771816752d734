// The process's one enclosure library behind the C exports: its scripts reach the device
// library's nvl_i2c_transaction, sleep for real and read the system clock. Created on first use,
// never destroyed (a late caller at process exit still finds it); any thread.
#pragma once

#include "bayctl/library/enclosure_library.h"

namespace bayctl {

EnclosureLibrary& ProcessLibrary();

// The bus and sleeper of the process library: nvl_i2c_transaction, a real sleep that ends early
// once waits are stopped, the monotonic clock, and the stop test.
ScriptHost DeviceLibraryHost();

// Calls off every wait of the process library's scripts: a sleep under way ends at once, and every
// sleep from now on fails, until ResumeScriptWaits (which nvl_bayctl_deinit calls as it ends). Any
// thread; takes no lock of the library.
void StopScriptWaits();
void ResumeScriptWaits();

}  // namespace bayctl
