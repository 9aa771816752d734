// The tray's requests over HTTP to the local server, and how it finds that the server runs.
//
// Each request reads the port from the settings file afresh and posts to "/0/tray.cgi" without a
// session (an unplug carries the tray token that the server wrote into its run folder), with short time-outs so that a busy server delays the tray by seconds at most. Any
// thread may call it (nothing is shared beyond the immutable settings path).
#pragma once
#include <string>

#include "desktop/tray/tray_core.h"

namespace zb::desktop {

class HttpTrayTransport : public TrayTransport {
 public:
  explicit HttpTrayTransport(std::string iniPath) : iniPath_(std::move(iniPath)) {}
  // True when a process named "zbnode" runs (from /proc).
  bool ServerRunning() override;
  Reply Post(const std::string& body) override;
  // The token in the server's run folder (platform/tray_token.h); empty when it cannot be read.
  std::string UnplugToken() override;

 private:
  std::string iniPath_;
};

// True when /proc lists a process whose name is `name`.
bool IsProcessRunning(const std::string& name);

// Takes the per-user lock file `path` (created 0600); returns its descriptor (kept open for the
// life of the process), or -1 when another process holds it or it cannot be opened.
int TakeInstanceLock(const std::string& path);

}  // namespace zb::desktop
