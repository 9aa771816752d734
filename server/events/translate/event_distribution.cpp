#include "server/events/translate/event_distribution.h"

#include <chrono>
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bayctl/bayctl.h"
#include "nvlio/nvlio.h"
#include "server/core/runtime/enclosure_library_lock.h"
#include "server/core/runtime/server_state.h"
#include "server/events/log/event_log.h"
#include "server/events/translate/driver_event_translation.h"
#include "server/events/translate/event_broadcast.h"

namespace {

constexpr int kMaxProperties = 64;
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
// Keyed by property id; only the monitor thread (under the enclosure library's lock) uses it.
std::map<uint32_t, NotifyState>& NotifyStates() {
  static std::map<uint32_t, NotifyState> states;
  return states;
}

// The names of the set bits of `bits`, joined without separator.
std::string BitNames(uint32_t id, uint32_t bits) {
  std::string text;
  for (int bit = 0; bit < 32; ++bit) {
    if (!(bits & (1u << bit))) continue;
    char value[64] = {};
    if (nvl_bayctl_get_valuestring(static_cast<int>(id), bit, value, sizeof value) != 0) continue;
    text += std::string(value, strnlen(value, sizeof value));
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
  SectionLockGuard hold(&EnclosureLibraryLock());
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
      EventsChanged.store(1);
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
  SectionLockGuard hold(&EnclosureLibraryLock());
  std::vector<EnclosureProperty> properties(kMaxProperties);
  int count = nvl_bayctl_get_properties(properties.data(), kMaxProperties);
  if (count <= 0) {
    pause();
    count = nvl_bayctl_get_properties(properties.data(), kMaxProperties);
    if (count <= 0) {
      pause();
      return 0;
    }
  }
  if (count > kMaxProperties) count = kMaxProperties;
  int logged = 0;
  for (int p = 0; p < count; ++p) {
    const EnclosureProperty& property = properties[p];
    if (property.type != kBitSetType) continue;
    if (strnlen(property.name, sizeof property.name) >= sizeof property.name) continue;
    if (std::strcmp(property.name, "Email Notify") != 0) continue;
    // A value the script could not read is no fault word (and no clearing either).
    char unread[8];
    if (nvl_bayctl_get_read_error(static_cast<int>(property.id), unread, sizeof unread) == 1) continue;
    const uint32_t bits = static_cast<uint32_t>(property.value);
    NotifyState& seen = NotifyStates()[property.id];
    const uint32_t appeared = bits & ~seen.bits;
    const uint32_t cleared = seen.bits & ~bits;
    const bool remind = appeared == 0 && bits != 0 && now - seen.warnedAt >= kNotifyReminderSeconds;
    // A change is taken as seen only once its events are in the log; else the next poll tries again.
    bool written = true;
    if (cleared != 0) {
      const int r = LogNotify(kEventInformation, BitNames(property.id, cleared), "Enclosure fault cleared: ");
      logged += r > 0 ? 1 : 0;
      written = written && r >= 0;
    }
    if (appeared != 0 || remind) {
      const int r = LogNotify(kEventWarning, BitNames(property.id, remind ? bits : appeared));
      logged += r > 0 ? 1 : 0;
      if (r >= 0) seen.warnedAt = now;
      written = written && r >= 0;
    }
    if (written) seen.bits = bits;
  }
  return logged;
}
