// A process-wide count of changes to the storage model, for readers that keep something derived
// from the model (the tray's page frame) and must know when it may have changed.
//
// The count moves after every rebuild or refresh of a root (RaidSystem's constructor, Refresh and
// everything else that takes the root exclusively) and after every refresh of a single disk or
// array (operations, the monitor's progress sampling). A reader takes the count before it reads the
// model and keeps it with what it derived; while the count is still the same, nothing it read has
// been rewritten since. Any thread; lock-free.
#pragma once

#include <cstdint>

namespace zb {

// The count now.
uint64_t ModelChangeCount();

// Moves the count on; called by the model's writers after (and, for long writes, also before)
// they change it.
void NoteModelChange();

// Moves the count when made and again when it ends: held by a writer for the whole of its change,
// so a reader that took the count before, during or after the change sees it move.
class ModelChangeScope {
 public:
  ModelChangeScope() { NoteModelChange(); }
  ~ModelChangeScope() { NoteModelChange(); }
  ModelChangeScope(const ModelChangeScope&) = delete;
  ModelChangeScope& operator=(const ModelChangeScope&) = delete;
};

}  // namespace zb
