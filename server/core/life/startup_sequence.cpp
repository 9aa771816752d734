#include "server/core/life/startup_sequence.h"

#include <cstdint>

#include "bayctl/bayctl.h"
#include "nvlio/nvlio.h"
#include "server/core/access/user_file.h"
#include "server/core/driver/server_init.h"
#include "server/core/life/array_task_pause.h"
#include "server/core/life/monitor_thread.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/enclosure_library_lock.h"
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
#include "server/model/health/disk_health.h"
#include "server/model/slot_status.h"

namespace {
// How long the shutdown waits for the accept loop's thread and the client threads to let go of
// the web server after CommServer::Shutdown returned.
constexpr int kWebServerReleaseWaitMs = 3000;
// How long the shutdown waits for each background thread.
constexpr int kThreadEndWaitMs = 3000;

// Switches the adapter's audible alarm of every controller on or off, as the setting says.
void ApplyAudibleAlarm(int alarmSetting) {
  const uint8_t alarmOff = alarmSetting == 0 ? 1 : 0;
  for (int c = 0; c < DeviceApi::GetControllerCount(0); ++c) {
    const uint8_t request[5] = {static_cast<uint8_t>(c), 2, 2, 1, alarmOff};
    nvl_i2c_transaction(request, sizeof request, nullptr, 0, nullptr);
  }
}

// Called when the web server could not listen (set by main).
void (*g_failedStartHook)() = nullptr;

void StartEnclosureLibrary() {
  SectionLockGuard guard(&EnclosureLibraryLock());
  int result = nvl_bayctl_init(BayctlConfPath().c_str());
  if (result == 0) {
    ServerState.sepReady = 1;
  } else if (result != -2) {
    LogEvent('E', "Failed to initialize SAF-TE enclosure.");
    // The next event says why: the script file's line and column and the reason.
    char reason[kEventTextSize] = {};
    nvl_bayctl_get_last_error(reason, sizeof reason);
    if (reason[0] != '\0') LogEvent('E', reason);
  }
}

// Waits up to kThreadEndWaitMs for the thread of `slot` and releases its handle. A thread that does
// not end is left running (threads cannot be terminated here); the process ends soon after.
// Waits up to kThreadEndWaitMs for the thread in `slot`. True when it ended (or there was none);
// false when it is still running (it is left running: threads cannot be ended from outside).
bool WaitForThread(std::atomic<ThreadHandle>& slot) {
  ThreadHandle handle = slot.exchange(nullptr);
  if (handle == nullptr) return true;
  const bool ended = WaitThread(handle, kThreadEndWaitMs);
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
  ApplyAudibleAlarm(alarm);
  // Enclosure snapshots and boards are primed before the monitor compares against them; the slot
  // lights follow the disks once the enclosure library is ready.
  RegisterEnclosureServices();
  PrimeEnclosureStores();
  CheckDiskHealth();
  StartEnclosureLibrary();
  RefreshAllSlotStatus();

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
  SettleMailLogAtShutdown();
  ServerFlags::Set(ServerFlags::ShuttingDown);
  // A monitor or mail thread still running may yet take the web server's dispatch lock: then the
  // web server is stopped but never deleted.
  const bool monitorEnded = WaitForThread(ServerState.monitorThread);
  const bool mailEnded = WaitForThread(ServerState.mailThread);
  const bool threadsEnded = monitorEnded && mailEnded;
  // The monitor polls the enclosure tables: they go only once it has ended.
  if (monitorEnded) FreeEnclosureStores();

  PauseArrayTasks();

  if (ServerState.sepReady.load() == 1) {
    SectionLockGuard guard(&EnclosureLibraryLock());
    nvl_bayctl_deinit();
  }

  WebServer* server = ServerState.webServer.load();
  if (server) {
    server->Shutdown();
    const bool idle = server->WaitIdle(kWebServerReleaseWaitMs);
    ServerState.webServer = nullptr;
    if (idle && threadsEnded) delete server;
  }
  ServerState.webServer = nullptr;
}
