// nvlshell: the console client of the management server on this machine.
#include "shell/client/shell_app.h"

int main(int argc, char** argv) {
  std::unique_ptr<zb::shell::Console> console = zb::shell::MakeConsole();
  return zb::shell::RunShell(argc, argv, *console);
}
