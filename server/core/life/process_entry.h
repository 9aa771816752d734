// The process entry of zbnode.
#pragma once

namespace zb {

// Runs zbnode with its command line (exactly six arguments after the program name: SCSI port,
// interface mode, web port, event port, remote-access flag, driver name) until the stop event
// "nvlzb_terminate_node_<pid in hex>" is signalled (or SIGTERM/SIGINT arrives, whose handler only
// signals that event). Returns the exit code: -1 for a wrong argument count or when the stop event
// cannot be created; 255 when the start-up thread ended within its first 2 seconds, or later
// because the web server could not listen; 0 after a normal stop. Called once, from main, on the main thread.
int ServerMain(int argc, char* argv[]);

}  // namespace zb
