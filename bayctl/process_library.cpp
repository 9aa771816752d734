#include "bayctl/process_library.h"

#include <chrono>
#include <thread>

#include "nvlio/nvlio.h"

namespace bayctl {

ScriptHost DeviceLibraryHost() {
  ScriptHost host;
  host.i2c = [](const uint8_t* request, uint32_t length, uint8_t* reply, uint32_t capacity, uint32_t* received) {
    return nvl_i2c_transaction(request, length, reply, capacity, received);
  };
  host.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  return host;
}

EnclosureLibrary& ProcessLibrary() {
  static EnclosureLibrary* library = new EnclosureLibrary(DeviceLibraryHost(), SystemSeconds);
  return *library;
}

}  // namespace bayctl
