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

// Reads "a/b/c" (date) or "a:b:c" (time) into out[0..2]: the text must begin with a decimal digit
// (else all stay 0); the first number at the start, the second after the first separator, the third
// after the next one; missing parts stay 0. Numbers are read as atoi does, kept within int.
void ParseCliDate(const char* text, int out[3]);
void ParseCliTime(const char* text, int out[3]);

// True when month/day/year name a real calendar date of the years 2000 to 2031 (what a packed
// time can hold).
bool IsCliDateInRange(int month, int day, int year);
// True for 0-23 hours, 0-59 minutes and 0-59 seconds.
bool IsCliTimeInRange(int hour, int minute, int second);

}  // namespace zb
