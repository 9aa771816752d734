/*
 * Checks Post against a scripted local server and against a port where no answer is expected, then
 * the instance lock and the process lookup by name.
 */
#include "desktop/tray/http_transport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "shell/testing/scripted_server.h"
#include "tests/support/temp_folder.h"

namespace zb::desktop {
namespace {

TEST(HttpTrayTransportTest, PostsToTrayCgiOnThePortOfTheSettings) {
  test::ScriptedServer server;
  ASSERT_GT(server.Port(), 0);
  server.Then(test::ScriptedServer::Reply("<nvl_keepwell_page/>"));
  test::TempFolder temp;
  const std::string ini = temp.Path() + "/DrvSvr.ini";
  // The port is known only once the server exists, so the settings are written after it.
  std::ofstream(ini) << "[Connection Options]\nSystem Port=" << server.Port() << "\n";
  HttpTrayTransport transport(ini);
  const TrayTransport::Reply reply = transport.Post("func=GetEvent&queue=1&alarm=1");
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.body, "<nvl_keepwell_page/>");
  ASSERT_EQ(server.Requests().size(), 1u);
  const std::string request = server.Requests()[0];
  // rfind from position 0 can match only at the start, which makes this a prefix test; the minor
  // HTTP version is left open.
  EXPECT_EQ(request.rfind("POST /0/tray.cgi HTTP/1.", 0), 0u) << request;
  // The blank line ends the headers, so the form text must be found where the body begins.
  EXPECT_NE(request.find("\r\n\r\nfunc=GetEvent&queue=1&alarm=1"), std::string::npos) << request;
}

TEST(HttpTrayTransportTest, NoServerIsAnErrorWithText) {
  test::TempFolder temp;
  const std::string ini = temp.Path() + "/DrvSvr.ini";
  // Port 1 is within the valid range but normally has no listener, so the connection itself should
  // fail.
  std::ofstream(ini) << "[Connection Options]\nSystem Port=1\n";
  HttpTrayTransport transport(ini);
  const TrayTransport::Reply reply = transport.Post("");
  EXPECT_FALSE(reply.ok);
  EXPECT_FALSE(reply.error.empty());
}

TEST(HttpTrayTransportTest, InstanceLockIsHeldOnce) {
  test::TempFolder temp;
  const std::string lock = temp.Path() + "/zbnotify.lock";
  const int first = TakeInstanceLock(lock);
  ASSERT_GE(first, 0);
  // flock ties the lock to each separate open, so a second one conflicts even within the same
  // process.
  EXPECT_EQ(TakeInstanceLock(lock), -1);
  close(first);
  const int again = TakeInstanceLock(lock);
  EXPECT_GE(again, 0);
  close(again);
}

TEST(HttpTrayTransportTest, ProcessLookupByName) {
  // Reading the name from comm gives the same, possibly shortened, form that the lookup compares.
  std::ifstream comm("/proc/self/comm");
  std::string self;
  std::getline(comm, self);
  EXPECT_TRUE(IsProcessRunning(self));
  EXPECT_FALSE(IsProcessRunning("no-such-process-name"));
}

}  // namespace
}  // namespace zb::desktop
