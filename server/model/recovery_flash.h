// One controller's recovery area in its flash: where it lies, reading it, and changing one span of
// it (a record) without touching any other byte and without undoing another writer's change.
//
// Each controller's area is a value of its own (ControllerFlashArea) that the caller keeps and
// passes: nothing here remembers a "current" controller.
//
// A span is written as the 1 KiB chunks (area offsets 0, 1024, ...) that hold a changed byte, each
// with the bytes of the image around the span, in the order recovery_span.h plans. Before anything is written every such chunk is
// read again and compared with the image the caller walked; each one is compared once more just
// before it is written. A chunk that differs means that another writer changed it: nothing more is
// written, what this write already changed is put back, and the caller walks the area again.
//
// A record that appears is written body first (its header's chunk last), one that goes away loses
// its header first, and one changed where it lies loses its tag first and gets it back last
// (recovery_span.h): no cut write leaves a record that looks whole and is not. Before the first
// chunk the plan is noted in a journal file; it is removed after the last one. A change where a
// record lies is written only when its note could be written (else nothing is written and the write
// fails); the others go ahead without it. FinishInterruptedRecoveryWrite, called at start, settles
// the chunks the note names as recovery_span.h tells, by the bytes of the written record only (the
// rest of a chunk is another writer's and is kept as it is then): a write whose last chunk landed
// stays whole, a record that was being written becomes what was there before (blank for a new
// one), a removal is completed, and a chunk whose record bytes another writer changed stays as it
// is. A note that could not be settled (a read or write failed) is kept, and no other span is
// written while it stands (the next one settles it first, or fails).
//
// Threads: callers hold RecoveryStateLock() (array_recovery.h), which also guards the test hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "server/model/recovery_span.h"

namespace zb {

struct ControllerFlashArea {
  int controller = -1;
  bool located = false;               // the pseudo offsets named an area
  int offset = 0;                     // flash offset of the area's first byte
  uint32_t flashSize = 0;             // the value at pseudo offset -2
  std::vector<unsigned char> image;   // the area as last read or written; empty: unknown
};

// Reads the controller's area position; false when it has none (either pseudo value 0 or
// 0xFFFFFFFF, unreadable, or an area that does not fit an int offset).
bool LocateRecoveryArea(int controller, ControllerFlashArea* area);

// Locates the area and reads its 64 KiB into area->image; false (image cleared) on failure.
bool ReadRecoveryArea(int controller, ControllerFlashArea* area);

enum class SpanWrite {
  kWritten,           // every changed chunk is written; area->image holds the result
  kUnchanged,         // the span already held those bytes: nothing written
  kChangedMeanwhile,  // another writer changed a chunk: walk again (area->image is stale)
  kFailed,            // a flash write failed, or a change where a record lies could not be noted
                      // (reported on the console and in the event log)
};

// Writes `bytes` at `position` of the area as described above. `journal` is the note's path ("":
// no note).
SpanWrite WriteRecoverySpan(ControllerFlashArea* area, size_t position, const std::vector<unsigned char>& bytes,
                            const std::string& journal);

// Completes or undoes a write that the note at `journal` describes (see above) and removes the
// note; the note stays when settling failed. Nothing when there is none.
void FinishInterruptedRecoveryWrite(const std::string& journal);

// Tests: called with the controller after the area was walked and before the first chunk of a span
// is compared and written (nullptr: none).
void SetRecoveryWriteHook(std::function<void(int controller)> hook);

}  // namespace zb
