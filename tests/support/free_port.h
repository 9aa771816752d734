// Loopback ports for tests that run side by side under ctest.
#pragma once

namespace zb::test {

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0, read back, closed).
// Another process may take it before the caller does; the caller binds it soon. 0 on failure.
int FindFreePort();

// Two free ports that differ (e.g. web port and event port). False on failure.
bool FindFreePorts(int* first, int* second);

// Waits until something accepts connections on 127.0.0.1:port, trying every 20 ms, at most
// timeout_ms. True when a connection was accepted (it is closed again at once).
bool WaitForPort(int port, int timeout_ms);

// True when a TCP connection to `address`:port succeeds now (address in dotted form).
bool CanConnect(const char* address, int port);

}  // namespace zb::test
