// The unit text.
#include "service/unit_file.h"

namespace zb::service {

bool BuildUnitText(const std::string& programPath, std::string* out) {
  out->clear();
  if (programPath.empty() || programPath[0] != '/') return false;
  std::string exec;
  bool blank = false;
  for (char c : programPath) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '"' || c == '\'' || c == '\\') return false;
    if (c == ' ') blank = true;
    if (c == '%' || c == '$') exec += c;  // "%%" and "$$" stand for the character itself
    exec += c;
  }
  if (blank) exec = "\"" + exec + "\"";
  *out = std::string("# The storage manager's service host: starts the management server and stops it.\n") +
         "# Written by \"nvlzbsvc -install\" for the program's real path.\n"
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
         "RestartSec=10\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
  return true;
}

}  // namespace zb::service
