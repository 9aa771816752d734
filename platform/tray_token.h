// The tray token: proof that a local program may remove storage through the session-less tray
// requests. The management server makes a new random token at every start and writes it to
// "<run folder>/traytoken", mode 0640, owned by the server's user and a configured group; the tray
// program reads it and sends it with its unplug requests. Whoever can read the file may unplug:
// root and the members of that group.
//
// The group is named by the environment variable NVLZB_TRAY_GROUP (a group name of this machine;
// unset or empty: the server's own group, so only root reads the token). With a group, the run
// folder is given that group and the group's search bit, so its members can open the file by name
// (but not list the folder). Thread-safe; no state is kept here.
#pragma once

#include <string>

namespace zb::platform {

// "<run folder>/traytoken".
std::string TrayTokenPath();

// Makes a new token (32 lower-case hexadecimal characters), writes it atomically to TrayTokenPath
// with mode 0640 and the group named by `groupName` (empty: the process's own group) and returns
// true with the token in *token. False with a reason in *error (no random bytes, an unknown group,
// the file could not be written or given its group); the file is then removed, so that neither a
// token of an earlier run nor one under the wrong group lies around.
bool WriteTrayToken(const std::string& groupName, std::string* token, std::string* error);

// The token in TrayTokenPath (surrounding blanks and line ends dropped); empty when the file cannot
// be read or does not hold a token.
std::string ReadTrayToken();

}  // namespace zb::platform
