// The ".dump" download of the web front: the metadata dump of selected disks as one file.
//
// The dump itself is built by the recovery pages, above this layer: they register their saver at
// start-up (before the web server starts); the front calls it for every request whose name ends
// in ".dump".
//
// Threads: registering and looking up are thread-safe (one atomic word). SendMetadataDump runs on
// a connection thread under the handler's response lock.
#pragma once

#include <string>

namespace zb {

class CommClient;
class HttpRequest;
class WebGuiHandler;

// Writes the dump the request asks for into a new file of the handler's private folder: true with
// its path in *path (the front sends it and removes it); false when no dump was made (nothing is
// left behind). Called under the handler's dispatch lock.
using MetadataDumpSaver = bool (*)(WebGuiHandler* handler, HttpRequest* request, std::string* path);

// Sets the saver (null removes it).
void RegisterMetadataDumpSaver(MetadataDumpSaver saver);
MetadataDumpSaver FindMetadataDumpSaver();

// Answers a ".dump" request: only a live session whose user holds a device right gets the dump;
// the file is sent (with the page headers: no caching, no referrer) and removed at once. Without
// such a session, without a registered saver, or when the dump fails, the request is answered by
// the cgi front like any other (the login page, or the global view). Returns what ServeFile or the
// cgi front returns. Caller holds handler->respondLock.
bool SendMetadataDump(WebGuiHandler* handler, CommClient* client, HttpRequest* request);

}  // namespace zb
