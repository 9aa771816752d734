// zbnode: the management server. See server/core/life/process_entry.h.
#include <cstdio>

#include "server/cli/cli_health_services.h"
#include "server/core/life/process_entry.h"
#include "server/core/render/memory_release.h"
#include "server/pages/arrays/array_manager.h"
#include "server/pages/cache/cache_attach.h"
#include "server/pages/cli/cli_page.h"
#include "server/pages/create/create_pages.h"
#include "server/pages/devices/device_manager.h"
#include "server/pages/enclosure/bayctl_page.h"
#include "server/pages/events/event_page.h"
#include "server/pages/global/global_view.h"
#include "server/pages/recovery/recovery_page.h"
#include "server/pages/health/dqm_page.h"
#include "server/pages/settings/settings_page.h"
#include "server/pages/tasks/task_page.h"
#include "server/pages/transform/transform_page.h"

namespace zb {

namespace {

// The page families register their builders with the cgi front before anything serves a request.
void RegisterPages() {
  RegisterGlobalPages();
  RegisterArrayPages();
  RegisterCreatePages();
  RegisterRecoveryPages();
  RegisterCachePages();
  RegisterTransformPages();
  RegisterCliPages();
  RegisterEventPages();
  RegisterTaskPages();
  RegisterDqmPages();
  RegisterSettingsPages();
  RegisterDevicePages();
  RegisterEnclosurePages();
}

}  // namespace

}  // namespace zb

using namespace zb;

int main(int argc, char* argv[]) {
  // Large pages are transformed on connection threads: their heaps merge freed blocks at once.
  zb::render::UseHeapWithoutFastBins();
  RegisterPages();
  InstallCliDiskHealthServices();
  int code = ServerMain(argc, argv);
  std::fflush(stdout);
  return code;
}
