// The C exports of libnvllink.so.
#include <cstring>

#include "nvllink/connection_settings.h"
#include "nvllink/enumeration.h"
#include "nvllink/nvllink.h"

namespace {
// Seven bytes with its terminator, well within the 36-byte driverName it is copied to.
constexpr char kStandbyDriverName[] = "zr416x";
}  // namespace

extern "C" {

int GetDrivers(DriverRecord* records, int count) {
  return nvllink::GetDriversWith(nvllink::DefaultLinkContext(), records, count);
}

int GetDriversToServer(DriverRecord* records, int count) {
  // A null array or negative count turns into 0, so the clearing is skipped and no record can be
  // filled, yet the enumeration and the settings step still run.
  if (records == nullptr || count < 0) count = 0;
  // The enumeration does not zero records and then names every one marked present, so a stale flag
  // in an unused slot would be taken for a controller. Eight records clear 8 * 948 = 7584 bytes.
  if (count > 0) std::memset(records, 0, sizeof(DriverRecord) * static_cast<size_t>(count));
  const int filled = nvllink::EnumerateServerDrivers(nvllink::DefaultLinkContext(), records, count);
  // Gets the whole array rather than the filled part; the answer stays the enumeration's number.
  nvllink::ApplyDrvSvrSettings(nvllink::GetDrvSvrIniPath(), records, count);
  return filled;
}

int GetVirtualDriversToServer(DriverRecord* records, int count) {
  if (records == nullptr || count < 1) return 0;  // there is no record 0 to make
  std::memset(records, 0, sizeof(DriverRecord) * static_cast<size_t>(count));
  records[0].flags = DRIVER_FLAG_PRESENT;
  records[0].scsiPort = 0;
  // sizeof counts the NUL, so the name is terminated by the copy itself.
  std::memcpy(records[0].driverName, kStandbyDriverName, sizeof kStandbyDriverName);
  nvllink::ApplyDrvSvrSettings(nvllink::GetDrvSvrIniPath(), records, count);
  return 1;
}

int SetDriversToServer(DriverServerSettings* settings) {
  return nvllink::SetDriversToServerAt(nvllink::GetDrvSvrIniPath(), settings);
}

void GetConnectionOption(ConnectionOptions* out) {
  nvllink::GetConnectionOptionAt(nvllink::GetDrvSvrIniPath(), out);
}

int SetConnectionOption(const ConnectionOptions* options) {
  return nvllink::SetConnectionOptionAt(nvllink::GetDrvSvrIniPath(), options);
}

int InitServiceConfig(const char* path, const char* portText, int remoteAccess, int userAuth,
                      int secureHttp, int /*reserved1*/, int /*reserved2*/) {
  return nvllink::InitServiceConfigAt(path, portText, remoteAccess, userAuth, secureHttp);
}

}  // extern "C"
