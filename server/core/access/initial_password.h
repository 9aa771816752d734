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

// True when `password` is an initial password: the factory value or the installation's setting
// (an account that logs in with it has never had its password changed).
bool IsInitialPassword(const std::string& password);

}  // namespace zb
