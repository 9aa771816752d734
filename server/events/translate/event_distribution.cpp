#include "server/events/translate/event_distribution.h"

#include <chrono>
#include <cstring>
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

}  // namespace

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

int PollEnclosureEmailNotify(PollPause pause) {
  if (pause == nullptr) pause = SleepPause;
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
    if (property.type != kBitSetType || property.value == 0) continue;
    // A value the script could not read is no fault word.
    char unread[8];
    if (nvl_bayctl_get_read_error(static_cast<int>(property.id), unread, sizeof unread) == 1) continue;
    if (strnlen(property.name, sizeof property.name) >= sizeof property.name) continue;
    if (std::strcmp(property.name, "Email Notify") != 0) continue;
    EventRecord record;
    std::memset(&record, 0, sizeof record);
    record.type = kEventWarning;
    std::string text;
    const uint32_t bits = static_cast<uint32_t>(property.value);
    for (int bit = 0; bit < 32; ++bit) {
      if (!(bits & (1u << bit))) continue;
      char value[64] = {};
      if (nvl_bayctl_get_valuestring(static_cast<int>(property.id), bit, value, sizeof value) != 0) continue;
      text += std::string(value, strnlen(value, sizeof value));
    }
    if (text.empty()) continue;
    std::memcpy(record.text, text.data(), std::min<size_t>(text.size(), kEventTextSize - 1));
    if (AppendEvent(0, &record) == 0) ++logged;
  }
  return logged;
}
