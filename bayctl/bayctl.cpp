// The enclosure script library's exports. Without the script interpreter the library never
// becomes ready: init tells whether a script file is there, and every other call is a no-op.
#include "bayctl/bayctl.h"

#include <cstdio>

extern "C" int nvl_bayctl_init(const char* path) {
  const char* file = (path != nullptr && path[0] != '\0') ? path : "bayctl.conf";
  std::FILE* f = std::fopen(file, "r");
  if (f == nullptr) return -2;
  std::fclose(f);
  return -1;
}

extern "C" int nvl_bayctl_deinit(void) { return 0; }

extern "C" int nvl_bayctl_set_status(int, int, int) { return 0; }

extern "C" int nvl_bayctl_get_properties(EnclosureProperty* out, int max) {
  (void)out;
  (void)max;
  return 0;
}

extern "C" int nvl_bayctl_get_valuestring(int, int, char* out, int len) {
  if (out != nullptr && len > 0) out[0] = '\0';
  return -1;
}
