// The event records that travel through the server: EventRecord for ordinary events and
// NotificationRecord for events whose text can be long (array creation messages).
//
// Both are plain fixed-size records, copied whole between threads, into the web GUI's rings and out
// of the event log; they own nothing. Any thread may use them; sharing one record between threads is
// the caller's business.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/events/log/packed_time.h"

namespace zb {

// The type letter of an event.
enum EventType : char {
  kEventInformation = 'I',
  kEventWarning = 'W',
  kEventError = 'E',
};

// Flags byte of an event made from a driver event.
inline constexpr uint8_t kEventFromDriver = 0x03;
// Flags bit tested by the storage model's event hook.
inline constexpr uint8_t kEventRescanHint = 0x08;

// Size of the driver-event data carried by an EventRecord (bytes 4 to 43 of the driver's event).
inline constexpr int kEventDataSize = 40;
// Offset of the driver event type byte inside EventRecord::eventData (record byte 12).
inline constexpr int kEventDataTypeOffset = 4;
// Text capacity of an EventRecord: at most 511 characters and the terminating zero.
inline constexpr int kEventTextSize = 512;
// Text capacity of a NotificationRecord: up to 4,096 characters; the terminator byte follows.
inline constexpr int kNotificationTextSize = 4096;

#pragma pack(push, 1)

// One ordinary event (560 bytes).
struct EventRecord {
  char type;                           // EventType letter; read back: the type column
  uint8_t flags;                       // kEventFromDriver for driver events; read back: the mailed
                                       // character of the line ('0' or '1')
  uint8_t controller;                  // controller index + 1; 0 = no controller
  uint8_t reserved;                    // 0
  PackedTime time;                     // local date and time of the event
  uint8_t eventData[kEventDataSize];   // driver event: device id (u32), type byte (1-32), data
  char text[kEventTextSize];           // NUL-terminated message, at most 511 characters
};

// One event with a long text (4,165 bytes).
struct NotificationRecord {
  char type;                           // EventType letter
  uint8_t flags;                       // 0; read back: the mailed character of the line
  uint8_t controller;                  // controller index + 1; 0 = no controller
  uint8_t reserved;                    // 0
  PackedTime time;                     // local date and time of the event
  uint8_t reserved2[56];               // 0
  uint32_t length;                     // producers: text length (or + 69); read back: text length
  char text[kNotificationTextSize];    // the message; NUL-terminated unless it fills all 4,096 bytes
  char terminator;                     // 0
};

#pragma pack(pop)

static_assert(sizeof(EventRecord) == 560);
static_assert(offsetof(EventRecord, type) == 0);
static_assert(offsetof(EventRecord, flags) == 1);
static_assert(offsetof(EventRecord, controller) == 2);
static_assert(offsetof(EventRecord, reserved) == 3);
static_assert(offsetof(EventRecord, time) == 4);
static_assert(offsetof(EventRecord, eventData) == 8);
static_assert(offsetof(EventRecord, text) == 48);

static_assert(sizeof(NotificationRecord) == 4165);
static_assert(offsetof(NotificationRecord, type) == 0);
static_assert(offsetof(NotificationRecord, flags) == 1);
static_assert(offsetof(NotificationRecord, controller) == 2);
static_assert(offsetof(NotificationRecord, reserved) == 3);
static_assert(offsetof(NotificationRecord, time) == 4);
static_assert(offsetof(NotificationRecord, reserved2) == 8);
static_assert(offsetof(NotificationRecord, length) == 64);
static_assert(offsetof(NotificationRecord, text) == 68);
static_assert(offsetof(NotificationRecord, terminator) == 4164);

// The driver event type byte of a record (0 for events the server made itself).
inline uint8_t DriverEventType(const EventRecord& record) {
  return record.eventData[kEventDataTypeOffset];
}

}  // namespace zb
