/*
 * Checks the name and url that a skip page carries. One test sets the global driver table and
 * served port before each build and expects the controller number in the url to follow them; the
 * other passes raw strings straight to the builder and expects unprintable bytes to be replaced.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "server/core/runtime/driver_table.h"
#include "server/core/runtime/server_state.h"
#include "server/core/web/login_handler.h"
#include "server/core/web/page_document.h"

namespace zb {

namespace {

// A null parent, a missing child or a child without text gives "", so a malformed page fails a
// comparison instead of crashing the test.
std::string ChildText(tinyxml2::XMLElement* parent, const char* name) {
  tinyxml2::XMLElement* e = parent ? parent->FirstChildElement(name) : nullptr;
  return e && e->GetText() ? e->GetText() : "";
}

struct DriverTableGuard {
  DriverTableGuard() { std::memset(DriverTable, 0, sizeof DriverTable); }
  ~DriverTableGuard() { std::memset(DriverTable, 0, sizeof DriverTable); }
};

TEST(SkipPageTest, RedirectsToTheGlobalViewOfTheDriversController) {
  DriverTableGuard guard;
  struct Case {
    int serverPort;
    int recordPort;
    uint32_t flags;
    int ordinal;
    std::string url;
  };
  // The url counts from 0 and the ordinal from 1: ordinal 3 on the matching port 2 gives "/2/",
  // while port 5 falls back to "/0/".
  const Case cases[] = {
      {0, 0, 0, 0, "/0/global.cgi"},        // no record in use
      {2, 2, 1, 1, "/0/global.cgi"},        // first controller of the driver
      {2, 2, 1, 3, "/2/global.cgi"},
      {2, 5, 1, 3, "/0/global.cgi"},        // a record of another port
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ServerState.scsiPort = c.serverPort;
    DriverTable[1].scsiPort = c.recordPort;
    DriverTable[1].flags = c.flags;
    DriverTable[1].driverOrdinal = c.ordinal;
    std::unique_ptr<PageDocument> doc(ShowSkipPage("/tmp/x/", LoginControllerIndex(), 1));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->Path(), "/tmp/x/skip.xml");
    tinyxml2::XMLElement* root = doc->FirstChildElement("nvl_keepwell_page");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Attribute("title"), nullptr);
    tinyxml2::XMLElement* skip = root->FirstChildElement("autoskip");
    EXPECT_EQ(ChildText(skip, "name"), "login.cgi");
    EXPECT_EQ(ChildText(skip, "url"), c.url);
  }
  // The guard clears only DriverTable, so the port is reset here.
  ServerState.scsiPort = 0;
}

TEST(SkipPageTest, TextsAreSanitised) {
  std::unique_ptr<PageDocument> doc(BuildSkipPage("", "n\x01me", "/0/\xe9.cgi"));
  tinyxml2::XMLElement* skip = doc->FirstChildElement("nvl_keepwell_page")->FirstChildElement("autoskip");
  EXPECT_EQ(ChildText(skip, "name"), "n*me");
  EXPECT_EQ(ChildText(skip, "url"), "/0/*.cgi");
}

}  // namespace

}  // namespace zb
