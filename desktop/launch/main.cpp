// launchpage: opens the management server's web GUI in the desktop user's browser.
#include "desktop/launch/launch_page.h"
#include "shell/http/server_port.h"

int main() {
  zb::desktop::XdgOpenBrowser browser;
  return zb::desktop::RunLaunchPage(zb::client::DefaultSettingsFile(), zb::desktop::UserStateFolder(), &browser);
}
