// The running server as the tray program and the page scripts reach it: tray.cgi without a session
// from the local machine, the same request sent by a web page of another site, the event page and
// the event poll.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/support/free_port.h"
#include "tests/support/http_client.h"
#include "tests/support/program_launcher.h"
#include "tests/support/temp_folder.h"

namespace {

using zb::test::HttpResponse;

std::string Title(const std::string& xml) {
  size_t at = xml.find("<nvl_keepwell_page title=\"");
  if (at == std::string::npos) return "";
  at += 26;
  return xml.substr(at, xml.find('"', at) - at);
}

std::string ElementText(const std::string& xml, const std::string& name) {
  const std::string open = "<" + name + ">";
  size_t at = xml.find(open);
  if (at == std::string::npos) return "";
  at += open.size();
  size_t end = xml.find("</" + name + ">", at);
  return end == std::string::npos ? "" : xml.substr(at, end - at);
}

class TrayEventsTest : public zb::test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    int eventPort = 0;
    ASSERT_TRUE(zb::test::FindFreePorts(&port_, &eventPort));
    ASSERT_TRUE(server_.Start(zb::test::BinaryPath("zbnode"),
                              {"0", "new", std::to_string(port_), std::to_string(eventPort), "0", "nvliop"},
                              folder.Environment(), folder.Sub("zbnode.out")));
    running_ = true;
    ASSERT_TRUE(zb::test::WaitForPort(port_, 15000)) << server_.Output();
    // The first request opens the driver for the web front and is answered with the global view.
    Post("/0/tray.cgi", "");
  }
  void TearDown() override {
    if (running_) {
      server_.Signal(SIGTERM);
      server_.Wait(20000);
    }
  }
  HttpResponse Post(const std::string& target, const std::string& body, const std::string& extraHeaders = "") {
    const std::string request = "POST " + target +
                                " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
                                extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return zb::test::HttpExchange(port_, request);
  }
  int port_ = 0;
  bool running_ = false;
  zb::test::Program server_;
};

TEST_F(TrayEventsTest, TrayServedToItsProgramRefusedToWebPages) {
  // The tray's own requests: the device list and the event drain.
  HttpResponse list = Post("/0/tray.cgi", "");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(Title(list.body), "Array Management") << list.body.substr(0, 300);
  EXPECT_NE(list.body.find("<disks"), std::string::npos);
  EXPECT_NE(list.body.find("<logicals"), std::string::npos);
  HttpResponse events = Post("/0/tray.cgi", "func=GetEvent&queue=1&alarm=1");
  EXPECT_EQ(Title(events.body), "Event Management");
  EXPECT_NE(events.body.find("<servertime>"), std::string::npos);

  // The same requests sent by a page of another site (or any web page) get the login page.
  for (const std::string header : {"Origin: http://evil.example\r\n", "Referer: http://evil.example/a\r\n",
                                   "Sec-Fetch-Site: cross-site\r\n", "origin: null\r\n"}) {
    HttpResponse refused = Post("/0/tray.cgi", "func=UnplugArray&devid=arr_1", header);
    EXPECT_EQ(Title(refused.body), "Login") << header;
    EXPECT_EQ(refused.body.find("<disks"), std::string::npos) << header;
  }
}

TEST_F(TrayEventsTest, EventPageAndPollWithASession) {
  HttpResponse login = Post("/login.cgi", "func=Auth&user=RAID&pwd=nvl");
  const std::string sid = ElementText(login.body, "session_id");
  ASSERT_FALSE(sid.empty());
  HttpResponse page = Post("/0/event.cgi", "userid=" + sid + "&NextPageNum=0");
  EXPECT_EQ(Title(page.body), "Event Management");
  EXPECT_NE(page.body.find("<events page=\"0\""), std::string::npos);
  EXPECT_NE(page.body.find("<servertime>"), std::string::npos) << page.body.substr(0, 400);
  HttpResponse poll = Post("/0/ajaxgetevent.cgi", "userid=" + sid + "&func=ajaxgetevent.cgi");
  EXPECT_EQ(Title(poll.body), "Ajax Event");
  EXPECT_EQ(ElementText(poll.body, "event_id"), "0");
  HttpResponse checks = Post("/0/checkdisktime.cgi", "userid=" + sid);
  EXPECT_EQ(Title(checks.body), "Ajax Event");
  EXPECT_EQ(checks.body.find("<checkdisk>"), std::string::npos);
  // A refused clear for a user without the right is not possible to show with the factory user
  // (it holds every right): clearing empties the log.
  HttpResponse cleared = Post("/0/event.cgi", "userid=" + sid + "&func=ClearEvent");
  EXPECT_EQ(cleared.body.find("<event>"), std::string::npos) << cleared.body.substr(0, 400);
  EXPECT_NE(cleared.body.find("tail=\"1\""), std::string::npos);
}

}  // namespace
