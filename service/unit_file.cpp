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
         "After=local-fs.target network.target\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "NotifyAccess=main\n"
         "ExecStart=" + exec + "\n"
         "KillMode=mixed\n"
         "Restart=on-failure\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
  return true;
}

}  // namespace zb::service
