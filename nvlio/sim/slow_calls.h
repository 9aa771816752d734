// Slow calls of the simulator: the environment variable NVLIO_SLOW_CALLS ("name=ms[,name=ms...]",
// for instance "nvl_i2c_transaction=200,nvl_load_flash=5000") makes each named call of the device
// library wait that many milliseconds (at most 600,000) before it runs, holding no lock of the
// simulator, as a slow controller or device behind it would; each wait first prints "nvlsim: <name> waits
// <ms> ms" on stderr. Entries that do not parse are ignored.
// An I2C entry may name one bus, or one device on a bus: "nvl_i2c_transaction@40=1000" slows only
// the transactions on bus 0x40 (the request's second byte), "nvl_i2c_transaction@40.6c=1000" only
// those with address byte 0x6C (the request's third byte) on it (two hexadecimal digits each); a
// plain name slows every transaction. Names are matched exactly, the digits in either case.
// NVLIO_SLOW_CALLS_END names a file: once it exists, every wait ends (a test sets the calls far
// longer than it will ever wait, and ends them itself when it has seen what it needs).
// Read at each call; any thread.
#pragma once

namespace nvlsim {

// Waits as NVLIO_SLOW_CALLS asks for the call `name` (an I2C transaction on `bus` with `address`,
// or -1 for a call without them), or until the file NVLIO_SLOW_CALLS_END names exists; returns at
// once for a call it does not name.
void WaitAsSlowCall(const char* name, int bus = -1, int address = -1);

// The wait `setting` sets for `name` on `bus` and `address`, in milliseconds (0 when none; the first
// entry that applies counts).
int SlowCallMs(const char* setting, const char* name, int bus = -1, int address = -1);

}  // namespace nvlsim
