// The unit text.
#include "service/unit_file.h"

#include "platform/build_config.h"

namespace zb::service {
namespace {

// The sandbox of the installed service: the controllers' devices stay reachable; the settings,
// data, log and run folders stay writable. Only for the installed program: one elsewhere (a build
// in a home folder) keeps its files next to itself, which ProtectHome= would hide.
std::string Hardening(const std::string& programPath) {
  // BuildUnitText has already refused paths without a leading '/', so a slash is always found
  // here.
  const size_t slash = programPath.rfind('/');
  // The folder is compared as plain text: a path through a symbolic link or with a doubled slash
  // does not match the configured folder, and the unit then gets no sandbox lines.
  if (programPath.substr(0, slash) != ZB_INSTALLED_PROGRAM_DIR) return "";
  std::string writable;
  for (const char* dir : {ZB_INSTALLED_SETTINGS_DIR, "/var/lib/zephon", ZB_INSTALLED_LOG_DIR, "/run/zephon"}) {
    // A folder configured as empty would leave a lone "-" in the list, an entry without a path.
    if (*dir == '\0') continue;
    if (!writable.empty()) writable += ' ';
    // The leading '-' makes systemd ignore a folder that does not exist; without it a missing
    // folder would keep the unit from starting.
    writable += std::string("-") + dir;
  }
  return "# The controllers' devices stay reachable; the settings, data, log and run folders stay writable.\n"
         "NoNewPrivileges=yes\n"
         "PrivateTmp=yes\n"
         "ProtectHome=yes\n"
         "ProtectSystem=full\n"
         "ProtectKernelModules=yes\n"
         "ProtectKernelTunables=yes\n"
         "ProtectControlGroups=yes\n"
         "RestrictNamespaces=yes\n"
         "RestrictRealtime=yes\n"
         "RestrictSUIDSGID=yes\n"
         "LockPersonality=yes\n"
         "SystemCallArchitectures=native\n"
         "# Web and event ports, mail, the service's control socket, the network interfaces' addresses.\n"
         "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
         "# Every file the service and its servers make is private unless they give it a mode themselves.\n"
         "UMask=0077\n"
         "# Raw device commands to the controllers, ports below 1024, the tray token's group and the files of\n"
         "# the data folders.\n"
         "CapabilityBoundingSet=CAP_SYS_RAWIO CAP_SYS_ADMIN CAP_NET_BIND_SERVICE CAP_CHOWN CAP_FOWNER CAP_DAC_OVERRIDE CAP_KILL\n"
         "ReadWritePaths=" + writable + "\n";
}

}  // namespace

bool BuildUnitText(const std::string& programPath, std::string* out) {
  out->clear();
  if (programPath.empty() || programPath[0] != '/') return false;
  std::string exec;
  bool blank = false;
  for (char c : programPath) {
    const unsigned char u = static_cast<unsigned char>(c);
    // A line feed in the path would end the ExecStart line and begin another directive, and quotes
    // and backslashes have a meaning of their own there. The test uses the unsigned value because
    // bytes of UTF-8 names can be negative as char and would then count as control characters.
    if (u < 0x20 || u == 0x7f || c == '"' || c == '\'' || c == '\\') return false;
    if (c == ' ') blank = true;
    if (c == '%' || c == '$') exec += c;  // "%%" and "$$" stand for the character itself
    exec += c;
  }
  // systemd splits ExecStart at blanks, so "/opt/a b/5%/x" becomes "/opt/a b/5%%/x" inside double
  // quotes. Only ExecStart takes this form; Hardening gets the path as passed in, since it
  // compares it with a folder name that is not escaped.
  if (blank) exec = "\"" + exec + "\"";
  *out = std::string("# The storage manager's service host: starts the management server and stops it.\n") +
         kInstallMarker + "\n"
         "[Unit]\n"
         "Description=" + kDisplayName + "\n"
         "Documentation=man:nvlzbsvc(8) man:zbnode(8)\n"
         "After=local-fs.target network.target\n"
         "# The service host gives up on a server that ended 5 times within 5 minutes and ends with status 1:\n"
         "# after the third such end within 20 minutes the unit stays \"failed\" instead of starting again.\n"
         "StartLimitIntervalSec=1200\n"
         "StartLimitBurst=3\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "NotifyAccess=main\n"
         "ExecStart=" + exec + "\n"
         "KillMode=mixed\n"
         "Restart=on-failure\n"
         "RestartSec=10\n" +
         Hardening(programPath) +
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
  return true;
}

}  // namespace zb::service
