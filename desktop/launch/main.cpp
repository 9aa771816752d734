// launchpage: opens the management server's web GUI in the desktop user's browser.
#include <cstdio>

#include "desktop/launch/launch_page.h"
#include "platform/program_info.h"
#include "shell/http/server_port.h"

namespace {

const char kUsage[] =
    "Usage: launchpage\n"
    "Opens the local management server's web GUI in the desktop user's browser.\n";

}  // namespace

int main(int argc, char** argv) {
  // Information options are answered first, since the check below refuses whatever argument is
  // left.
  if (zb::platform::AnswerInfoOption(argc, argv, "launchpage", kUsage)) return 0;
  if (argc > 1) {
    std::fprintf(stderr, "launchpage: unknown argument \"%s\"\n%s", argv[1], kUsage);
    // 2 marks a wrong command line, apart from the 1 that RunLaunchPage returns when no browser
    // starts.
    return 2;
  }
  zb::desktop::XdgOpenBrowser browser;
  return zb::desktop::RunLaunchPage(zb::client::DefaultSettingsFile(), zb::desktop::UserStateFolder(), &browser);
}
