// The "task" command: the scheduled tasks of the task store listed, rebuild and verify tasks of an
// array added, and tasks deleted, enabled or disabled by their number in the list (from 1, in the
// store's order). The store raises the scheduler's tasks-changed flag itself.
//
// Threads: the cli.cgi handler, under the web GUI's dispatch lock.
#pragma once

#include <cstdint>

#include "server/cli/core/cli_context.h"

namespace zb {

// "task", "task {rebuild|verify} ...", "task {delete|enable|disable} N". See the help text of "task".
int32_t CliTask(CliContext* context);

// Reads "a/b/c" (date) or "a:b:c" (time) into out[0..2]: true when the text is one to three whole
// numbers (digits only, at most 9999 each) joined by the separator, the parts not written being 0
// ("7" is 7:00:00); false, all three 0, for anything else ("", "1x", " 1", "1//2", a fourth part).
// A command-line word: no part that is written is defaulted or half read.
bool ParseCliDate(const char* text, int out[3]);
bool ParseCliTime(const char* text, int out[3]);

// True when month/day/year name a real calendar date of the years 2000 to 2031 (what a packed
// time can hold).
bool IsCliDateInRange(int month, int day, int year);
// True for 0-23 hours, 0-59 minutes and 0-59 seconds.
bool IsCliTimeInRange(int hour, int minute, int second);

}  // namespace zb
