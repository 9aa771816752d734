// The time-budget check of a script file: where the sleeps of its scripts can exceed the budgets
// the library keeps when it runs them (a script of a property 5 s, every call 30 s; see
// kPropertyScriptBudgetMs and kCallBudgetMs). Sleeps are counted at their worst: a sleep of a
// constant counts its value (within 0..10,000 ms), any other sleep 10,000 ms, a sleep in a branch
// counts as if the branch were taken, and a property whose loop is not a constant counts 256
// instances. Transactions are not counted (their time is the bus's). Pure function; any thread.
#pragma once

#include <string>
#include <vector>

#include "bayctl/conf/script_file.h"

namespace bayctl {

// One warning per budget that the sleeps can exceed, in file order:
// "<path>:<line>:<column>: warning: <what> may sleep <n> ms, over <budget>" (no line and column for
// a listing as a whole). Empty when every budget holds. Expects a file that loaded.
std::vector<std::string> CheckTimeBudgets(const ScriptFile& file, const std::string& path);

// The most a script's sleeps can wait, in ms (counted as above).
int64_t WorstSleepMs(const std::string& script);

}  // namespace bayctl
