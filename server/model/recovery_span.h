// The plan of one span write into a recovery area image, and how a write that stopped between two
// chunks is settled. Pure functions over bytes (no driver call, no shared state): any thread.
//
// A span is written as the 1 KiB chunks of the area that hold a changed byte. When the span ends
// with a record header (a record appears or changes) the chunks go from the area's end towards its
// start, so the chunk holding the header is the last one: a write cut short never leaves a header
// over a body that is not whole, and settling undoes it (every chunk that holds the new bytes gets
// its old ones back). Otherwise (a record goes away) the header's chunk goes first and settling
// completes the write. A chunk that holds neither its old nor its new bytes was changed by another
// writer and is left as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zb {

inline constexpr size_t kFlashChunk = 1024;

struct ChunkChange {
  uint32_t index = 0;                  // area chunk: bytes [index * 1024, index * 1024 + 1024)
  std::vector<unsigned char> before;   // its bytes in the image the plan was made from
  std::vector<unsigned char> after;    // its bytes once the span is written
};

struct SpanPlan {
  std::vector<ChunkChange> chunks;  // in the order they are written
  bool undoWhenCut = true;          // a cut write is undone (true) or completed (false)
};

// The plan of writing `bytes` at `position` of `image` (whole chunks; the span must lie inside the
// image, whose size is a multiple of 1,024). No chunk when the image already holds those bytes.
SpanPlan PlanRecoverySpan(const std::vector<unsigned char>& image, size_t position,
                          const std::vector<unsigned char>& bytes);

// What a chunk of a cut write should hold, given what it holds `now`: its old or its new bytes, or
// null when it is to be left as it is.
const std::vector<unsigned char>* SettledChunk(const ChunkChange& change, bool undoWhenCut,
                                               const std::vector<unsigned char>& now);

}  // namespace zb
