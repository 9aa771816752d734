// Seams through which the model reaches services that live with other parts of the server.
//
// The disk-check table is built with its own module; until it registers itself here the model
// answers as if no check runs. The array task stopper defaults to the root's own stop.
// Set the hooks once at start-up, before other threads use the model; reading is thread-safe.
#pragma once

#include <cstdint>

namespace zb {

class RaidSystem;

// Reports the running surface check of a disk: true with the next sector and the disk's capacity
// (sectors) when a check of the disk is running, false otherwise.
using CheckProgressReader = bool (*)(uint32_t diskId, uint64_t* nextSector, uint64_t* capacity);
void SetCheckProgressReader(CheckProgressReader reader);
CheckProgressReader GetCheckProgressReader();

// Stops the background task of one array; answers true on success. Without an installed stopper
// GetArrayTaskStopper answers the root's own RaidSystem::StopArrayTask.
using ArrayTaskStopper = bool (*)(RaidSystem* root, uint32_t arrayId, bool refresh);
void SetArrayTaskStopper(ArrayTaskStopper stopper);
ArrayTaskStopper GetArrayTaskStopper();

}  // namespace zb
