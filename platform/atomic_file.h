// Safe file replacement: the data goes to a temporary file in the target's folder, is fsync'ed and
// renamed over the target, so a reader sees either the old or the new file, never a half-written one.
// Thread-safe; callers serialise writers of the same file themselves (a named mutex or flock).
#pragma once

#include <string>
#include <string_view>

namespace zb::platform {

// Writes `data` to `path` atomically with the given mode. Returns true on success; on failure the
// old file is unchanged and errno tells why. A regular file (not a link) that already holds exactly
// `data` with that mode is left alone: nothing is written, so unchanged settings cost no disk write.
bool WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0644);

// The same for files that need not survive a crash (pages and other answers made for one request):
// a temporary file renamed into place, without fsync; always written.
bool WriteFileTransient(const std::string& path, std::string_view data, unsigned mode = 0600);

// The temporary name WriteFileAtomic and WriteFileTransient use for `base` in its folder is
// "." + base + "." followed by six characters. True when `name` (a file name without folder) has
// that form for some base; the base goes to *base.
bool IsAtomicWriteTemp(const std::string& name, std::string* base);

// Reads a whole file. Returns false when it cannot be opened or read.
bool ReadFile(const std::string& path, std::string& out);

}  // namespace zb::platform
