/*
 * Holds one loaded script file and answers the library calls by running its scripts in a single
 * interpreter context. A load parses the file, creates the context and runs .init; listings and
 * writes first run a due .reset and then .getprop, whose variables stay in the context for the
 * loop, namearg, read and write scripts that follow. Public methods take the mutex and the methods
 * ending in Locked expect it held, so a Locked method must not call a public one. StartCallLocked
 * comes before the first script of a call, because every run is measured against the deadline it
 * sets.
 */
#include "bayctl/library/enclosure_library.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "bayctl/conf/name_format.h"

namespace bayctl {

namespace {

// One byte of the name field stays reserved for the terminating zero.
constexpr size_t kNameLength = sizeof(EnclosureProperty{}.name) - 1;

// Copies `text` into `out` of `length` bytes, cut to fit with its terminating zero.
void CopyText(const std::string& text, char* out, int length) {
  if (out == nullptr || length <= 0) return;
  const size_t n = std::min(text.size(), static_cast<size_t>(length - 1));
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

int64_t SystemSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

EnclosureLibrary::EnclosureLibrary(ScriptHost host, Clock clock) : host_(std::move(host)), clock_(std::move(clock)) {}

void EnclosureLibrary::SetHost(ScriptHost host, Clock clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  host_ = std::move(host);
  clock_ = std::move(clock);
}

// Returns -2 when the file cannot be opened and -1 when it is malformed or its .init fails. The
// previous file is dropped before the new one is read, without running its .exit, so a failed load
// leaves nothing loaded.
int EnclosureLibrary::Init(const char* path) {
  const char* name = (path != nullptr && path[0] != '\0') ? path : "bayctl.conf";
  std::lock_guard<std::mutex> lock(mutex_);
  UnloadLocked();  // a second start frees everything of the first
  path_ = name;
  last_error_.clear();
  std::FILE* f = std::fopen(name, "r");
  if (f == nullptr) {
    last_error_ = path_ + ": cannot be opened";
    return -2;
  }
  ScriptFile file;
  LoadError error;
  const bool ok = LoadScriptFile(f, &file, &error);
  std::fclose(f);
  if (!ok) {
    last_error_ = FormatLoadError(path_, error);
    std::fprintf(stderr, "bayctl: %s\n", last_error_.c_str());
    return -1;
  }
  const int result = LoadLocked(std::move(file));
  if (result != 0) std::fprintf(stderr, "bayctl: %s\n", last_error_.c_str());
  return result;
}

int EnclosureLibrary::InitFromText(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  UnloadLocked();
  path_ = "(text)";
  last_error_.clear();
  ScriptFile file;
  LoadError error;
  if (!LoadScriptText(text, &file, &error)) {
    last_error_ = FormatLoadError(path_, error);
    return -1;
  }
  return LoadLocked(std::move(file));
}

int EnclosureLibrary::LoadLocked(ScriptFile file) {
  file_ = std::move(file);
  // The context lives as long as the loaded file, so variables that .init assigns stay readable in
  // all later scripts.
  context_ = CreateScriptContext(host_);
  loaded_ = true;
  // One budget covers .init and .reset-interval together.
  StartCallLocked();
  int32_t value = 0;
  if (file_.Script(Directive::Init)) {
    const int err = RunDirectiveCodeLocked(Directive::Init, &value);
    if (err != 0) {
      // The text must be built before UnloadLocked, which frees the context and the script origins
      // it is made from.
      last_error_ = path_ + ":" + DescribeRunFailureLocked(err, file_.directive_at[static_cast<int>(Directive::Init)]) +
                    " (.init failed)";
      UnloadLocked();
      return -1;
    }
  }
  reset_interval_ = kDefaultResetInterval;
  last_reset_ = 0;
  // RunDirectiveLocked also returns true for an absent script and then leaves value as it was, so
  // the presence test keeps the result of .init from becoming the interval.
  if (file_.Script(Directive::ResetInterval) && RunDirectiveLocked(Directive::ResetInterval, &value)) {
    reset_interval_ = value;
  }
  return 0;
}

std::string EnclosureLibrary::DescribeRunFailureLocked(int err, const ScriptOrigin& origin) const {
  const SourcePosition at = Locate(origin, context_->failure.offset);
  return std::to_string(at.line) + ":" + std::to_string(at.column) + ": " + DescribeFailure(*context_, err);
}

void EnclosureLibrary::UnloadLocked() {
  loaded_ = false;
  read_errors_.clear();
  file_ = ScriptFile();
  FreeScriptContext(std::move(context_));
  reset_interval_ = kDefaultResetInterval;
  last_reset_ = 0;
}

int EnclosureLibrary::Deinit() {
  std::lock_guard<std::mutex> lock(mutex_);
  // .exit runs while the context still exists, and its failure does not stop the unload.
  if (loaded_) {
    int32_t ignored = 0;
    StartCallLocked();
    RunDirectiveLocked(Directive::Exit, &ignored);
  }
  UnloadLocked();
  return 0;
}

void EnclosureLibrary::StartCallLocked() { call_deadline_ = HostNowMs(host_) + kCallBudgetMs; }

int EnclosureLibrary::RunBudgetedLocked(const std::string& script, int32_t* value, const ScriptBinding* bindings,
                                        int count, bool propertyScript) {
  const int64_t own = propertyScript ? HostNowMs(host_) + kPropertyScriptBudgetMs : kNoDeadline;
  // The earlier end wins. A property script that starts 27 s into a call could run to 32 s on its
  // own limit, but the call ends at 30 s, so it gets 3 s.
  context_->deadline = std::min(own, call_deadline_);
  context_->budget = propertyScript ? "5 s per script of a property, 30 s per call" : "30 s per call";
  const int err = RunScript(*context_, script.c_str(), value, bindings, count);
  context_->deadline = kNoDeadline;
  return err;
}

int EnclosureLibrary::RunDirectiveCodeLocked(Directive d, int32_t* value, const ScriptBinding* bindings, int count) {
  const std::optional<std::string>& script = file_.Script(d);
  // An absent directive counts as success and leaves *value untouched.
  if (!script) return 0;
  return RunBudgetedLocked(*script, value, bindings, count, false);
}

bool EnclosureLibrary::RunDirectiveLocked(Directive d, int32_t* value, const ScriptBinding* bindings, int count) {
  return RunDirectiveCodeLocked(d, value, bindings, count) == 0;
}

void EnclosureLibrary::RunResetIfDueLocked() {
  if (!file_.Script(Directive::Reset)) return;
  const int64_t now = clock_ ? clock_() : SystemSeconds();
  // The interval must be exceeded, not just reached: with 60 s and a last run at 1000, second 1060
  // does nothing and 1061 runs the script.
  if (now - last_reset_ <= static_cast<int64_t>(reset_interval_)) return;
  // The time is noted before the run, so a failing .reset is not tried again until the next
  // interval has passed.
  last_reset_ = now;
  int32_t ignored = 0;
  RunDirectiveLocked(Directive::Reset, &ignored);
}

const PropertyDefinition* EnclosureLibrary::FindLocked(int id) const {
  // The low byte of an id is the property index and the bits above it are the instance. The first
  // property in file order wins when an index occurs twice.
  const int32_t index = id & 0xFF;
  for (const PropertyDefinition& p : file_.properties) {
    if (p.index == index) return &p;
  }
  return nullptr;
}

int EnclosureLibrary::GetProperties(EnclosureProperty* out, int capacity) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loaded_ || out == nullptr || capacity <= 0) return 0;
  StartCallLocked();
  RunResetIfDueLocked();
  // Cleared before .getprop runs, so after a failed .getprop GetReadError returns -1 for each id
  // instead of reasons from an older listing.
  read_errors_.clear();
  int32_t value = 0;
  if (!RunDirectiveLocked(Directive::GetProp, &value)) return 0;
  int filled = 0;
  for (const PropertyDefinition& p : file_.properties) {
    if (filled >= capacity) break;
    if (!p.read) continue;
    filled = ListInstancesLocked(p, out, filled, capacity);
  }
  return filled;
}

int EnclosureLibrary::ListInstancesLocked(const PropertyDefinition& p, EnclosureProperty* out, int filled,
                                          int capacity) {
  int32_t instances = 1;
  if (p.loop) {
    // A failing loop script lists no instance of this property, while the other properties are
    // still listed.
    if (RunBudgetedLocked(*p.loop, &instances, nullptr, 0, true) != 0) instances = 0;
    instances = std::clamp(instances, 0, kMaxInstances);
  }
  for (int32_t i = 0; i < instances && filled < capacity; ++i) {
    const ScriptBinding binding{"$i", i};
    int32_t number = i;  // a name format without a namearg script shows the instance number
    // A failing namearg drops only this instance. The later ones keep their own number i, so the
    // ids can have gaps.
    if (p.namearg && RunBudgetedLocked(*p.namearg, &number, &binding, 1, true) != 0) continue;
    EnclosureProperty& record = out[filled++];
    // The zeros also end the name, because the copy below brings no terminator. That copy has no
    // limit of its own and relies on the name fitting kNameLength.
    std::memset(&record, 0, sizeof record);
    const std::string name = FormatPropertyName(p.name_format, number, kNameLength);
    std::memcpy(record.name, name.data(), name.size());
    // Index 3 with instance 2 gives 3 | (2 << 8) = 515; SetProperty splits it again into 515 &
    // 0xFF = 3 and 515 >> 8 = 2.
    record.id = static_cast<uint32_t>(p.index) | (static_cast<uint32_t>(i) << 8);
    record.readonly = p.write ? 0 : 1;
    record.type = static_cast<uint32_t>(p.type);
    record.low = p.low;
    record.high = p.high;
    // Preset because RunScript returns without writing a value when the variable table has no room
    // for a binding. An instance whose read fails stays in the listing with this value and a
    // reason.
    int32_t value = kFailedValue;
    const int err = RunBudgetedLocked(*p.read, &value, &binding, 1, true);
    record.value = value;
    read_errors_[record.id] = err == 0 ? std::string() : "line " + DescribeRunFailureLocked(err, p.read_at);
  }
  return filled;
}

int EnclosureLibrary::GetValueString(int id, int value, char* out, int length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (out == nullptr || length <= 0) return -1;
  out[0] = '\0';
  if (!loaded_) return -1;
  const PropertyDefinition* p = FindLocked(id);
  if (p == nullptr) return -1;
  int64_t slot = 0;
  if (p->type == kBitSetType) {
    if (value < 0 || value > 31) return -1;
    slot = value;
  } else {
    if (value < p->low || value > p->high) return -1;
    // With low = 5 the value 7 uses slot 2. The subtraction is done in 64 bits because a very
    // negative low would overflow 32.
    slot = static_cast<int64_t>(value) - p->low;
  }
  if (slot >= static_cast<int64_t>(p->value_names.size()) || !p->value_names[static_cast<size_t>(slot)]) return -1;
  const std::string& name = *p->value_names[static_cast<size_t>(slot)];
  const size_t n = std::min(name.size(), static_cast<size_t>(length - 1));
  std::memcpy(out, name.data(), n);
  out[n] = '\0';
  return 0;
}

int EnclosureLibrary::GetReadError(int id, char* out, int length) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The buffer is emptied first, so an id that was not listed leaves an empty text behind.
  CopyText(std::string(), out, length);
  const auto it = read_errors_.find(static_cast<uint32_t>(id));
  if (it == read_errors_.end()) return -1;
  CopyText(it->second, out, length);
  return it->second.empty() ? 0 : 1;
}

int EnclosureLibrary::GetLastError(char* out, int length) {
  std::lock_guard<std::mutex> lock(mutex_);
  CopyText(last_error_, out, length);
  return 0;
}

int EnclosureLibrary::SetProperty(int id, int value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loaded_) return -1;
  StartCallLocked();
  RunResetIfDueLocked();
  int32_t ignored = 0;
  // The write script may use variables that .getprop fills, so a failed .getprop stops the write.
  if (!RunDirectiveLocked(Directive::GetProp, &ignored)) return -1;
  const PropertyDefinition* p = FindLocked(id);
  if (p == nullptr || !p->write) return -1;
  const ScriptBinding bindings[] = {{"$v", value}, {"$i", id >> 8}};
  // The result is the script's own error code, 0 on success. Only the budget of the whole call
  // limits a write.
  return RunBudgetedLocked(*p->write, &ignored, bindings, 2, false);
}

int EnclosureLibrary::SetStatus(int controller, int channel, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loaded_) return 0;
  StartCallLocked();
  RunResetIfDueLocked();
  const ScriptBinding bindings[] = {{"$c", controller}, {"$s", channel}, {"$f", status}};
  int32_t ignored = 0;
  RunDirectiveLocked(Directive::Apply, &ignored, bindings, 3);
  // The result is 0 even when .apply fails or the file has none.
  return 0;
}

}  // namespace bayctl
