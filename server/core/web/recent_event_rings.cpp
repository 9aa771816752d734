// The web GUI's recent-event rings (methods of WebGuiHandler).
#include <cstring>

#include "server/core/web/web_gui_handler.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

// The slot of the i-th valid record counted from the oldest.
int SlotOf(int32_t next, int32_t count, int i) {
  int slot = next - count + i;
  if (slot < 0) slot += kRecentRingSlots;
  return slot;
}

template <typename Record>
void Push(Record* slots, int32_t* count, int32_t* next, const Record* record) {
  if (slots == nullptr || record == nullptr) return;
  std::memcpy(&slots[*next], record, sizeof(Record));
  *next = (*next + 1) % kRecentRingSlots;
  if (*count < kRecentRingSlots) ++*count;
}

template <typename Record>
bool Get(const Record* slots, int32_t count, int32_t next, Record* out, int i) {
  if (slots == nullptr || out == nullptr || i < 0 || i >= count) return false;
  std::memcpy(out, &slots[SlotOf(next, count, i)], sizeof(Record));
  return true;
}

template <typename Record>
bool Pop(const Record* slots, int32_t* count, int32_t next, Record* out) {
  if (slots == nullptr || out == nullptr || *count <= 0) return false;
  std::memcpy(out, &slots[SlotOf(next, *count, 0)], sizeof(Record));
  --*count;
  return true;
}

}  // namespace

void WebGuiHandler::AddRecentEvent(EventRecord* record) {
  if (record == nullptr) return;
  SectionLockGuard guard(&dispatchLock);
  // The model first, then the ring: a tray poll that takes the record from the ring (without the
  // dispatch lock) finds the model's change count moved already and reads the frame anew.
  RaidSystem::GetInstance()->OnEventRecord(record);
  PushRecentEvent(record);
}

void WebGuiHandler::AddNotification(NotificationRecord* record) {
  if (record == nullptr) return;
  SectionLockGuard guard(&dispatchLock);
  PushNotification(record);
}

void WebGuiHandler::PushRecentEvent(const EventRecord* record) {
  zb::MutexLock rings(ringsLock_);
  Push(recentEvents, &recentCount, &recentNext, record);
}

void WebGuiHandler::PushNotification(const NotificationRecord* record) {
  zb::MutexLock rings(ringsLock_);
  Push(notifications.get(), &notificationCount, &notificationNext, record);
}

bool WebGuiHandler::GetRecentEvent(EventRecord* out, int i) const {
  zb::MutexLock rings(ringsLock_);
  return Get(recentEvents, recentCount, recentNext, out, i);
}

bool WebGuiHandler::GetNotification(NotificationRecord* out, int i) const {
  zb::MutexLock rings(ringsLock_);
  return Get(notifications.get(), notificationCount, notificationNext, out, i);
}

bool WebGuiHandler::PopRecentEvent(EventRecord* out) {
  zb::MutexLock rings(ringsLock_);
  return Pop(recentEvents, &recentCount, recentNext, out);
}

bool WebGuiHandler::PopNotification(NotificationRecord* out) {
  zb::MutexLock rings(ringsLock_);
  return Pop(notifications.get(), &notificationCount, notificationNext, out);
}

}  // namespace zb
