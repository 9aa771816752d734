// The command words Tab completes, in their fixed order.
//
// Pure functions over a constant table; thread-safe.
#pragma once

#include <string>

namespace zb::shell {

inline constexpr int kCommandWordCount = 18;

// The word at index (0 to kCommandWordCount - 1).
const char* CommandWord(int index);

// Searches the table from `start` onwards, wrapping from the end to the beginning and stopping
// when it comes back to `start`, for the first word whose first characters equal the whole
// pattern, compared without regard to case. The index of that word, or -1 (also for an empty
// pattern's absence of any match, which cannot happen, and for a start outside the table, which
// is taken as 0).
int CompleteCommandWord(const std::string& pattern, int start);

}  // namespace zb::shell
