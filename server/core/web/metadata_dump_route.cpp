/*
 * Serves a dump download through a saver function held in one process-wide atomic pointer.
 * SendMetadataDump needs a saver, a live session and a device right; the saver then writes a file,
 * which is sent and deleted. Whenever no file is made, HandleCgi answers instead.
 */
#include "server/core/web/metadata_dump_route.h"

#include <unistd.h>

#include <atomic>

#include "server/core/access/session_manager.h"
#include "server/core/access/user_record.h"
#include "server/core/http/http_request.h"
#include "server/core/http/http_response.h"
#include "server/core/web/web_gui_handler.h"

namespace zb {

namespace {

std::atomic<MetadataDumpSaver>& Saver() {
  static std::atomic<MetadataDumpSaver> saver{nullptr};
  return saver;
}

}  // namespace

void RegisterMetadataDumpSaver(MetadataDumpSaver saver) { Saver().store(saver); }

MetadataDumpSaver FindMetadataDumpSaver() { return Saver().load(); }

bool SendMetadataDump(WebGuiHandler* handler, CommClient* client, HttpRequest* request) {
  SessionInfo session;
  // Loaded once, so the null test and the later call use the same pointer even if the saver is
  // replaced in between.
  const MetadataDumpSaver saver = FindMetadataDumpSaver();
  if (saver == nullptr || !handler->FindLiveSession(*request, &session) || (session.user.rights & DeviceRights) == 0) {
    return handler->HandleCgi(client, request);
  }
  std::string path;
  bool made = false;
  {
    // Held only while the file is made; the block ends before the file is sent or HandleCgi runs.
    SectionLockGuard dispatch(&handler->dispatchLock);
    made = saver(handler, request, &path);
  }
  if (!made) return handler->HandleCgi(client, request);
  // The result is kept so that the file is removed whether or not the sending worked.
  const bool keep = ServeFile(client, path, request->keepAlive, true);
  ::unlink(path.c_str());
  return keep;
}

}  // namespace zb
