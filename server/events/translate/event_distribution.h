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

// Logs one warning event for each "Email Notify" property (exact name, a set of bits, value not 0,
// read without failure) of the enclosure runner's latest listing: the names of its set bits, joined
// without separator, up to 511 characters. Runs no script and does not wait: it asks the runner for
// a new listing (which the next poll reports) and reports the latest one, each listing once.
// Without a runner the listing is made here (a second try after `pause`, and `pause` once more when
// that lists nothing too). These events go to the log (and so to the mail thread), not to the web
// GUI. `pause` null: a real 100 ms sleep. Returns the number of events logged.
using PollPause = void (*)();
int PollEnclosureEmailNotify(PollPause pause = nullptr);
