// The message types of PageDocument::AddMessage, named once for every page that adds a message.
#pragma once

namespace zb {

inline constexpr int kMessageWarn = 0;     // "warn"
inline constexpr int kMessageError = 1;    // "error"
inline constexpr int kMessageInfo = 2;     // "info" (as any type other than 0, 1 and 3)
inline constexpr int kMessageConfirm = 3;  // "confirm", with the yes and no links

// The answers of the buttons that several pages offer ("Mute controller alarm", "Rescan disks"):
// one name for the controller's alarm on every page (the enclosure's alarm is "Mute enclosure
// alarm"), and an answer for every press. Nothing the server may ask the device library tells
// whether a controller's alarm sounds, so the mute's answer says what the controller was asked
// and that it took the command, never that its alarm is silent.
inline constexpr const char* kAlarmMutedText =
    "The controller accepted the command to mute its alarm; it does not report whether the alarm still sounds.";
inline constexpr const char* kAlarmNotMutedText = "The controller did not accept the command to mute its alarm.";
inline constexpr const char* kRescannedText = "The disks have been scanned again.";

}  // namespace zb
