// Operation results and events of the storage model: the result text of the management
// operations, posting events into the event log and the web GUI's rings, the event hook that keeps
// the model current, the rescan and the forwarders to the event log and the server settings.
//
// RaidSystem's methods of the same names call these; each takes the root whose result text it
// sets. Threads: the posting functions may be called from any thread (the disk check and the
// enclosure status post from their own); the others run where the model's operations run (a page
// request or command, under the web GUI's dispatch lock). No lock of their own.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

class RaidSystem;
struct EventRecord;
struct NotificationRecord;
struct ServerSettings;

// Longest result text kept; longer texts are cut.
inline constexpr size_t kMaxResultText = 4095;

// Formats the text (null format: empty) into root->resultMessage, cut to 4,095 characters. The text
// is formatted in a buffer of the calling thread, so concurrent operations never mix their texts.
void FormatResultText(RaidSystem* root, const char* format, va_list args);

// Builds an event (type letter, controller index + 1 or 0, the text cut to 511 characters), appends
// it to the event log and, while the web GUI runs, hands it to its recent-event ring (whose hook
// refreshes or rescans the model). Returns the append result: 0, or -1 when the event could not be
// written (the event log prints that failure on the console); the event still reaches the ring.
int PostEventRecord(uint8_t controller, char type, const char* text);
// The same with a notification: the text up to 4,096 characters, length field = text length + 69.
int PostNotificationRecord(uint8_t controller, char type, const char* text);

// The model's event hook for an event put into the recent-event ring: with flag bit 0x08 and a
// controller whose product name holds "4682" a rescan, otherwise a refresh.
void HandleEventRecord(RaidSystem* root, const EventRecord* record);
// Device settings of 64 zero bytes for device id 0 (sent before every rescan): the library's result.
int SendNullDeviceSettingsRecord();
// Null device settings, the driver's rescan, and a refresh whose new objects start with empty
// progress samples.
void RescanModel(RaidSystem* root);

// The server settings of the current driver instance; false with a result text on failure.
bool GetSystemConfigOf(RaidSystem* root, ServerSettings* out);
bool SetSystemConfigOf(RaidSystem* root, const ServerSettings* in);
// Deletes the event log: 0, or non-zero with the result text "Failed to clear event log!".
int ClearEventLogOf(RaidSystem* root);
