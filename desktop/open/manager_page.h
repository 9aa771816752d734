// Opening the management server's web GUI in the desktop user's browser.
//
// The address is "http://localhost:<port>/" with the port of "DrvSvr.ini" ("Current System Port",
// else "System Port", else 7402); a port outside 1..65535 is never put into an address. The browser
// is started through "xdg-open" found on $PATH (absolute folders only), without a shell. All
// functions are thread-safe.
#pragma once
#include <string>

namespace zb::desktop {

constexpr int kDefaultWebPort = 7402;

// Starts a browser on an address; true when the opener could be started.
class Browser {
 public:
  virtual ~Browser() = default;
  virtual bool Open(const std::string& url) = 0;
};

// Runs "xdg-open <url>" detached. Its exit status is not awaited.
class XdgOpenBrowser : public Browser {
 public:
  bool Open(const std::string& url) override;
};

// "http://localhost:<port>/", or the default port's address when `port` is not 1..65535.
std::string ManagerUrl(int port);
// The port that iniPath names (read only), or kDefaultWebPort.
int ManagerPort(const std::string& iniPath);
// The first executable `name` in the absolute folders of $PATH, or "".
std::string FindOnPath(const std::string& name);

}  // namespace zb::desktop
