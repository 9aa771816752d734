// The enclosure script interpreter: one expression language of 32-bit signed integers, arrays of
// up to 256 items and the built-ins i2c, sum and sleep, run in a context whose variables keep
// their values from one script to the next.
//
// A ScriptContext is owned by its creator (CreateScriptContext / FreeScriptContext). It has no
// lock: one thread at a time may run scripts in it; the library's caller serialises.
#pragma once

#include <cstdint>
#include <climits>
#include <memory>
#include <string>

#include "bayctl/script/script_host.h"
#include "bayctl/script/tokens.h"

namespace bayctl {

inline constexpr int kMaxVariables = 32;
inline constexpr int kMaxArrayItems = 256;
// The value of a script whose evaluation failed.
inline constexpr int32_t kFailedValue = static_cast<int32_t>(0xCDCDCDCDu);
// The longest one sleep waits (ms); longer asks are cut to it.
inline constexpr int kMaxSleepMs = 10000;
// Deepest nesting of sub-expressions a script may use.
inline constexpr int kMaxNesting = 200;

// Error codes of RunScript (any other non-zero code is the failed I2C transaction's result).
enum ScriptError : int {
  kScriptOk = 0,
  kErrNoPrimary = 1,
  kErrMissingLParen = 4,
  kErrMissingRParen = 5,
  kErrMissingRBrace = 7,
  kErrMissingRBracket = 9,
  kErrMissingColon = 10,
  kErrI2cNotArray = 12,
  kErrTableFull = 13,
  kErrSumNotArray = 14,
  kErrI2cEmpty = 15,
  kErrRange = 16,
  kErrDivideByZero = 17,
  kErrTrailingText = 18,
  kErrTooDeep = 19,  // sub-expressions nested deeper than kMaxNesting
  kErrUnassigned = 20,  // a name read (or added to) before any script or binding assigned it
  kErrOverBudget = 21,  // the run would go past its deadline (a sleep longer than the time left)
  kErrStopped = 22,     // a sleep while the host's waits are called off
};

// "Waits as long as asked": the deadline of a run without a time budget.
inline constexpr int64_t kNoDeadline = INT64_MAX;

// A short English reason for an error code of RunScript or CheckScript ("missing ')'"); any code
// that is not a ScriptError is the I2C transaction's own result.
std::string ScriptErrorText(int code);

// One variable, and the form of one binding handed to RunScript. A name beginning with '@' is an
// array whose value is its item count (0..256); every other name is a scalar.
struct ScriptVariable {
  char name[kMaxNameLength + 1] = {};
  int32_t value = 0;
  bool assigned = false;  // set by a binding or an assignment; reading an unassigned name fails
  std::unique_ptr<int32_t[]> items;  // arrays only: kMaxArrayItems items
};

// A binding: the name, the value and, for an array, `value` items to copy in (not owned).
struct ScriptBinding {
  const char* name;
  int32_t value;
  const int32_t* items = nullptr;
};

// Where and why the last run of a context failed.
struct ScriptFailure {
  int offset = 0;                        // byte offset in the script text of the offending token
  std::string near;                      // the script text from there (at most a few dozen bytes)
  char name[kMaxNameLength + 1] = {};    // the variable of kErrUnassigned
};

struct ScriptContext {
  ScriptHost host;
  const char* text = nullptr;  // start of the running script
  const char* pos = nullptr;   // scanner position in the running script
  Token token;                 // current token
  Token previous;              // the token before it
  bool skip = false;           // parsing a branch that a conditional does not take
  bool checking = false;       // syntax check: every branch is skipped, nothing is sent or waited for
  int depth = 0;               // current nesting of sub-expressions
  ScriptFailure failure;       // of the last run that failed
  // The run's time budget, set by the caller before each RunScript: the host clock's time by which
  // the run must have ended (kNoDeadline: none), and the budget in words for the failure's reason
  // ("5 s per read").
  int64_t deadline = kNoDeadline;
  std::string budget;
  ScriptVariable vars[kMaxVariables];
};

// The time of the host's clock (the process's monotonic clock when the host has none), in ms.
int64_t HostNowMs(const ScriptHost& host);

// A new context with an empty variable table, reaching the bus and the clock through `host`.
std::unique_ptr<ScriptContext> CreateScriptContext(ScriptHost host);

// Releases the context and its arrays' items. Null is allowed.
void FreeScriptContext(std::unique_ptr<ScriptContext> context);

// Looks `name` up in slot order and adds it in the first empty slot (value 0; an array with no
// items) when absent. Null when the table is full or the name does not fit.
ScriptVariable* FindOrAddVariable(ScriptContext& context, const char* name);

// Runs one script (a zero-terminated text). Enters the bindings, evaluates one sequence and
// requires the end of the text after it. 0 with *out the value; else the error code with *out
// kFailedValue (left unchanged when a binding cannot be entered).
// Time budget: a run that starts at or after context.deadline fails with kErrOverBudget before it
// does anything; a sleep longer than the time left fails with kErrOverBudget without waiting; an
// I2C transaction that ends past the deadline fails the run with kErrOverBudget; a sleep while the
// host's waits are stopped (or cut short by the stop) fails with kErrStopped.
int RunScript(ScriptContext& context, const char* text, int32_t* out, const ScriptBinding* bindings = nullptr,
              int binding_count = 0);

// Parses one script without running it: no variable changes value, no I2C transaction is sent and
// no sleep waits. Names the script uses are entered in the context's table (a file checks all its
// scripts in one context, so a file that names more variables than the table holds fails here).
// 0 when the script is well formed, else the syntax error's code with context.failure filled.
int CheckScript(ScriptContext& context, const char* text);

// The reason of the context's last failure with `code`: ScriptErrorText, the unassigned name, and
// for syntax errors a hint at the offending token ("unknown function 'foo'").
std::string DescribeFailure(const ScriptContext& context, int code);

}  // namespace bayctl
