/*
 * Keeps one process-wide hooks pointer, stored and loaded atomically; the object behind it is
 * never deleted here.
 */
#include "server/views/enclosure_board_hooks.h"

#include <atomic>

namespace zb {

namespace {
std::atomic<EnclosureBoardHooks*> g_hooks{nullptr};
}  // namespace

void SetEnclosureBoardHooks(EnclosureBoardHooks* hooks) { g_hooks.store(hooks); }
EnclosureBoardHooks* GetEnclosureBoardHooks() { return g_hooks.load(); }

}  // namespace zb
