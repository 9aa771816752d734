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
//
// A record changed where it lies (a rename, a record freed inside the list, a free place filled)
// already has its header standing: written body first, a cut would leave that header over a body
// half old and half new, a record that looks whole and tells two arrays. When such a change takes
// more than one chunk, the first step takes the tag away (the chunk holding the header's first
// byte, with that byte 0 and every other byte as before), then the other chunks follow from the
// end, and the header's chunk with its new bytes comes last. A cut write therefore shows no record
// at that place; readers that follow the lengths stop there until the write is settled, so such a
// plan is written only when its note can be kept (needsNote). Settling retraces the plan: an undo
// takes the chunks in the reverse order of the plan (the tag comes back last), a completion in its
// own order, so a crash while settling leaves a state the write itself could have left.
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
  size_t spanFrom = 0, spanTo = 0;  // area bytes [spanFrom, spanTo) are this write's; the rest of
                                    // each chunk belongs to whoever wrote it
  bool undoWhenCut = true;          // a cut write is undone (true) or completed (false)
  bool needsNote = false;           // a standing header is taken away while the span is written
};

// The plan of writing `bytes` at `position` of `image` (whole chunks; the span must lie inside the
// image, whose size is a multiple of 1,024). No chunk when the image already holds those bytes. The
// chunk of a standing header may appear twice (taken away first, written last).
SpanPlan PlanRecoverySpan(const std::vector<unsigned char>& image, size_t position,
                          const std::vector<unsigned char>& bytes);

// The order in which a cut write's chunks are settled (pointers into plan.chunks).
std::vector<const ChunkChange*> SettleOrder(const SpanPlan& plan);

// True when the write reached its end: the plan's last chunk holds its new bytes in the span (a
// write goes chunk by chunk in plan order, so every earlier one was written too). Such a write is
// never undone, whatever another writer did around it since.
bool SpanWriteFinished(const SpanPlan& plan, const std::vector<unsigned char>& lastChunkNow);

// What a chunk of a cut write should hold, given what it holds `now`: `now` with the span's bytes
// set to their old (undo) or new (completion) value, when the span's bytes hold the other one.
// Only the span's bytes are compared and changed: the chunk's other bytes are another writer's and
// are kept as they are now. false when the chunk is to be left as it is (its span bytes hold
// neither, or already the settled ones).
bool SettledChunk(const SpanPlan& plan, const ChunkChange& change, const std::vector<unsigned char>& now,
                  std::vector<unsigned char>* settled);

}  // namespace zb
