// The library's C exports: each one hands over to the process's EnclosureLibrary.
#include "bayctl/bayctl.h"

#include "bayctl/process_library.h"

using bayctl::ProcessLibrary;

// Passes the C calls on to the object that ProcessLibrary() returns, with arguments and results
// unchanged. Calling off waits is the exception: nvl_bayctl_stop_waits calls StopScriptWaits
// without going through that object, so it does not queue behind a call that is still running. The
// stop then holds until nvl_bayctl_deinit has finished and calls ResumeScriptWaits, which lets the
// scripts of a later nvl_bayctl_init sleep again.
extern "C" int nvl_bayctl_init(const char* path) { return ProcessLibrary().Init(path); }

extern "C" int nvl_bayctl_stop_waits(void) {
  bayctl::StopScriptWaits();
  return 0;
}

extern "C" int nvl_bayctl_deinit(void) {
  const int result = ProcessLibrary().Deinit();
  bayctl::ResumeScriptWaits();  // after ".exit", whose sleeps a stop still calls off
  return result;
}

extern "C" int nvl_bayctl_set_status(int controller, int slot, int status) {
  return ProcessLibrary().SetStatus(controller, slot, status);
}

extern "C" int nvl_bayctl_get_properties(EnclosureProperty* out, int max) {
  return ProcessLibrary().GetProperties(out, max);
}

extern "C" int nvl_bayctl_get_valuestring(int id, int value, char* out, int len) {
  return ProcessLibrary().GetValueString(id, value, out, len);
}

extern "C" int nvl_bayctl_set_property(int id, int value) { return ProcessLibrary().SetProperty(id, value); }

extern "C" int nvl_bayctl_get_read_error(int id, char* out, int len) {
  return ProcessLibrary().GetReadError(id, out, len);
}

extern "C" int nvl_bayctl_get_last_error(char* out, int len) { return ProcessLibrary().GetLastError(out, len); }
