// The state behind the library's exports: the loaded script file, its directive scripts, the
// interpreter context, the reset interval and the time of the last reset run.
//
// The exports serve one EnclosureLibrary per process (bayctl/process_library.h); every method takes
// its own lock, so calls from any thread are serialised even when a caller forgets its own lock.
// Results follow the exports (bayctl/bayctl.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <mutex>

#include "bayctl/bayctl.h"
#include "bayctl/conf/script_file.h"
#include "bayctl/script/interpreter.h"

namespace bayctl {

// Seconds since 1970.
using Clock = std::function<int64_t()>;

// The real clock.
int64_t SystemSeconds();

inline constexpr int32_t kDefaultResetInterval = 60;
// Time budgets of script runs. Each script of a property (loop, namearg, read) may take at most
// kPropertyScriptBudgetMs, and one call of the library (a listing with its .reset and .getprop, a
// write, a status report, .init with .reset-interval, .exit) at most kCallBudgetMs for all its
// scripts together. A script that would go over fails with its reason like any failed script; the
// scripts of a listing left when the call's budget is spent fail at once.
inline constexpr int64_t kPropertyScriptBudgetMs = 5000;
inline constexpr int64_t kCallBudgetMs = 30000;
// Most instances one property lists (ids carry the instance above the low byte).
inline constexpr int32_t kMaxInstances = 256;

class EnclosureLibrary {
 public:
  EnclosureLibrary(ScriptHost host, Clock clock);

  // Replaces the bus, sleeper and clock (tests). Takes effect at the next Init.
  void SetHost(ScriptHost host, Clock clock);

  int Init(const char* path);
  int Deinit();
  int GetProperties(EnclosureProperty* out, int capacity);
  int GetValueString(int id, int value, char* out, int length);
  int SetProperty(int id, int value);
  int SetStatus(int controller, int channel, int status);
  // Why the last listing could not read the value of `id`: 1 with the reason, 0 with an empty text
  // when it was read, -1 when the last listing did not list `id`. The reason is cut to fit `length`.
  int GetReadError(int id, char* out, int length);
  // Why the last Init failed (the file's line and column and the reason); empty after a success.
  int GetLastError(char* out, int length);

  // Loads from a text instead of a file (fuzzing): the same as Init after the file was read.
  int InitFromText(const std::string& text);

 private:
  int LoadLocked(ScriptFile file);
  void UnloadLocked();
  void RunResetIfDueLocked();
  // Starts a call's time budget (kCallBudgetMs from now).
  void StartCallLocked();
  // Runs one script within the call's budget, and for a property's script also within
  // kPropertyScriptBudgetMs.
  int RunBudgetedLocked(const std::string& script, int32_t* value, const ScriptBinding* bindings, int count,
                        bool propertyScript);
  // Runs a directive script when the file has one: 0 when there is none or it succeeded, else its
  // error code.
  int RunDirectiveCodeLocked(Directive d, int32_t* value, const ScriptBinding* bindings = nullptr, int count = 0);
  // Runs a directive script when the file has one: true when there is none or it succeeded.
  bool RunDirectiveLocked(Directive d, int32_t* value, const ScriptBinding* bindings = nullptr, int count = 0);
  // "line L:C: reason" of the context's last failure with `err` in a script that begins at `origin`.
  std::string DescribeRunFailureLocked(int err, const ScriptOrigin& origin) const;
  const PropertyDefinition* FindLocked(int id) const;
  int ListInstancesLocked(const PropertyDefinition& p, EnclosureProperty* out, int filled, int capacity);

  std::mutex mutex_;
  ScriptHost host_;
  Clock clock_;
  bool loaded_ = false;
  ScriptFile file_;
  std::unique_ptr<ScriptContext> context_;
  int32_t reset_interval_ = kDefaultResetInterval;
  int64_t last_reset_ = 0;
  int64_t call_deadline_ = kNoDeadline;       // host clock ms by which the current call must end
  std::string path_;                         // the file of the last Init, for messages
  std::string last_error_;                   // why the last Init failed
  std::map<uint32_t, std::string> read_errors_;  // id -> reason (empty: read) of the last listing
};

}  // namespace bayctl
