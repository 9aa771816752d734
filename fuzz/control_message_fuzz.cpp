// Fuzz target of the service's control request handling: any bytes as one received message, with
// the received size taken from the input or, for the first byte's odd values, as if a longer
// message had been cut to 512 bytes. Checks the reply's shape on every input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "service/control_message.h"

namespace {

class CheckingActions : public zb::service::ControlActions {
 public:
  uint32_t StartServer(const std::string& n) override { return Check(n); }
  uint32_t StopServer(const std::string& n) override { return Check(n); }
  uint32_t QueryServer(const std::string& n) override { return Check(n); }

 private:
  static uint32_t Check(const std::string& n) {
    if (n.size() > zb::service::kControlNameSize) std::abort();
    return n.size() & 1;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zb::service;
  if (size == 0) return 0;
  const bool cut = (data[0] & 1) != 0 && size - 1 >= kControlMessageMax;
  const uint8_t* msg = data + 1;
  const size_t received = cut ? kControlMessageMax + data[0] : size - 1;
  CheckingActions actions;
  uint8_t reply[kControlMessageMax];
  const size_t n = HandleControlRequest(msg, received, actions, reply);
  if (n == kControlErrorSize) {  // every 28-byte reply is an error reply (28 < the fixed part)
    uint32_t code = 0;
    std::memcpy(&code, reply + 24, 4);
    if (reply[12] != kControlStatusError || (code != kControlErrorLength && code != kControlErrorCommand)) std::abort();
  } else if (n != received || n < kControlHeaderSize || n > kControlMessageMax || reply[12] != kControlStatusDone) {
    std::abort();
  }
  return 0;
}
