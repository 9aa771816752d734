// zbnode: the management server. See server/core/process_entry.h.
#include <cstdio>

#include "server/core/process_entry.h"

int main(int argc, char* argv[]) {
  int code = ServerMain(argc, argv);
  std::fflush(stdout);
  return code;
}
