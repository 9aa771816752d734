// Console options over systemctl.
#include "service/console_options.h"

#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/build_config.h"
#include "platform/folders.h"
#include "platform/spawn.h"
#include "service/service_notify.h"
#include "service/unit_file.h"

namespace zb::service {

// Carries out the console options by running systemctl and, for install and uninstall, by writing
// or removing the unit file. RunConsoleOption first checks that systemd runs the system, then
// hands over to one function per action. Start and Control share a path: OpenService reads the
// unit's state into a UnitStatus, the action runs only if that state allows it, and a second query
// supplies the values that are printed. ConsoleEnvironment carries the paths and the output stream
// through all of this.
const char* const kUsageText =
    "Usage: nvlzbsvc [option]\n"
    "Without an option it runs as the systemd service.\n"
    "Options:\n"
    "\t-install    to install this service.\n"
    "\t-uninstall  to uninstall this service.\n"
    "\t-start      to start this service.\n"
    "\t-stop       to stop this service.\n"
    "\t-test       to run this service in the foreground (Ctrl-C stops it).\n";

namespace {

// The status values the printouts use.
constexpr uint32_t kOwnProcess = 0x10;
// These numbers appear in the printouts, in hex from PrintStatus and in decimal from Start, so
// changing one changes the visible output.
constexpr uint32_t kStateStopped = 1, kStateStartPending = 2, kStateStopPending = 3, kStateRunning = 4;
constexpr uint32_t kAcceptStopShutdown = 0x1 | 0x4;

// QueryUnit fills every field when it succeeds and touches none when systemctl fails, so the
// values count only after it returned true.
struct UnitStatus {
  bool loaded = false;
  uint32_t state = kStateStopped;
  uint32_t controlsAccepted = 0;
  int exitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
};

std::string UnitName() { return kUnitFileName; }

// Returns RunProgram's result, which callers compare with 0 for success. Output that the caller
// did not ask for is collected and dropped, so it does not mix with the messages on env.out.
int Systemctl(const ConsoleEnvironment& env, const std::vector<std::string>& args, std::string* out = nullptr) {
  std::string ignored;
  return zb::platform::RunProgram(env.systemctl, args, out != nullptr ? out : &ignored, 120000);
}

// Finds the value of a "key=value" line, matching the key only at the start of a line. In
// "LoadState=loaded\nActiveState=active", the key "ActiveState" fails at 0, matches at 17 and
// yields the 6 characters "active". A missing key and an empty value both give an empty string.
std::string Property(const std::string& text, const std::string& key) {
  const std::string prefix = key + "=";
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, prefix.size(), prefix) == 0) return text.substr(at + prefix.size(), end - at - prefix.size());
    at = end + 1;
  }
  return std::string();
}

// Asks systemd for the unit's state. False when systemctl cannot answer.
bool QueryUnit(const ConsoleEnvironment& env, UnitStatus* st) {
  std::string out;
  // One call fetches all four properties, so the state, exit status and progress text belong to
  // the same answer.
  if (Systemctl(env, {"show", UnitName(), "--property=LoadState,ActiveState,ExecMainStatus,StatusText"}, &out) != 0)
    return false;
  st->loaded = Property(out, "LoadState") == "loaded";
  const std::string active = Property(out, "ActiveState");
  if (active == "active" || active == "reloading") {
    st->state = kStateRunning;
  } else if (active == "activating") {
    st->state = kStateStartPending;
  } else if (active == "deactivating") {
    st->state = kStateStopPending;
  } else {
    // Takes in "inactive" and "failed" alike, so Start accepts a unit whose last run failed.
    st->state = kStateStopped;
  }
  st->controlsAccepted = st->state == kStateRunning ? kAcceptStopShutdown : 0;
  st->exitCode = std::atoi(Property(out, "ExecMainStatus").c_str());
  // A status text that carries no progress reports both numbers as 0.
  if (!ParseStatusProgress(Property(out, "StatusText"), &st->checkPoint, &st->waitHint)) {
    st->checkPoint = 0;
    st->waitHint = 0;
  }
  return true;
}

int Failed(const ConsoleEnvironment& env, const char* call) {
  std::fputs(call, env.out);
  return -1;
}

// Opens the service: systemd answers and the unit is known. Prints the failed step otherwise.
bool OpenService(const ConsoleEnvironment& env, UnitStatus* st, int* rc) {
  if (!QueryUnit(env, st)) {
    *rc = Failed(env, "OpenSCManager");
    return false;
  }
  // systemctl show also succeeds for a unit it does not know, reporting a load state other than
  // "loaded", so this needs its own test after the query.
  if (!st->loaded) {
    *rc = Failed(env, "OpenService");
    return false;
  }
  return true;
}

// True for the installed program when its package installed the unit.
bool PackagedUnit(const ConsoleEnvironment& env) {
  const size_t slash = env.programPath.rfind('/');
  // All three must hold: a package unit folder is configured, the program lies directly in the
  // installed program folder, and the unit file exists there. An empty programPath has no slash
  // and so counts as not packaged.
  return !env.packagedUnitDir.empty() && slash != std::string::npos &&
         env.programPath.substr(0, slash) == ZB_INSTALLED_PROGRAM_DIR &&
         access(zb::platform::JoinPath(env.packagedUnitDir, kUnitFileName).c_str(), F_OK) == 0;
}

// True when `path` is a unit an earlier "-install" wrote (its second line says so).
bool WrittenByInstall(const std::string& path) {
  std::string text;
  if (!zb::platform::ReadFile(path, text)) return false;
  // The marker must start right after the first line break. A file that cannot be read or has a
  // single line counts as not written by "-install", so it is not removed on the packaged path.
  const size_t first = text.find('\n');
  return first != std::string::npos && text.compare(first + 1, std::strlen(kInstallMarker), kInstallMarker) == 0;
}

int Install(const ConsoleEnvironment& env) {
  std::string unit;
  const std::string path = zb::platform::JoinPath(env.unitDir, kUnitFileName);
  bool ok = false;
  if (PackagedUnit(env)) {
    // The packaged unit is the one to use: an own copy would hide the next package's.
    ok = (!WrittenByInstall(path) || unlink(path.c_str()) == 0) && Systemctl(env, {"daemon-reload"}) == 0;
  } else {
    // Each step runs only if the one before succeeded, so systemd is reloaded only once the
    // complete unit is in place.
    ok = BuildUnitText(env.programPath, &unit) && zb::platform::WriteFileAtomic(path, unit, 0644) &&
         Systemctl(env, {"daemon-reload"}) == 0;
  }
  if (!ok) {
    std::fprintf(env.out, "Failed to install %s\n", kDisplayName);
    return -1;
  }
  std::fprintf(env.out, "%s has been successfully installed.\n", kDisplayName);
  return 0;
}

int Uninstall(const ConsoleEnvironment& env) {
  const std::string path = zb::platform::JoinPath(env.unitDir, kUnitFileName);
  // With a packaged unit and an own copy both present, this test lets the call through, and only
  // the copy in unitDir is removed below.
  if (PackagedUnit(env) && !WrittenByInstall(path)) {
    std::fprintf(env.out, "The unit %s belongs to the package: remove the package to remove it.\n",
                 zb::platform::JoinPath(env.packagedUnitDir, kUnitFileName).c_str());
    return -1;
  }
  if (access(path.c_str(), F_OK) != 0) {
    std::fputs("Failed to open service.\n", env.out);
    return -1;
  }
  if (unlink(path.c_str()) != 0 || Systemctl(env, {"daemon-reload"}) != 0) {
    std::fputs("Failed to delete service.\n", env.out);
    return -1;
  }
  std::fprintf(env.out, "%s has been successfully uninstalled.\n", kDisplayName);
  return 0;
}

void PrintStatus(const ConsoleEnvironment& env, const UnitStatus& st) {
  std::fprintf(env.out,
               "\nStatus of Sample_Srv: \n  Service Type: 0x%x\n  Current State: 0x%x\n  Controls Accepted: 0x%x\n"
               "  Exit Code: %d\n  Service Specific Exit Code: %d\n  Check Point: %d\n  Wait Hint: %d\n",
               kOwnProcess, st.state, st.controlsAccepted, st.exitCode, 0, static_cast<int>(st.checkPoint),
               static_cast<int>(st.waitHint));
}

// Stop, pause or continue. The service accepts only stop (and the system's shutdown).
int Control(const ConsoleEnvironment& env, bool stop) {
  UnitStatus st;
  int rc = 0;
  if (!OpenService(env, &st, &rc)) return rc;
  // Pause and continue end here before any systemctl stop is run, as does stopping a unit that is
  // already stopped. With --no-block systemctl returns once the stop is queued, so the query below
  // may still find the unit stopping, printed as state 0x3.
  if (!stop || st.state == kStateStopped || Systemctl(env, {"stop", "--no-block", UnitName()}) != 0)
    return Failed(env, "ControlService");
  if (!QueryUnit(env, &st)) return Failed(env, "QueryServiceStatus");
  PrintStatus(env, st);
  return 0;
}

int Start(const ConsoleEnvironment& env) {
  UnitStatus st;
  int rc = 0;
  if (!OpenService(env, &st, &rc)) return rc;
  // Only a stopped unit is started; one that is running, starting or stopping is refused.
  if (st.state != kStateStopped) return Failed(env, "StartService");
  // systemctl waits until the service reports ready, fails or runs out of its start time-out.
  Systemctl(env, {"start", UnitName()});
  std::fputs("Service start pending.\n", env.out);
  // The result of the start call is not used: the state read here decides which message is
  // printed.
  if (!QueryUnit(env, &st)) return Failed(env, "QueryServiceStatus");
  if (st.state == kStateRunning) {
    std::fprintf(env.out, "%s is running now.\n", kDisplayName);
  } else {
    std::fprintf(env.out,
                 "\nService not started. \n  Current State: %d\n  Exit Code: %d\n  Service Specific Exit Code: %d\n"
                 "  Check Point: %d\n  Wait Hint: %d\n",
                 static_cast<int>(st.state), st.exitCode, 0, static_cast<int>(st.checkPoint),
                 static_cast<int>(st.waitHint));
  }
  return 0;
}

// True when systemd runs the system (its run folder exists) and systemctl is there.
bool SystemdRuns(const ConsoleEnvironment& env) {
  struct stat st;
  // The folder shows that systemd is the running init, not merely installed; the second test makes
  // sure its tool can be executed.
  return stat(env.systemdRunDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(env.systemctl.c_str(), X_OK) == 0;
}

}  // namespace

ConsoleEnvironment DefaultConsoleEnvironment() {
  ConsoleEnvironment env;
  char buf[PATH_MAX];
  // If the link cannot be resolved, programPath stays empty.
  if (realpath("/proc/self/exe", buf) != nullptr) env.programPath = buf;
  for (const char* candidate : {"/usr/bin/systemctl", "/bin/systemctl"}) {
    if (access(candidate, X_OK) == 0) {
      env.systemctl = candidate;
      break;
    }
  }
  // Keeps a definite path even when neither candidate is executable; SystemdRuns then fails on it
  // and the option reports that systemd is needed.
  if (env.systemctl.empty()) env.systemctl = "/usr/bin/systemctl";
  env.packagedUnitDir = ZB_INSTALLED_UNIT_DIR;
  return env;
}

bool IsConsoleOption(const std::string& arg) {
  // Includes "-pause" and "-continue", which the usage text does not list.
  for (const char* o : {"-install", "-uninstall", "-start", "-stop", "-pause", "-continue"}) {
    if (strcasecmp(arg.c_str(), o) == 0) return true;
  }
  return false;
}

int RunConsoleOption(const std::string& option, const ConsoleEnvironment& env) {
  const char* o = option.c_str();
  // Only known options are held back here, so unknown text still gets the usage on a system
  // without systemd.
  if (IsConsoleOption(option) && !SystemdRuns(env)) {
    std::string lower = option;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char may hold.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::fprintf(env.out, "nvlzbsvc %s needs systemd, and this system does not run it.\n", lower.c_str());
    return -1;
  }
  if (strcasecmp(o, "-install") == 0) return Install(env);
  if (strcasecmp(o, "-uninstall") == 0) return Uninstall(env);
  if (strcasecmp(o, "-start") == 0) return Start(env);
  if (strcasecmp(o, "-stop") == 0) return Control(env, true);
  if (strcasecmp(o, "-pause") == 0 || strcasecmp(o, "-continue") == 0) return Control(env, false);
  std::fputs(kUsageText, env.out);
  return -1;
}

}  // namespace zb::service
