// The admission checks of the cgi front: the local tray rule, switch targets and upload rights.
#include "server/core/access/cgi_admission.h"

#include <gtest/gtest.h>

#include <cstring>

#include "server/core/http/http_request.h"
#include "server/core/runtime/driver_table.h"

namespace zb {

namespace {

// The peer must be a complete numeric address: all of 127.x.x.x counts, also in its IPv4-mapped
// IPv6 form, while a name, a shortened address or a trailing space is refused.
TEST(CgiAdmission, LoopbackPeer) {
  struct {
    const char* address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},   {"127.255.0.9", true}, {"::1", true},         {"::ffff:127.0.0.1", true},
      {"128.0.0.1", false},  {"10.0.0.1", false},   {"", false},           {"::ffff:10.0.0.1", false},
      {"127.0.0", false},    {"localhost", false},  {"127.0.0.1 ", false}, {"::2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackPeer(c.address), c.loopback) << c.address;
}

// The host may carry one port, and letter case does not matter. The refused entries cover a
// loopback text that is only the beginning of a longer name, an empty or doubled port, an unclosed
// bracket and a hexadecimal spelling of the address.
TEST(CgiAdmission, LoopbackHost) {
  struct {
    const char* host;
    bool loopback;
  } cases[] = {
      {"localhost", true},
      {"LOCALHOST:7402", true},
      {"127.0.0.1", true},
      {"127.1.2.3:80", true},
      {"[::1]", true},
      {"[::1]:7402", true},
      {"", false},
      {"localhost.example.com", false},
      {"127.0.0.1.example.com", false},
      {"evil.com:127.0.0.1", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:80:80", false},
      {"[::1", false},
      {"[::2]:80", false},
      {"[::1]x", false},
      {"192.168.0.1", false},
      {"0x7f000001", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
  // Both conditions are needed: the second check fails on the peer alone, the third on the host
  // alone.
  EXPECT_TRUE(AdmitLocalTray("127.0.0.1", "localhost"));
  EXPECT_FALSE(AdmitLocalTray("10.0.0.2", "localhost"));
  EXPECT_FALSE(AdmitLocalTray("127.0.0.1", "attacker.example"));
}

TEST(CgiAdmission, SwitchTargetMustBeADriverRecordInUse) {
  // DriverTable is global, so it is zeroed before the records are filled in and again at the end,
  // leaving nothing behind for later tests.
  std::memset(DriverTable, 0, sizeof DriverTable);
  DriverTable[0].flags = 1;
  DriverTable[0].scsiPort = 0;
  std::strcpy(DriverTable[0].driverName, "nvliop");
  DriverTable[2].flags = 1;
  DriverTable[2].scsiPort = 1;
  std::strcpy(DriverTable[2].driverName, "zbsas");
  // Name and port of this record match the "ghost" case below, so only the zero flags can make
  // that lookup fail.
  DriverTable[3].flags = 0;  // not in use
  DriverTable[3].scsiPort = 5;
  std::strcpy(DriverTable[3].driverName, "ghost");
  struct {
    const char* name;
    int port;
    bool known;
  } cases[] = {
      {"nvliop", 0, true},  {"zbsas", 1, true},  {"zbsas", 0, false}, {"nvliop", 1, false},
      {"ghost", 5, false},  {"", 0, false},      {"NVLIOP", 0, false}, {"nvliop/..", 0, false},
  };
  // Name and port must belong to the same record: "zbsas" with port 0 fails although both values
  // occur in the table.
  for (const auto& c : cases) EXPECT_EQ(SwitchTargetKnown(c.name, c.port), c.known) << c.name << " " << c.port;
  EXPECT_FALSE(SwitchTargetKnown(std::string(32, 'a'), 0));
  std::memset(DriverTable, 0, sizeof DriverTable);
  // An empty table knows nothing, not even port 0 of its zeroed records.
  EXPECT_FALSE(SwitchTargetKnown("", 0));
}

// The value -7 marks the output as untouched, which shows that a refused text leaves *port alone.
// Leading zeros are read as decimal, so "000000012" gives 12; nine digits pass while ten are
// refused.
TEST(CgiAdmission, PortNumber) {
  int port = -7;
  EXPECT_TRUE(ParsePortNumber("3", &port));
  EXPECT_EQ(port, 3);
  EXPECT_TRUE(ParsePortNumber("000000012", &port));
  EXPECT_EQ(port, 12);
  for (const char* bad : {"", "-1", "+1", "1x", " 1", "1 ", "0x1", "1234567890"}) {
    // Reset on each round, so that a write made for one bad text cannot be blamed on another.
    port = -7;
    EXPECT_FALSE(ParsePortNumber(bad, &port)) << bad;
    EXPECT_EQ(port, -7);
  }
}

// A request without funname and one with "updatelcdfw" need the same mask; only "rebackup" differs
// here. The tray's rights are the union of both: 0x0F000000 | 0x7F = 0x0F00007F.
TEST(CgiAdmission, UploadRights) {
  HttpRequest request;
  EXPECT_EQ(UploadRightsMask(request), 0x0F000000u);
  request.params["funname"] = "rebackup";
  EXPECT_EQ(UploadRightsMask(request), 0x7Fu);
  request.params["funname"] = "updatelcdfw";
  EXPECT_EQ(UploadRightsMask(request), 0x0F000000u);
  EXPECT_EQ(LocalTrayRights(), 0x0F00007Fu);
}

// An Origin or Referer header marks the request as coming from a page, even when Origin is "null",
// and so does a Sec-Fetch-Site other than "none". Header names match in either case and spaces
// around the value are ignored. The last two entries show that only header lines count, not the
// request line or the body.
TEST(CgiAdmission, TrayRequestsSentByWebPages) {
  const std::pair<const char*, bool> cases[] = {
      {"POST /0/tray.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", false},
      {"POST /0/tray.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://evil.example\r\n\r\n", true},
      {"POST /0/tray.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\norigin: null\r\n\r\n", true},
      {"POST /0/tray.cgi HTTP/1.1\r\nReferer: http://a.example/x\r\n\r\n", true},
      {"GET /0/tray.cgi HTTP/1.1\r\nSec-Fetch-Site: cross-site\r\n\r\n", true},
      {"GET /0/tray.cgi HTTP/1.1\r\nsec-fetch-site:  none \r\n\r\n", false},
      {"GET /0/tray.cgi?Origin: x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false},
      {"POST /0/tray.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nOrigin: in the body\r\n", false},
  };
  for (const auto& [head, fromPage] : cases) {
    HttpRequest request;
    request.rawText = head;
    EXPECT_EQ(SentByWebPage(request), fromPage) << head;
  }
}

// Origin is compared with the request's host including the port, ignoring letter case and the
// choice of http or https. Port 7403, or no port, against 7402 therefore counts as another site.
// An Origin of "null" says nothing by itself: "same-origin" in Sec-Fetch-Site clears it, otherwise
// it is refused. An empty host matches no Origin.
TEST(CgiAdmission, RequestsFromPagesOfOtherSites) {
  const struct {
    const char* headers;
    const char* host;
    bool other;
  } cases[] = {
      {"", "127.0.0.1:7402", false},
      {"Origin: http://127.0.0.1:7402\r\nSec-Fetch-Site: same-origin\r\n", "127.0.0.1:7402", false},
      {"origin: HTTP://LocalHost:7402\r\n", "localhost:7402", false},
      {"Origin: https://127.0.0.1:7402\r\n", "127.0.0.1:7402", false},
      {"Sec-Fetch-Site: none\r\n", "127.0.0.1:7402", false},
      {"Referer: http://127.0.0.1:7402/0/global.cgi\r\n", "127.0.0.1:7402", false},
      {"Origin: http://evil.example\r\n", "127.0.0.1:7402", true},
      {"Origin: http://127.0.0.1:7403\r\n", "127.0.0.1:7402", true},
      {"Origin: http://127.0.0.1\r\n", "127.0.0.1:7402", true},
      {"Origin: null\r\n", "127.0.0.1:7402", true},
      {"Origin: null\r\nSec-Fetch-Site: same-origin\r\n", "127.0.0.1:7402", false},
      {"Origin: null\r\nSec-Fetch-Site: cross-site\r\n", "127.0.0.1:7402", true},
      {"Origin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\n", "127.0.0.1:7402", true},
      {"Origin: file://\r\n", "127.0.0.1:7402", true},
      {"Origin: http://127.0.0.1:7402\r\n", "", true},
      {"Sec-Fetch-Site: cross-site\r\n", "127.0.0.1:7402", true},
      {"sec-fetch-site: Same-Site\r\n", "127.0.0.1:7402", true},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    // The host goes into both the raw text and the parsed field, so the two agree as they would in
    // a received request.
    request.rawText = std::string("POST /login.cgi HTTP/1.1\r\nHost: ") + c.host + "\r\n" + c.headers + "\r\n";
    request.host = c.host;
    EXPECT_EQ(SentFromOtherSite(request), c.other) << c.headers << " / " << c.host;
  }
}

TEST(CgiAdmission, TrayTokenAndTheRemovals) {
  SetLocalTrayToken("");
  EXPECT_FALSE(LocalTrayTokenMatches("")) << "no token: nothing matches";
  SetLocalTrayToken("0123456789abcdef0123456789abcdef");
  EXPECT_TRUE(LocalTrayTokenMatches("0123456789abcdef0123456789abcdef"));
  // The wrong tokens are empty, one character short, different only in the case of the last
  // letter, and one character too long; a comparison of prefixes or one ignoring case would accept
  // some of them.
  for (const char* wrong : {"", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdeF",
                            "0123456789abcdef0123456789abcdef0"}) {
    EXPECT_FALSE(LocalTrayTokenMatches(wrong)) << wrong;
  }
  // The token outlives the test, so it is cleared again here.
  SetLocalTrayToken("");
  const std::pair<const char*, bool> funcs[] = {{"UnplugDisk", true}, {"UnplugArray", true}, {"GetEvent", false},
                                                {"unplugdisk", false}, {"", false}};
  // Function names match exactly, so "unplugdisk" in lower case is no removal.
  for (const auto& [func, removal] : funcs) {
    HttpRequest request;
    request.params["func"] = func;
    EXPECT_EQ(IsTrayRemoval(request), removal) << func;
  }
  // A request without the func parameter is treated like one with an empty name.
  HttpRequest none;
  EXPECT_FALSE(IsTrayRemoval(none));
}

}  // namespace

}  // namespace zb
