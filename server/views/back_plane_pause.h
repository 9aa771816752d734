// The pause between a back-plane board's I2C write and the read of its answer.
//
// 50 ms by default (the board needs that long to prepare its answer). Tests install a pause that
// returns at once. Set it once, before other threads build pages; reading is thread-safe.
#pragma once

namespace zb {

using BackPlanePause = void (*)(int milliseconds);
// Null restores the default (a real sleep).
void SetBackPlanePause(BackPlanePause pause);
// Pauses for the given milliseconds through the installed pause.
void PauseForBackPlane(int milliseconds);

}  // namespace zb
