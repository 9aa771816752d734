// The console client's default account: a user name and password tried silently before the user
// is asked.
//
// It lives in a per-user file, "$XDG_CONFIG_HOME/nvlshell/account" (~/.config when the variable is
// unset or not absolute), with the lines "user=<name>" and "password=<password>" (other lines and
// lines starting with '#' are ignored; the first of each key wins). Because it holds a password,
// the file is refused unless it is a regular file owned by the user with no access for group or
// others (mode 0600 or stricter). Thread-safe.
#pragma once

#include <string>

namespace zb::shell {

struct DefaultAccount {
  std::string user;
  std::string password;
};

enum class AccountStatus {
  kFound,
  kMissing,   // no file (not an error: no default account)
  kRefused,   // the file is not private to the user; *error says why
  kInvalid,   // unreadable, or no "user=" line; *error says why
};

// "$XDG_CONFIG_HOME/nvlshell/account", or "" when no home folder is known.
std::string DefaultAccountPath();

AccountStatus LoadDefaultAccount(const std::string& path, DefaultAccount* out, std::string* error);

}  // namespace zb::shell
