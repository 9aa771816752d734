// The running server as the tray program and the page scripts reach it: tray.cgi without a session
// from the local machine, the same request sent by a web page of another site, the event page and
// the event poll.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/zbnode_machine.h"

namespace {

using zb::test::PageTitle;

using zb::test::HttpResponse;
using zb::test::XmlElementText;

class TrayEventsTest : public zb::test::ZbnodeMachineTest {
 protected:
  void SetUp() override {
    ZbnodeMachineTest::SetUp();
    ASSERT_TRUE(StartServer());
    // The first request opens the driver for the web front and is answered with the global view.
    Post("/0/tray.cgi", "");
  }
};

TEST_F(TrayEventsTest, TrayServedToItsProgramRefusedToWebPages) {
  // The tray's own requests: the device list and the event drain.
  HttpResponse list = Post("/0/tray.cgi", "");
  EXPECT_EQ(list.status, 200);
  EXPECT_EQ(PageTitle(list.body), "Array Management") << list.body.substr(0, 300);
  EXPECT_NE(list.body.find("<disks"), std::string::npos);
  EXPECT_NE(list.body.find("<logicals"), std::string::npos);
  HttpResponse events = Post("/0/tray.cgi", "func=GetEvent&queue=1&alarm=1");
  EXPECT_EQ(PageTitle(events.body), "Event Management");
  EXPECT_NE(events.body.find("<servertime>"), std::string::npos);

  // The same requests sent by a page of another site (or any web page) get the login page.
  for (const std::string header : {"Origin: http://evil.example\r\n", "Referer: http://evil.example/a\r\n",
                                   "Sec-Fetch-Site: cross-site\r\n", "origin: null\r\n"}) {
    HttpResponse refused = Post("/0/tray.cgi", "func=UnplugArray&devid=arr_1", header);
    EXPECT_EQ(PageTitle(refused.body), "Login") << header;
    EXPECT_EQ(refused.body.find("<disks"), std::string::npos) << header;
  }
}

TEST_F(TrayEventsTest, EventPageAndPollWithASession) {
  HttpResponse login = Post("/login.cgi", "func=Auth&user=RAID&pwd=nvl");
  const std::string sid = XmlElementText(login.body, "session_id");
  ASSERT_FALSE(sid.empty());
  HttpResponse page = Post("/0/event.cgi", "userid=" + sid + "&NextPageNum=0");
  EXPECT_EQ(PageTitle(page.body), "Event Management");
  EXPECT_NE(page.body.find("<events page=\"0\""), std::string::npos);
  EXPECT_NE(page.body.find("<servertime>"), std::string::npos) << page.body.substr(0, 400);
  HttpResponse poll = Post("/0/ajaxgetevent.cgi", "userid=" + sid + "&func=ajaxgetevent.cgi");
  EXPECT_EQ(PageTitle(poll.body), "Ajax Event");
  EXPECT_EQ(XmlElementText(poll.body, "event_id"), "0");
  HttpResponse checks = Post("/0/checkdisktime.cgi", "userid=" + sid);
  EXPECT_EQ(PageTitle(checks.body), "Ajax Event");
  EXPECT_EQ(checks.body.find("<checkdisk>"), std::string::npos);
  // A refused clear for a user without the right is not possible to show with the factory user
  // (it holds every right): clearing empties the log.
  HttpResponse cleared = Post("/0/event.cgi", "userid=" + sid + "&func=ClearEvent");
  EXPECT_EQ(cleared.body.find("<event>"), std::string::npos) << cleared.body.substr(0, 400);
  EXPECT_NE(cleared.body.find("tail=\"1\""), std::string::npos);
}

}  // namespace
