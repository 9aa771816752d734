#include "server/core/render/accept_header.h"

#include <gtest/gtest.h>

namespace zb::render {
namespace {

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

}  // namespace
}  // namespace zb::render
