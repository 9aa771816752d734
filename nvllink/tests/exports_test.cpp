// The C exports against "DrvSvr.ini" in the program folder (NVLZB_PROGRAM_DIR of the test tree).
#include "nvllink/nvllink.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "nvllink/connection_settings.h"
#include "platform/folders.h"
#include "platform/profile.h"

namespace nvllink::test {
namespace {

// The tests share one file on disk, so the settings seen by a call are those left by the calls
// before it in the same test. Key answers "<missing>" for an absent key, which keeps it apart from
// a key stored with an empty value.
class LinkExportsTest : public ::testing::Test {
 protected:
  // The result of unlink is ignored because a file that is already absent is just as good a start.
  void SetUp() override { unlink(GetDrvSvrIniPath().c_str()); }
  static std::string Key(const char* key) {
    return zb::platform::ProfileGetString(kConnectionSection, key, "<missing>", GetDrvSvrIniPath());
  }
  static bool IniExists() {
    struct stat st;
    return stat(GetDrvSvrIniPath().c_str(), &st) == 0;
  }
};

TEST_F(LinkExportsTest, TheLibraryExportsTheSevenFunctionsByTheirPlainNames) {
  // RTLD_NOLOAD gives a handle only if the library is already loaded, so the check covers the copy
  // this program runs with. The handle still adds a reference, which dlclose gives back.
  void* self = dlopen("libnvllink.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(self, nullptr) << dlerror();
  for (const char* name : {"GetDrivers", "GetDriversToServer", "GetVirtualDriversToServer",
                           "SetDriversToServer", "InitServiceConfig", "GetConnectionOption",
                           "SetConnectionOption"}) {
    EXPECT_NE(dlsym(self, name), nullptr) << name;
  }
  dlclose(self);
  EXPECT_EQ(GetDrvSvrIniPath(), zb::platform::ProgramDir() + "/DrvSvr.ini");
}

TEST_F(LinkExportsTest, StandbyRecordOnAFreshFile) {
  DriverRecord r[DRIVER_RECORD_COUNT];
  // The 0xAB fill makes bytes the export does not write visible. The comparison with a zero record
  // below then proves that the whole array is cleared, padding included.
  std::memset(r, 0xAB, sizeof r);
  EXPECT_EQ(GetVirtualDriversToServer(r, DRIVER_RECORD_COUNT), 1);
  EXPECT_EQ(r[0].flags, DRIVER_FLAG_PRESENT);
  EXPECT_EQ(r[0].scsiPort, 0);
  EXPECT_STREQ(r[0].driverName, "zr416x");
  EXPECT_EQ(r[0].systemPort, 7402);
  EXPECT_EQ(r[0].currentSystemPort, 7402);
  EXPECT_EQ(r[0].eventPort, 7403);
  EXPECT_EQ(r[0].processId, 0u);
  const DriverRecord zero{};
  for (int i = 1; i < DRIVER_RECORD_COUNT; ++i) {
    EXPECT_EQ(std::memcmp(&r[i], &zero, sizeof zero), 0) << "record " << i << " is zeroed";
  }
  EXPECT_EQ(Key(kKeyStartServer), "1");
  EXPECT_EQ(Key(kKeySystemPort), "7402");
  EXPECT_EQ(Key(kKeyCurrentSystemPort), "7402");
  EXPECT_EQ(Key(kKeyEventPort), "7403");

  // The record step does not write "Remote Access": the server's read takes its default (on), and
  // the options read finds the section and writes nothing either.
  DriverServerSettings s{};
  s.requestMask = SERVER_SETTINGS_READ;
  EXPECT_EQ(SetDriversToServer(&s), 4);
  EXPECT_EQ(s.flags, 0u);
  ConnectionOptions o{};
  GetConnectionOption(&o);
  EXPECT_EQ(o.remoteAccess, 1);
  EXPECT_EQ(Key(kKeyRemoteAccess), "<missing>");
  EXPECT_EQ(SetDriversToServer(&s), 4);
  EXPECT_EQ(s.systemPort, 7402);
  EXPECT_EQ(s.currentSystemPort, 7402);
  EXPECT_EQ(s.eventPort, 7403);
}

TEST_F(LinkExportsTest, StandbyWithoutRoomDoesNothing) {
  DriverRecord r[1];
  std::memset(r, 0xAB, sizeof r);
  EXPECT_EQ(GetVirtualDriversToServer(r, 0), 0);
  EXPECT_EQ(GetVirtualDriversToServer(r, -3), 0);
  EXPECT_EQ(GetVirtualDriversToServer(nullptr, 8), 0);
  EXPECT_EQ(r[0].flags, 0xABABABABu) << "nothing written";
  EXPECT_FALSE(IniExists());
  EXPECT_EQ(GetDrivers(nullptr, 8), 0);
  EXPECT_EQ(GetDrivers(r, 0), 0);
}

TEST_F(LinkExportsTest, SettingsRoundTripThroughTheExports) {
  // The values alternate so that two neighbouring fields swapped on the way to the file or back
  // make the comparison fail.
  const ConnectionOptions set{1, 0, 1, 0, 1};
  EXPECT_EQ(SetConnectionOption(&set), 1);
  EXPECT_EQ(SetConnectionOption(nullptr), 0);
  ConnectionOptions got{};
  GetConnectionOption(&got);
  EXPECT_EQ(std::memcmp(&got, &set, sizeof set), 0);
  GetConnectionOption(nullptr);

  DriverServerSettings w{};
  // A write answers 1 and a read answers 4. The current system port is left at 0 in the write
  // request, yet it reads back as 8080, so it follows the system port.
  w.requestMask = SERVER_SETTINGS_WRITE_PORTS | SERVER_SETTINGS_WRITE_REMOTE;
  w.flags = 0;
  w.systemPort = 8080;
  w.eventPort = 8081;
  EXPECT_EQ(SetDriversToServer(&w), 1);
  DriverServerSettings r{};
  r.requestMask = SERVER_SETTINGS_READ;
  EXPECT_EQ(SetDriversToServer(&r), 4);
  EXPECT_EQ(r.flags, 0u);
  EXPECT_EQ(r.systemPort, 8080);
  EXPECT_EQ(r.currentSystemPort, 8080);
  EXPECT_EQ(r.eventPort, 8081);
  EXPECT_EQ(SetDriversToServer(nullptr), 0);

  // The records follow the file.
  DriverRecord rec[DRIVER_RECORD_COUNT];
  EXPECT_EQ(GetVirtualDriversToServer(rec, DRIVER_RECORD_COUNT), 1);
  EXPECT_EQ(rec[0].systemPort, 8080);
  EXPECT_EQ(rec[0].eventPort, 8081);

  // The installer's form takes its own path.
  const std::string other = zb::platform::ProgramDir() + "/installer.ini";
  // SetUp removes only DrvSvr.ini, so a leftover of this second file has to go here, or old keys
  // could satisfy the checks.
  unlink(other.c_str());
  EXPECT_EQ(InitServiceConfig(other.c_str(), "7402", 1, 1, 1, 0, 0), 1);
  // The port given as "7402" becomes the event port, and the system port is the next one, 7403. On
  // a fresh DrvSvr.ini the two are the other way round. The empty default makes a missing key fail
  // the comparison.
  EXPECT_EQ(zb::platform::ProfileGetString(kConnectionSection, kKeyEventPort, "", other), "7402");
  EXPECT_EQ(zb::platform::ProfileGetString(kConnectionSection, kKeySystemPort, "", other), "7403");
  unlink(other.c_str());
}

}  // namespace
}  // namespace nvllink::test
