// Hand-over of a new event to the web GUI: the recent-event ring of the running web server, whose
// hook refreshes the storage model. Nothing is posted while no web server runs.
//
// The server has no event-port clients (nothing fills their slots), so nothing is sent to any.
//
// Threads: any thread that holds neither the web GUI's dispatch lock on another path nor a model
// SamplingScope (the ring's poster takes the dispatch lock and refreshes the model).
#pragma once

namespace zb {

struct EventRecord;

// Puts a copy of the record into the recent-event ring. `skip` names an event-port client slot not
// to send to (always null here). A null record does nothing.
void BroadcastEvent(EventRecord* record, const void* skip);

}  // namespace zb
