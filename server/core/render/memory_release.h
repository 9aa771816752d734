// Giving memory freed after large pages back to the system. A transformation of a large page builds
// and frees trees of tens of thousands of small blocks on its connection thread's heap; the freed
// pages stay resident in that heap until it is trimmed. ReleaseFreedMemorySoon asks a helper thread
// to trim every heap (malloc_trim) once the server has asked for no release for kQuietMs, so a
// burst of pages is followed by one trim, off the requests' threads and after the burst.
//
// Any thread may call it at any time; it never blocks on the trim. The helper thread is started on
// the first call, waits without a time limit while there is nothing to do, and is never joined (it
// holds no resource that the process's end must release).
#pragma once

namespace zb::render {

// How long no release was asked for before the trim runs.
inline constexpr int kQuietMs = 1000;

void ReleaseFreedMemorySoon();

// Turns the heap's fast bins off for the whole process (mallopt M_MXFAST 0). A transformation frees
// tens of thousands of small blocks between its larger requests; with fast bins each larger request
// first walks and merges every small block freed since (malloc_consolidate, a tenth of a large
// page's transformation). Without them a freed block merges with its neighbours at once, and the
// most recent small blocks of each size are still kept per thread for reuse. Call it once at the
// program's start; any thread, any time (it only changes a setting of the allocator).
void UseHeapWithoutFastBins();

}  // namespace zb::render
