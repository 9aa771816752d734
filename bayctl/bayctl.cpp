// The library's C exports: each one hands over to the process's EnclosureLibrary.
#include "bayctl/bayctl.h"

#include "bayctl/library/enclosure_library.h"

using bayctl::EnclosureLibrary;

extern "C" int nvl_bayctl_init(const char* path) { return EnclosureLibrary::Instance().Init(path); }

extern "C" int nvl_bayctl_deinit(void) { return EnclosureLibrary::Instance().Deinit(); }

extern "C" int nvl_bayctl_set_status(int controller, int slot, int status) {
  return EnclosureLibrary::Instance().SetStatus(controller, slot, status);
}

extern "C" int nvl_bayctl_get_properties(EnclosureProperty* out, int max) {
  return EnclosureLibrary::Instance().GetProperties(out, max);
}

extern "C" int nvl_bayctl_get_valuestring(int id, int value, char* out, int len) {
  return EnclosureLibrary::Instance().GetValueString(id, value, out, len);
}

extern "C" int nvl_bayctl_set_property(int id, int value) { return EnclosureLibrary::Instance().SetProperty(id, value); }
