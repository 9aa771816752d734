// Runs another transport's requests on a worker thread while the GTK main loop goes on, so a slow
// server never freezes the icon, its menu or open dialogs.
//
// Called on the GTK main thread only. While a request runs, Busy() is true: the callers (timers,
// menu items) must not enter the tray logic again until it is false. The wrapped transport must
// be safe to call from another thread.
#pragma once
#include "desktop/tray/tray_core.h"

namespace zb::desktop {

class MainLoopTransport : public TrayTransport {
 public:
  explicit MainLoopTransport(TrayTransport* inner) : inner_(inner) {}
  bool ServerRunning() override;
  Reply Post(const std::string& body) override;
  // The wrapped transport's token (a small local file read: no worker thread).
  std::string UnplugToken() override { return inner_->UnplugToken(); }
  bool Busy() const { return busy_; }

 private:
  TrayTransport* inner_;
  bool busy_ = false;
};

}  // namespace zb::desktop
