#include "server/events/translate/event_distribution.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "nvlio/nvlio.h"
#include "server/core/runtime/enclosure_runner.h"
#include "server/core/runtime/server_state.h"
#include "server/events/log/event_log.h"
#include "server/events/translate/driver_event_translation.h"
#include "server/events/translate/event_broadcast.h"

namespace {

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
  // The generation of the listing last looked at: a listing is reported once.
  static std::atomic<uint64_t> reported{0};
  const EnclosureListingPtr listing = FreshEnclosureListing(0, pause);
  if (listing == nullptr || listing->readings.empty()) {
    if (!EnclosureRunnerRunning()) pause();
    return 0;
  }
  if (reported.exchange(listing->generation) == listing->generation) return 0;
  int logged = 0;
  for (const EnclosureReading& reading : listing->readings) {
    const EnclosureProperty& property = reading.record;
    if (property.type != kBitSetType || property.value == 0) continue;
    // A value the script could not read is no fault word.
    if (reading.failed) continue;
    if (std::strcmp(property.name, "Email Notify") != 0) continue;
    EventRecord record;
    std::memset(&record, 0, sizeof record);
    record.type = kEventWarning;
    std::string text;
    const uint32_t bits = static_cast<uint32_t>(property.value);
    for (int bit = 0; bit < 32; ++bit) {
      if (!(bits & (1u << bit))) continue;
      if (const std::string* name = reading.Name(bit)) text += *name;
    }
    if (text.empty()) continue;
    std::memcpy(record.text, text.data(), std::min<size_t>(text.size(), kEventTextSize - 1));
    if (AppendEvent(0, &record) == 0) ++logged;
  }
  return logged;
}
