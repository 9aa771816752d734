// The running server against requests that would act for someone who did not mean them: an action
// sent by GET (a link, an image or a prefetch of another site) or posted by a page of another site
// changes nothing; the same action posted by our own pages takes effect. The tray's event queue is
// emptied only by the holder of the tray token.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/eventually.h"
#include "tests/support/http_client.h"
#include "tests/support/zbnode_machine.h"

namespace {

using zb::test::Eventually;
using zb::test::HttpResponse;
using zb::test::PageTitle;
using zb::test::XmlElementText;

constexpr const char* kRefusedText = "Nothing was changed: an action is taken only from a form of these pages";

class WebActionsTest : public zb::test::ZbnodeMachineTest {
 protected:
  std::string Command(const std::string& line) {
    return XmlElementText(Post("/0/cli.cgi", "userid=" + sid_ + "&func=Sendcmd&cmd=" + line).body, "res");
  }
  std::string TrayToken() {
    std::string token;
    if (!zb::test::ReadWholeFileText(folder.RunDir() + "/traytoken", &token)) return "";
    while (!token.empty() && token.back() == '\n') token.pop_back();
    return token;
  }
  // The id of the first disk the tray may unplug ("" when none).
  std::string UnpluggableDisk() {
    const std::string list = Post("/0/tray.cgi", "").body;
    const size_t unplug = list.find("<operation id=\"UnplugDisk\">Unplug</operation>");
    if (unplug == std::string::npos) return "";
    const size_t disk = list.rfind("<disk id=\"", unplug);
    if (disk == std::string::npos) return "";
    return list.substr(disk + 10, list.find('"', disk + 10) - disk - 10);
  }
  std::string EventPage() { return Post("/0/event.cgi", "userid=" + sid_ + "&NextPageNum=0").body; }
};

TEST_F(WebActionsTest, ActionsTakeEffectOnlyWhenPostedByOurOwnPages) {
  ASSERT_TRUE(OpenSession());
  const std::string token = TrayToken();
  ASSERT_EQ(token.size(), 32u);
  ASSERT_EQ(Command("create RAID1 disks=1/1,1/2 name=Pair"), "");  // an array, and an event in the log
  ASSERT_NE(EventPage().find("<event>"), std::string::npos);
  const std::string disk = UnpluggableDisk();
  ASSERT_FALSE(disk.empty());
  const std::string other = XmlElementText(Post("/login.cgi", "func=Auth&user=RAID&pwd=nvl").body, "session_id");
  ASSERT_FALSE(other.empty());

  const struct Case {
    std::string name;
    std::string target;
    std::string query;  // without the session
    bool withSession;  // false: the tray program's or the logout's own fields
    std::function<bool()> changed;
  } cases[] = {
      // First: the disk must not have joined an array of a later case.
      {"tray unplug", "/0/tray.cgi", "userid=&func=UnplugDisk&devid=" + disk + "&token=" + token, false,
       [&] { return Post("/0/tray.cgi", "").body.find("<disk id=\"" + disk + "\"") == std::string::npos; }},
      {"console command", "/0/cli.cgi", "func=Sendcmd&cmd=create%20RAID0%20disks=1/6%20name=Made", true,
       [&] { return Command("query arrays").find("Made") != std::string::npos; }},
      {"mail recipient", "/0/setting.cgi", "func=AddRecipient&email=ops%40x.test&name=ops&check_error=1", true,
       [&] { return Command("mail recipient").find("ops@x.test") != std::string::npos; }},
      {"clear events", "/0/event.cgi", "func=ClearEvent", true,
       [&] { return EventPage().find("<event>") == std::string::npos; }},
      {"log out", "/login.cgi", "func=Logout&userid=" + other, false,
       [&] { return PageTitle(Post("/0/global.cgi", "userid=" + other).body) == "Login"; }},
  };
  const std::string ownPage = "Origin: http://127.0.0.1\r\nSec-Fetch-Site: same-origin\r\n";
  for (const Case& c : cases) {
    const std::string query = c.withSession ? "userid=" + sid_ + "&" + c.query : c.query;
    // By GET, as a link or an image of any page would send it: the page is read, nothing is done.
    HttpResponse got = Get(c.target + "?" + query);
    EXPECT_EQ(got.status, 200) << c.name;
    if (c.withSession) {
      EXPECT_NE(got.body.find(kRefusedText), std::string::npos) << c.name << got.body.substr(0, 600);
    }
    EXPECT_FALSE(c.changed()) << c.name << " by GET";
    // Posted by a page of another site.
    for (const std::string headers :
         {"Origin: http://evil.example\r\n", "Sec-Fetch-Site: cross-site\r\n", "Sec-Fetch-Site: same-site\r\n"}) {
      Post(c.target, query, headers);
      EXPECT_FALSE(c.changed()) << c.name << " posted with " << headers;
    }
    // Posted by our own page, or by the tray program (which sends no such headers): done.
    Post(c.target, query, c.target == "/0/tray.cgi" ? "" : ownPage);
    EXPECT_TRUE(c.changed()) << c.name << " posted by our page";
  }
  EXPECT_EQ(PageTitle(Post("/0/global.cgi", "userid=" + sid_).body), "Global View") << "the session lives on";
}

TEST_F(WebActionsTest, OnlyTheTrayTokenTakesEventsOutOfTheTrayQueue) {
  AddEnvironment("NVLZB_MONITOR_PASS_MS=200");
  ASSERT_TRUE(ResetSimulator());
  ASSERT_TRUE(StartServer());
  Post("/0/tray.cgi", "");  // opens the driver for the web front
  const std::string token = TrayToken();
  ASSERT_EQ(token.size(), 32u);
  const std::string serial = "ZB1A0002";
  ASSERT_EQ(Sim({"fail-disk", serial}), 0);
  const std::string poll = "func=GetEvent&queue=1&alarm=1";
  // Any local process reads the queue: the failure shows, as often as it asks.
  ASSERT_TRUE(Eventually([&] { return Post("/0/tray.cgi", poll).body.find(serial) != std::string::npos; }));
  for (const std::string& extra : {std::string(), std::string("&token="), "&token=" + std::string(32, '0'),
                                   "&token=" + token + "0"}) {
    EXPECT_NE(Post("/0/tray.cgi", poll + extra).body.find(serial), std::string::npos) << "taken with " << extra;
  }
  // Nor does a GET, even with the token.
  Get("/0/tray.cgi?" + poll + "&token=" + token);
  EXPECT_NE(Post("/0/tray.cgi", poll).body.find(serial), std::string::npos) << "taken by GET";
  // The tray with its token gets the event once, and the queue is empty after it.
  const std::string drained = Post("/0/tray.cgi", poll + "&token=" + token).body;
  EXPECT_NE(drained.find(serial), std::string::npos) << drained.substr(0, 600);
  EXPECT_EQ(Post("/0/tray.cgi", poll + "&token=" + token).body.find(serial), std::string::npos);
  EXPECT_EQ(Post("/0/tray.cgi", poll).body.find(serial), std::string::npos);
}

}  // namespace
