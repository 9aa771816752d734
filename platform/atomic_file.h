// Safe file replacement: the data goes to a temporary file in the target's folder, is fsync'ed and
// renamed over the target, so a reader sees either the old or the new file, never a half-written one.
// Thread-safe; callers serialise writers of the same file themselves (a named mutex or flock).
#pragma once

#include <string>
#include <string_view>

namespace zb::platform {

// Writes `data` to `path` atomically with the given mode. Returns true on success; on failure the
// old file is unchanged and errno tells why.
bool WriteFileAtomic(const std::string& path, std::string_view data, unsigned mode = 0644);

// Reads a whole file. Returns false when it cannot be opened or read.
bool ReadFile(const std::string& path, std::string& out);

}  // namespace zb::platform
