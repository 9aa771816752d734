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

}  // namespace zb::render
