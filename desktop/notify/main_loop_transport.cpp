/*
 * Gives callers an ordinary blocking call: each wrapped request gets its own short-lived thread
 * while the calling thread keeps turning the default main context, then joins the worker and
 * returns its result.
 */
#include "desktop/notify/main_loop_transport.h"

#include <gtk/gtk.h>

#include <atomic>
#include <thread>

namespace zb::desktop {
namespace {

template <typename Result, typename Work>
Result RunBesideMainLoop(bool* busy, Work work) {
  *busy = true;
  std::atomic<bool> done{false};
  Result result{};
  std::thread worker([&] {
    result = work();
    done.store(true);
    // done is set before the wake-up, so an iteration blocked in the loop below returns and finds
    // it true.
    g_main_context_wakeup(nullptr);
  });
  while (!done.load()) g_main_context_iteration(nullptr, TRUE);
  worker.join();
  *busy = false;
  return result;
}

}  // namespace

bool MainLoopTransport::ServerRunning() {
  return RunBesideMainLoop<bool>(&busy_, [this] { return inner_->ServerRunning(); });
}

TrayTransport::Reply MainLoopTransport::Post(const std::string& body) {
  return RunBesideMainLoop<Reply>(&busy_, [this, &body] { return inner_->Post(body); });
}

}  // namespace zb::desktop
