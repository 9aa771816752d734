// The space uploads in flight hold in the process's temporary folder, bounded per holder (the
// session an upload belongs to) and in all, so that uploads never fill the folder the server's
// own files (downloads, page files, data written through it) need.
//
// An upload takes its announced length when its head is admitted and gives it back when its
// request ends (the file is committed or removed by then). Take refuses when the holder or all
// uploads together would hold more than their cap, or when the folder would keep less than
// kKeepFreeBytes free. One process-wide table under its own mutex (a leaf); any thread.
#pragma once

#include <cstdint>
#include <string>

namespace zb {

namespace upload_space {

inline constexpr int64_t kPerHolderBytes = 10 * 1024 * 1024;  // one largest upload (HttpRequest)
inline constexpr int64_t kTotalBytes = 2 * kPerHolderBytes;
inline constexpr int64_t kKeepFreeBytes = 16 * 1024 * 1024;

// Takes `bytes` (0 or more) for `holder`: true when they fit every limit (then they are held
// until Give), false otherwise (nothing held). `folder` is where the uploads are written ("": no
// check of its free space).
bool Take(const std::string& holder, int64_t bytes, const std::string& folder);
// Gives back `bytes` that Take gave `holder`.
void Give(const std::string& holder, int64_t bytes);
// Bytes held now by `holder` ("" for all together).
int64_t Held(const std::string& holder);

}  // namespace upload_space

}  // namespace zb
