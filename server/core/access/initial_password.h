// The initial password of the default management user "RAID", a setting of the installation:
// the key "Initial Password" of DrvSvr.ini, looked up in the controller's section and then in the
// section "Default Card"; when neither has a non-empty value, the factory value "nvl".
// Any thread.
#pragma once

#include <string>

namespace zb {

// The factory value of the setting.
inline constexpr const char* kFactoryInitialPassword = "nvl";

// Fills `out` (64 bytes) with the setting, cut to 63 characters and zero-padded. Null: nothing.
void LoadInitialPassword(char* out);

// True when `storedHash` (a user line's 32-character password hash) is the hash of an initial
// password: the factory value or the installation's setting. The hash is the same one the password
// check compares, so whatever the check accepts for such an account (any text that agrees in the
// characters the hash takes in) counts as initial too: the account, not the typed text, decides.
bool IsInitialPasswordHash(const char* storedHash);

}  // namespace zb
