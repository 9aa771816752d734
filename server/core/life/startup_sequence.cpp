#include "server/core/life/startup_sequence.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "bayctl/bayctl.h"
#include "nvlio/nvlio.h"
#include "server/core/access/user_file.h"
#include "server/core/driver/server_init.h"
#include "server/core/life/array_task_pause.h"
#include "server/core/life/monitor_thread.h"
#include "server/core/runtime/audible_alarm.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/device_reads.h"
#include "server/core/runtime/enclosure_library_lock.h"
#include "server/core/runtime/enclosure_runner.h"
#include "server/core/runtime/server_settings.h"
#include "server/core/runtime/server_state.h"
#include "server/core/runtime/start_thread.h"
#include "server/core/web/web_server.h"
#include "server/events/diskservices/disk_services.h"
#include "server/events/enclosure/enclosure_service.h"
#include "server/events/log/event_log.h"
#include "server/events/mail/mail_hooks.h"
#include "server/events/mail/mail_thread.h"
#include "server/events/tasks/scheduler.h"
#include "server/events/tasks/task_store.h"
#include "server/model/device_api.h"
#include "server/model/diskcheck/check_disk.h"
#include "server/model/health/disk_health.h"
#include "server/model/slot_status.h"

namespace zb {

namespace {
// How long the shutdown waits in all: for the background threads, the web server's connections
// and the enclosure runner together, so that the process ends within 3 s whatever a device or a
// peer does (a thread still running then is left to end with the process).
constexpr int kShutdownWaitMs = 2000;
// How long the start waits for the enclosure library's start (its ".init") before it opens the
// web port; a longer start goes on in the enclosure runner's thread.
constexpr int kEnclosureStartWaitMs = 1000;

// Called when the web server could not listen (set by main).
void (*g_failedStartHook)() = nullptr;

// The enclosure runner's start: the library, then the slot lights once it is ready.
void StartEnclosureLibrary() {
  SectionLockGuard guard(&EnclosureLibraryLock());
  int result = nvl_bayctl_init(BayctlConfPath().c_str());
  if (result == 0) {
    ServerState.sepReady = 1;
  } else if (result != -2 && !ServerFlags::Test(ServerFlags::ShuttingDown)) {
    // (A start that the shutdown cut short is no failure of the script.)
    LogEvent('E', "Failed to initialize SAF-TE enclosure.");
    // The next event says why: the script file's line and column and the reason.
    char reason[kEventTextSize] = {};
    nvl_bayctl_get_last_error(reason, sizeof reason);
    if (reason[0] != '\0') LogEvent('E', reason);
  }
  RefreshAllSlotStatus();
}

// The enclosure runner's end: the library's ".exit" and the release of what it loaded.
void StopEnclosureLibrary() {
  if (ServerState.sepReady.load() != 1) return;
  SectionLockGuard guard(&EnclosureLibraryLock());
  nvl_bayctl_deinit();
}

// Milliseconds left until `end` (0 when past).
int MsLeft(std::chrono::steady_clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

// Waits until `end` at the latest for the thread in `slot` and releases its handle. True when it
// ended (or there was none); false when it is still running (it is left running: threads cannot be
// ended from outside; the process ends soon after).
bool WaitForThread(std::atomic<ThreadHandle>& slot, std::chrono::steady_clock::time_point end) {
  ThreadHandle handle = slot.exchange(nullptr);
  if (handle == nullptr) return true;
  const bool ended = WaitThread(handle, MsLeft(end));
  CloseThreadHandle(handle);
  return ended;
}
}  // namespace

int StartupThread(void*) {
  DefaultUserCreated = 0;
  PasswordPromptState = 0;
  if (InitServer() != 0) return -1;
  const int alarm = GetAudibleAlarm(nullptr);
  const int threshold = GetTempThreshold(nullptr);
  ServerState.tempThreshold = threshold < 0 ? kDefaultTempThreshold : threshold;
  {
    // The adapters' audible alarm as the setting says; a bus that does not answer holds the start
    // (and the web port) a second at most, its write ends on the bus's lane.
    DeviceWaitScope wait;
    SendAudibleAlarm(alarm == 0 ? 1 : 0);
  }
  // Enclosure snapshots and boards are primed before the monitor compares against them (boards
  // that do not answer within a second are evaluated on their bus's lane, ahead of any later
  // evaluation); the slot lights follow the disks once the enclosure library is ready.
  RegisterEnclosureServices();
  PrimeEnclosureStores();
  CheckDiskHealth();
  // The enclosure library starts in the enclosure runner's thread, which then makes every call into
  // it: its scripts never hold the web port closed, a page's locks or the monitor's pass.
  StartEnclosureRunner(StartEnclosureLibrary, StopEnclosureLibrary);
  WaitEnclosureRunnerStarted(kEnclosureStartWaitMs);

  // The model reaches the task store (task forwarders; array deletes and renames carry their tasks
  // along); the scheduler starts afresh today.
  RegisterTaskForwarders();
  RegisterDiskServices();
  ResetScheduler();

  ThreadHandle monitor = nullptr;
  if (StartThreadKeepHandle(&monitor, MonitorThread, nullptr) == 0) ServerState.monitorThread = monitor;
  StartDiskServices();

  // The mail thread starts with the web server, once the data paths, mutexes and user file exist.
  RegisterMailHooks();
  StartMailThread();
  if (StartWebServer() != 0) {
    if (g_failedStartHook != nullptr) g_failedStartHook();
    return -1;
  }
  return 0;
}

void SetFailedStartHook(void (*hook)()) { g_failedStartHook = hook; }

void ShutdownServer() {
  // Disk checks live only in this process: each one still queued or running ends with its stop
  // event (how far it came), logged before the mail mark so that it stays due for mail.
  StopAllCheckDisk();
  SettleMailLogAtShutdown();
  ServerFlags::Set(ServerFlags::ShuttingDown);
  // The enclosure scripts' waits end at once; the runner stops the library as it ends.
  RequestEnclosureRunnerStop();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kShutdownWaitMs);
  // A monitor or mail thread still running may yet take the web server's dispatch lock: then the
  // web server is stopped but never deleted.
  const bool monitorEnded = WaitForThread(ServerState.monitorThread, end);
  const bool mailEnded = WaitForThread(ServerState.mailThread, end);
  // The monitor polls the enclosure tables: they go only once it has ended.
  if (monitorEnded) FreeEnclosureStores();

  PauseArrayTasks();

  // The web server before the runner: a runner held by a device that does not answer must not eat
  // the connections' time (a page waits for the runner at most its second).
  WebServer* server = ServerState.webServer.load();
  bool idle = true;
  if (server) {
    server->Shutdown(end);
    idle = server->WaitIdle(MsLeft(end));
  }
  // A runner that does not end in time (a transaction the device library does not answer) is left
  // running: the library is then not stopped.
  const bool runnerEnded = JoinEnclosureRunner(MsLeft(end));
  const bool threadsEnded = monitorEnded && mailEnded && runnerEnded;
  ServerState.webServer = nullptr;
  if (server && idle && threadsEnded) delete server;
}

}  // namespace zb
