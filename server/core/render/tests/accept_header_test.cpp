/*
 * Checks by tables when a client is taken to want HTML, first from the value of an Accept header
 * alone, then from a whole request head. A last check reads a single header through FindHeader.
 */
#include "server/core/render/accept_header.h"

#include <gtest/gtest.h>

namespace zb::render {
namespace {

// Only text/html itself counts, in any letter case and position; wildcards do not. The quality
// must lie above 0 and at most 1 with up to three decimals: 0.001 passes, while 0.0001 has four
// and 2 is too large, so both count as 0.
TEST(AcceptHeader, TextHtmlNamedWithAPositiveQualityOnly) {
  const struct {
    const char* accept;
    bool html;
  } kCases[] = {
      // Browser navigations.
      {"text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8", true},
      {"text/html", true},
      {"TEXT/HTML", true},
      {"application/xml;q=0.9, text/html;q=0.5", true},
      {" text/html ; charset=utf-8 ; q=1.000", true},
      {"text/html;level=1;q=0.001", true},
      // Clients that take anything or ask for XML keep the XML page.
      {"", false},
      {"*/*", false},
      {"text/*", false},
      {"application/xml", false},
      {"text/xml, application/xml;q=0.9", false},
      {"application/xhtml+xml", false},
      {"text/htmlx", false},
      {"text/html;q=0", false},
      {"text/html;q=0.000", false},
      {"text/html; q=0.0, */*", false},
      // A malformed quality counts as 0.
      {"text/html;q=abc", false},
      {"text/html;q=2", false},
      {"text/html;q=0.0001", false},
      {"text/html;q=", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(AcceptsHtml(c.accept), c.html) << "Accept: " << c.accept;
  }
}

// Header names match in any case but must match whole, so Accept-Language is not taken for Accept.
// The search ends at the empty line.
TEST(AcceptHeader, TheAcceptHeaderOfARequestHead) {
  const struct {
    const char* head;
    bool html;
  } kCases[] = {
      {"GET /0/global.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html,*/*;q=0.8\r\n\r\n", true},
      {"GET / HTTP/1.1\r\naccept:text/html\r\n\r\n", true},
      {"GET / HTTP/1.1\nACCEPT :text/html\n\n", false},  // a blank before the colon is another name
      {"GET / HTTP/1.1\r\nAccept-Language: text/html\r\nAccept: */*\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\nAccept: text/html\r\n", false},  // in the body
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", false},
      {"GET /Accept: text/html HTTP/1.1\r\n\r\n", false},  // the request line never matches
      {"POST /login.cgi HTTP/1.1\r\nAccept: text/html\r\nContent-Length: 3\r\n\r\na=b", true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(RequestAcceptsHtml(c.head), c.html) << c.head;
  }
  std::string value;
  // The name is given in lower case though the head has "X-One". Blanks around the value are cut
  // and the one inside stays; the assertion stops the test before an unset value is compared.
  ASSERT_TRUE(FindHeader("GET / HTTP/1.0\r\nX-One:  spaced value \r\n\r\n", "x-one", &value));
  EXPECT_EQ(value, "spaced value");
}

}  // namespace
}  // namespace zb::render
