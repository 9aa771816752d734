// The management server's web port as the local clients find it.
//
// The port comes from the "Connection Options" section of "DrvSvr.ini": "Current System Port"
// (the port the running server uses), else "System Port", else the program's default. A value
// counts only when it is a decimal number from 1 to 65535 (blanks around it allowed). The file is
// only read, never written. Thread-safe.
#pragma once

#include <string>

namespace zb::client {

// The path of "DrvSvr.ini" in the settings folder (platform ConnectionSettingsFile()).
std::string DefaultSettingsFile();

// The port read from `iniPath` as above, or defaultPort. When the file exists but cannot be read
// (its mode keeps this user out), *warning (when given) says so and names the port taken instead;
// else it is left empty.
int ReadServerPort(const std::string& iniPath, int defaultPort, std::string* warning = nullptr);

// "127.0.0.1:<port>", the Host text of every request.
std::string HostText(int port);

}  // namespace zb::client
