#include "server/events/translate/event_distribution.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "nvlio/nvlio.h"
#include "platform/mutex.h"
#include "server/core/runtime/enclosure_runner.h"
#include "server/core/runtime/server_state.h"
#include "server/events/log/event_log.h"
#include "server/events/translate/driver_event_translation.h"
#include "server/events/translate/event_broadcast.h"

namespace zb {

namespace {

constexpr uint32_t kBitSetType = 2;

void SleepPause() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

long long SteadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The faults last seen of one "Email Notify" property and when its last warning was logged.
struct NotifyState {
  uint32_t bits = 0;
  long long warnedAt = 0;
};
// Keyed by property id; the monitor thread polls, tests reset.
zb::Mutex& NotifyStatesLock() {
  static zb::Mutex lock;
  return lock;
}
std::map<uint32_t, NotifyState>& NotifyStates() REQUIRES(NotifyStatesLock()) {
  static std::map<uint32_t, NotifyState> states;
  return states;
}

// The names of the set bits of `bits` in the reading, joined without separator.
std::string BitNames(const EnclosureReading& reading, uint32_t bits) {
  std::string text;
  for (int bit = 0; bit < 32; ++bit) {
    if (!(bits & (1u << bit))) continue;
    if (const std::string* name = reading.Name(bit)) text += *name;
  }
  return text;
}

// 1 logged; 0 nothing to log (no bit has a name); -1 the log could not be written.
int LogNotify(char type, const std::string& names, const std::string& prefix = "") {
  if (names.empty()) return 0;
  const std::string text = prefix + names;
  EventRecord record;
  std::memset(&record, 0, sizeof record);
  record.type = type;
  std::memcpy(record.text, text.data(), std::min<size_t>(text.size(), kEventTextSize - 1));
  return AppendEvent(0, &record) == 0 ? 1 : -1;
}

}  // namespace

void ResetEnclosureNotifyState() {
  zb::MutexLock hold(NotifyStatesLock());
  NotifyStates().clear();
}

int PollDriverEvents(SchedulerTick tick) {
  int logged = 0;
  NvlDriverEvent event;
  std::memset(&event, 0, sizeof event);
  while (nvl_get_event(&event) == 0) {
    EventRecord record;
    if (TranslateDriverEvent(&event, &record) == 0) {
      AppendEvent(0, &record);
      BroadcastEvent(&record, nullptr);
      NoteEventsChanged(1);
      ++logged;
    }
    std::memset(&event, 0, sizeof event);
  }
  if (tick != nullptr) {
    PackedTime now = 0;
    GetPackedLocalTime(&now);
    tick(now);
  }
  return logged;
}

int PollEnclosureEmailNotify(PollPause pause, NotifyClock clock) {
  if (pause == nullptr) pause = SleepPause;
  const long long now = clock != nullptr ? clock() : SteadySeconds();
  const EnclosureListingPtr listing = FreshEnclosureListing(0, pause);
  if (listing == nullptr || listing->readings.empty()) {
    if (!EnclosureRunnerRunning()) pause();
    return 0;
  }
  zb::MutexLock hold(NotifyStatesLock());
  int logged = 0;
  for (const EnclosureReading& reading : listing->readings) {
    const EnclosureProperty& property = reading.record;
    if (property.type != kBitSetType) continue;
    if (strnlen(property.name, sizeof property.name) >= sizeof property.name) continue;
    if (std::strcmp(property.name, "Email Notify") != 0) continue;
    // A value the script could not read is no fault word (and no clearing either).
    if (reading.failed) continue;
    const uint32_t bits = static_cast<uint32_t>(property.value);
    NotifyState& seen = NotifyStates()[property.id];
    const uint32_t appeared = bits & ~seen.bits;
    const uint32_t cleared = seen.bits & ~bits;
    const bool remind = appeared == 0 && bits != 0 && now - seen.warnedAt >= kNotifyReminderSeconds;
    // A change is taken as seen only once its events are in the log; else the next poll tries again.
    bool written = true;
    if (cleared != 0) {
      const int r = LogNotify(kEventInformation, BitNames(reading, cleared), "Enclosure fault cleared: ");
      logged += r > 0 ? 1 : 0;
      written = written && r >= 0;
    }
    if (appeared != 0 || remind) {
      const int r = LogNotify(kEventWarning, BitNames(reading, remind ? bits : appeared));
      logged += r > 0 ? 1 : 0;
      if (r >= 0) seen.warnedAt = now;
      written = written && r >= 0;
    }
    if (written) seen.bits = bits;
  }
  return logged;
}

}  // namespace zb
