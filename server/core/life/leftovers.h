// What earlier server processes left behind when they ended without cleaning up (a crash, a kill):
// removed at start-up, before the server writes anything.
#pragma once

#include <string>
#include <vector>

namespace zb {

// Removes, printing "Removed leftover <path>" for each:
//  - temporary copies of the server's data files (".<name>.XXXXXX" of an atomic write, for the
//    names "DrvSvr.ini" and those beginning with "nvlzb" or "nvlrec_") in the program folder, the
//    settings folder and in each of `dataFolders`, when they are older than kLeftoverAgeSeconds (a
//    server of another driver may be writing its own file right now);
//  - the private temporary folders of processes that no longer exist (RemoveStaleTempFolders);
//  - the stop events ("/nvlzb_terminate_node_<pid>" semaphores) of processes that no longer exist.
// Returns the number of things removed. Called once by the process entry; any thread.
int RemoveLeftovers(const std::vector<std::string>& dataFolders);

inline constexpr int kLeftoverAgeSeconds = 60;

// True when `name` is the temporary copy of one of the server's data files (see above).
bool IsDataFileTemp(const std::string& name);

}  // namespace zb
