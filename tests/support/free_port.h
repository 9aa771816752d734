// Loopback ports for tests that run side by side under ctest.
#pragma once

namespace zb::test {

// A TCP port that was free a moment ago, below the kernel's range for outgoing connections (so no
// outgoing connection takes it) and reserved for this process by a lock file in /tmp/zb-test-ports
// (so no other test process is handed it while this one lives). A process that is no test may
// still bind it first. 0 on failure.
int FindFreePort();

// Two free ports that differ (e.g. web port and event port). False on failure.
bool FindFreePorts(int* first, int* second);

// Waits until something accepts connections on 127.0.0.1:port, trying every 20 ms, at most
// timeout_ms. True when a connection was accepted (it is closed again at once).
bool WaitForPort(int port, int timeout_ms);

// True when a TCP connection to `address`:port succeeds now (address in dotted form).
bool CanConnect(const char* address, int port);

}  // namespace zb::test
