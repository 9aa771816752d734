// What the pages show of the machine moves the page change number (server_state.h): after every
// refresh of the model, a digest of its disk and array records is compared with the one noted last,
// and a different one moves the number, so that every open page draws the change at its next poll,
// whoever made it (a page, the console, another program, the machine itself) and whether or not it
// was logged. The parts of a record that move by themselves while a task runs (its progress) are
// left out: the pages draw those on every poll anyway. Any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "nvlio/nvlio.h"

namespace zb {

// The digest of the records (disks and arrays, in the model's order), the progress fields of the
// arrays left out.
uint64_t ShownStateDigest(const std::vector<const NvlDeviceInfoV4*>& records);

// Notes `digest` as what the pages show now; moves the page change number when it differs from the
// digest noted before (not at the first).
void NoteShownState(uint64_t digest);

}  // namespace zb
