// Event distribution: new driver events from the driver's queue into the event log and the web GUI,
// then the scheduler tick; and the enclosure library's "Email Notify" properties into warning
// events for the mail thread.
//
// Threads: the monitor thread. Neither function holds the web GUI's dispatch lock or a model
// SamplingScope while it logs or posts (the recent-event poster takes the dispatch lock and
// refreshes the model), so a page refresh and the poll never wait on each other.
#pragma once

#include "server/events/log/packed_time.h"

// The scheduler tick that runs after the queue is empty, with the current local time.
using SchedulerTick = void (*)(PackedTime now);

// Drains the driver's event queue: each driver event that translates is appended to the event log,
// handed to the web GUI (BroadcastEvent) and sets EventsChanged to 1; the others are dropped. Then
// `tick` (when not null) runs once with the local time. Returns the number of events logged.
int PollDriverEvents(SchedulerTick tick);

// Reads the enclosure library's properties (a second try after 100 ms, and 100 ms more when that
// fails too) and logs one warning event for each "Email Notify" property (exact name, a set of
// bits, value not 0): the names of its set bits, joined without separator, up to 511 characters.
// These events go to the log (and so to the mail thread), not to the web GUI. Serialised by the
// enclosure library's lock. `pause` (null: a real 100 ms sleep) is the wait between tries. Returns
// the number of events logged.
using PollPause = void (*)();
int PollEnclosureEmailNotify(PollPause pause = nullptr);
