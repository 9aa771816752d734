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

namespace zb {

class RaidSystem;
struct EventRecord;
struct NotificationRecord;
struct ServerSettings;

// Longest result text kept; longer texts are cut.
inline constexpr size_t kMaxResultText = 4095;

// The result conventions of the model's operations (RaidSystem). An operation's result has one of
// six shapes; its header comment in raid_system.h says which. Whatever the shape, the text for the
// user is the root's result text (RaidSystem::GetResultText), which holds the success text as well
// as the error text.
//
//   shape                  success                failure                         operations
//   driver's result (int)  kResultOk              the driver's non-zero code      Start*, RecoverCache,
//                                                                                 SetDiskCacheOption
//   model's refusal (int)  kResultOk (or the      kResultRefused: unknown         DeleteArray, RenameArray,
//                          driver's result)       device, in use, bad name or     AddSpareDisk, AddCache,
//                                                 record, "Parameter error."      SetCachePolicy, Pause*,
//                                                                                 AbortVerify, InitializeDevice
//   own codes (int)        the constants below, one set per operation             AddDiskToArray,
//                                                                                 RemoveSpareDisk, RemoveCache,
//                                                                                 SendTestMail
//   new device (uint32_t)  the new id             kNoNewDevice                    CreateArray(V3),
//                                                                                 CreateTransform(V3)
//   flag (bool)            true                   false, the reason in the        Check*, StopArrayTask(V1),
//                                                 result text                     RemoveDevice, RemoveArray,
//                                                                                 Get/SetSystemConfig
//   store or log (int)     kResultOk              the store's code (-1 when none  PostEvent, GetEvent, GetTask,
//                                                 is registered or the log        ChangeTask, GetMailRecipient,
//                                                 refused)                        Get/SetSmtpSettings
inline constexpr int kResultOk = 0;
inline constexpr int kResultRefused = -1;
inline constexpr uint32_t kNoNewDevice = 0;
// AddDiskToArray.
inline constexpr int kAddDiskAdded = 0;     // a rebuild is started when the array can rebuild
inline constexpr int kAddDiskRefused = 1;   // the driver refused, or the disk or array is unknown
inline constexpr int kAddDiskInUse = -1;    // the driver's in-use question refused the disk
// RemoveSpareDisk: the driver's result, or this for a disk the model does not know.
inline constexpr int kSpareUnknown = 1;
// RemoveCache: the driver's result; this one means the cache is still dirty and goes once its
// data reached the array (an information, not a failure).
inline constexpr int kCacheRemovalDeferred = 1;
// SendTestMail.
inline constexpr int kTestMailStarted = 0;  // its result follows in the event log
inline constexpr int kTestMailBusy = 1;     // a test mail is being sent already
inline constexpr int kTestMailFailed = -1;
inline constexpr int kTestMailNoServer = 2;  // no mail server is set: nothing to send through
// The refusal of a test mail before a mail server is set, on the page and in the console.
inline constexpr const char* kTestMailNoServerText = "No mail server is set: set the mail server first.";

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

}  // namespace zb
