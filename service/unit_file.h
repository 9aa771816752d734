// The systemd unit of the service, written for the program's real path.
#pragma once

#include <string>

namespace zb::service {

inline constexpr const char* kServiceName = "nvlzbsvc";
inline constexpr const char* kUnitFileName = "nvlzbsvc.service";
inline constexpr const char* kDisplayName = "Norvale ZephonBay Manager Service";
// The second line of every unit BuildUnitText writes: how "-install" and the package's scripts
// know a copy written by "-install".
inline constexpr const char* kInstallMarker = "# Written by \"nvlzbsvc -install\" for the program's real path.";

// The unit text whose ExecStart runs `programPath` (absolute) in service mode; systemd starts the
// service again when it exits with a failure (it could not keep its server running), up to a start
// limit that a service giving up again and again reaches, which leaves the unit "failed". The
// installed program (in the configured <prefix>/bin) also gets the sandbox of the shipped unit. '%' and '$' are
// escaped, a path with blanks is quoted. Returns false (and leaves *out empty) for a path that is
// not absolute or holds a control character, a quote or a backslash.
bool BuildUnitText(const std::string& programPath, std::string* out);

}  // namespace zb::service
