// The enclosure status service as the server's life uses it: priming the snapshot and board tables
// at start-up, the monitor's periodic enclosure poll and board fault refresh, freeing the tables at
// shutdown, and installing the hooks through which the lower layers reach this service.
//
// Threads: RegisterEnclosureServices and PrimeEnclosureStores run in the start-up thread before
// the monitor thread starts; EnclosureMonitorStep runs in the monitor thread only;
// FreeEnclosureStores runs in the shutdown after the monitor thread ended.
#pragma once

namespace zb {

// Installs the enclosure element's board hooks and the device-library wrappers' slot-status work.
void RegisterEnclosureServices();

// Allocates the snapshot table and polls every enclosure of every controller once (which only
// stores the first snapshots), then allocates the board table and has every "VZ518" enclosure's
// board evaluated once (which only stores its snapshot), as RefreshAllBoardFaults does.
void PrimeEnclosureStores();

// Polls the status of every enclosure of every controller (controller and enclosure counts asked
// again after each one).
void PollAllEnclosureStatus();
// Has the board of every enclosure whose first-generation product id is "VZ518" exactly evaluated
// (the board's sub-address taken from the record's single-bit field) on its controller's I2C bus
// lane, and waits for those evaluations a second in all (EvaluateBoardOnItsBus): a board that does
// not answer holds neither the start nor the monitor's pass longer; its evaluation ends on the lane.
void RefreshAllBoardFaults();

// The enclosure step of a monitor pass that went past the driver check: when enclosureCounter is
// above 15 it starts again at 0 and every enclosure is polled; when boardCounter is above 15 every
// board is refreshed and it starts again at 0; then both advance by one. So both run on the 17th
// such pass and every 16th after it.
void EnclosureMonitorStep(int& enclosureCounter, int& boardCounter);

// Frees both tables.
void FreeEnclosureStores();

// The I2C sub-address of a board from the information record's single-bit field: the number of
// right shifts that bring it to 1 (0 for 0 and 1).
int BoardSubAddressOf(unsigned int bitField);

}  // namespace zb
