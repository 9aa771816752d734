/*
 * Keeps one atomic counter that writers raise by one and readers poll.
 */
#include "server/model/model_change_count.h"

#include <atomic>

namespace zb {

namespace {

std::atomic<uint64_t> changes{0};

}  // namespace

uint64_t ModelChangeCount() { return changes.load(); }

void NoteModelChange() { changes.fetch_add(1); }

}  // namespace zb
