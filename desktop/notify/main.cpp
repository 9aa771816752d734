// zbnotify: the desktop user's tray notifier for the local management server.
#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "desktop/notify/gtk_tray_view.h"
#include "desktop/notify/main_loop_transport.h"
#include "desktop/tray/http_transport.h"
#include "platform/program_info.h"
#include "shell/http/server_port.h"

namespace {

const char kUsage[] =
    "Usage: zbnotify\n"
    "Shows the local management server's events in the desktop's notification area.\n";

}  // namespace

int main(int argc, char** argv) {
  // Before GTK reads the command line: these answers need no display.
  if (zb::platform::AnswerInfoOption(argc, argv, "zbnotify", kUsage)) return 0;
  // GTK's own options (--display and the like) are taken out without opening a display; any other
  // argument is refused, as launchpage refuses it.
  gtk_parse_args(&argc, &argv);
  if (argc > 1) {
    std::fprintf(stderr, "zbnotify: unknown argument \"%s\"\n%s", argv[1], kUsage);
    return 2;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') {
    std::fprintf(stderr, "zbnotify: XDG_RUNTIME_DIR is not set\n");
    return 1;
  }
  // One instance per desktop user; a second start ends at once.
  if (zb::desktop::TakeInstanceLock(std::string(runtime) + "/zbnotify.lock") < 0) return 0;
  gtk_init(&argc, &argv);
  notify_init("zbnotify");
  const std::string ini = zb::client::DefaultSettingsFile();
  zb::desktop::HttpTrayTransport http(ini);
  zb::desktop::MainLoopTransport transport(&http);
  zb::desktop::GtkTrayView view(ini);
  zb::desktop::TrayCore core(&transport, &view);
  view.Attach(&core, [&transport] { return transport.Busy(); });
  view.Run();
  gtk_main();
  notify_uninit();
  return 0;
}
