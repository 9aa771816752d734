// The protected form of the SMTP password inside the 64-byte password field of the mail settings
// file.
//
// Form: byte 0 is the marker 0x01; bytes 1 to 63 are the password (up to 63 characters, zero
// padded) enciphered under the installation's mail key with a four-round Feistel network whose
// round function is HMAC-SHA256 (a keyed permutation of the 63 bytes: equal passwords give equal
// fields, nothing else about the password shows). A field that does not start with the marker is
// an earlier plain-text field and is read as it is. An empty password is stored as an empty field.
//
// The mail key is 32 random bytes, kept as 64 hexadecimal characters in its own file next to the
// settings file ("nvlzbmailset.key", mode 0600), made by the first protect. Without that file a
// protected field cannot be read back: the password then reads as empty.
//
// Thread-safe; callers that may create the key hold the mail-settings mutex.
#pragma once

#include <string>

namespace zb {

// The key file that belongs to a settings file: same folder, "nvlzbmailset.key".
std::string MailKeyPath(const std::string& settingsPath);

// Writes the protected form of `plain` (a NUL-terminated text in a 64-byte field; byte 63 is taken
// as NUL) into `field` (64 bytes). Makes the key file when missing. False when the key cannot be
// read or made (then `field` is zeroed: the password is never written in the clear).
bool ProtectPasswordField(const char plain[64], char field[64], const std::string& keyPath);

// Restores the plain password of `field` into `plain` (64 bytes, NUL-terminated). A plain-text
// field is copied (its last byte forced to NUL). False when a protected field cannot be read back
// (no key, or a key that does not fit): `plain` is then empty.
bool RestorePasswordField(const char field[64], char plain[64], const std::string& keyPath);

}  // namespace zb
