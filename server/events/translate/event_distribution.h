// Event distribution: new driver events from the driver's queue into the event log and the web GUI,
// then the scheduler tick; and the enclosure library's "Email Notify" properties into warning
// events for the mail thread.
//
// Threads: the monitor thread. Neither function holds the web GUI's dispatch lock or a model
// SamplingScope while it logs or posts (the recent-event poster takes the dispatch lock and
// refreshes the model), so a page refresh and the poll never wait on each other.
#pragma once

#include "server/events/log/packed_time.h"

namespace zb {

// The scheduler tick that runs after the queue is empty, with the current local time.
using SchedulerTick = void (*)(PackedTime now);

// Drains the driver's event queue: each driver event that translates is appended to the event log,
// handed to the web GUI (BroadcastEvent) and sets EventsChanged to 1; the others are dropped. Then
// `tick` (when not null) runs once with the local time. Returns the number of events logged.
int PollDriverEvents(SchedulerTick tick);

// Turns each "Email Notify" property (exact name, a set of bits) of the enclosure runner's latest
// listing into events when its faults change, so that a latched fault is mailed once and not at
// every poll:
//   - bits newly set: one warning event with the names of those bits, joined without separator
//     (up to 511 characters);
//   - bits cleared: one information event "Enclosure fault cleared: " with their names;
//   - bits still set, nothing new, and kNotifyReminderSeconds since the last warning for the
//     property: a reminder, the warning with the names of all its set bits.
// Runs no script and does not wait: it asks the runner for a new listing (which a later poll
// reports) and looks at the latest one. Without a runner the listing is made here (a second try
// after `pause`, and `pause` once more when that lists nothing too). A value the script could not
// read changes nothing. The faults last seen are kept per property id for the process: after a
// start, faults already latched are reported once as new. These events go to the log (and so to
// the mail thread), not to the web GUI. `pause` (null: a real 100 ms sleep) is the wait between
// tries; `clock` (null: the steady clock) gives monotonic seconds for the reminder. Returns the
// number of events logged.
using PollPause = void (*)();
using NotifyClock = long long (*)();
inline constexpr long long kNotifyReminderSeconds = 24 * 60 * 60;
int PollEnclosureEmailNotify(PollPause pause = nullptr, NotifyClock clock = nullptr);

// Forgets the faults last seen (for tests, and when the enclosure library is loaded afresh).
void ResetEnclosureNotifyState();

}  // namespace zb
