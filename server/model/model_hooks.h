// Seams through which the model reaches services that live with other parts of the server.
//
// The disk-check table and the array task commands are built with their own modules; until those
// register themselves here the model answers as if no check runs and no task can be stopped.
// Set the hooks once at start-up, before other threads use the model; reading is thread-safe.
#pragma once

#include <cstdint>

class RaidSystem;

// Reports the running surface check of a disk: true with the next sector and the disk's capacity
// (sectors) when a check of the disk is running, false otherwise.
using CheckProgressReader = bool (*)(uint32_t diskId, uint64_t* nextSector, uint64_t* capacity);
void SetCheckProgressReader(CheckProgressReader reader);
CheckProgressReader GetCheckProgressReader();

// Stops the background task of one array (the root's StopArrayTask); answers true on success.
using ArrayTaskStopper = bool (*)(RaidSystem* root, uint32_t arrayId, bool refresh);
void SetArrayTaskStopper(ArrayTaskStopper stopper);
ArrayTaskStopper GetArrayTaskStopper();
