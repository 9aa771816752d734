// The message types of PageDocument::AddMessage, named once for every page that adds a message.
#pragma once

namespace zb {

inline constexpr int kMessageWarn = 0;     // "warn"
inline constexpr int kMessageError = 1;    // "error"
inline constexpr int kMessageInfo = 2;     // "info" (as any type other than 0, 1 and 3)
inline constexpr int kMessageConfirm = 3;  // "confirm", with the yes and no links

// The answers of the buttons that several pages offer ("Mute controller alarm", "Rescan disks"):
// one name for the controller's alarm on every page (the enclosure's alarm is "Mute enclosure
// alarm"), and an answer for every press.
inline constexpr const char* kAlarmMutedText = "The controller's alarm has been muted.";
inline constexpr const char* kAlarmNotMutedText = "The controller's alarm could not be muted.";
inline constexpr const char* kRescannedText = "The disks have been scanned again.";

}  // namespace zb
