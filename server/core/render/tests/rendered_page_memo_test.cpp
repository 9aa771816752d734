#include "server/core/render/rendered_page_memo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zb::render {
namespace {

RenderedPageMemo::Text TextOf(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

std::string BasePage() {
  std::string page = "<?xml version=\"1.0\"?><page>";
  for (int i = 0; i < 200; ++i) page += "<disk id=\"" + std::to_string(i) + "\"/>";
  return page + "</page>";
}

// Pages that differ from another kept page by one byte (first, middle, last), by a byte more or
// less, or not at all in their first half: each is found with its own HTML and no other's.
TEST(RenderedPageMemoTest, NearlyEqualPagesKeepTheirOwnHtml) {
  const std::string base = BasePage();
  struct Case {
    const char* name;
    std::string page;
  };
  std::vector<Case> cases = {
      {"base", base},
      {"first byte", "!" + base.substr(1)},
      {"middle byte", base.substr(0, base.size() / 2) + "#" + base.substr(base.size() / 2 + 1)},
      {"last byte", base.substr(0, base.size() - 1) + "!"},
      {"one byte more", base + " "},
      {"one byte less", base.substr(0, base.size() - 1)},
      {"empty", ""},
  };
  RenderedPageMemo memo(size_t{1} << 20);
  for (const Case& c : cases) memo.Keep(c.page, "page.xsl", nullptr, TextOf(std::string("html of ") + c.name));
  for (const Case& c : cases) {
    RenderedPageMemo::Hit hit;
    ASSERT_TRUE(memo.Find(c.page, &hit)) << c.name;
    ASSERT_TRUE(hit.html) << c.name;
    EXPECT_EQ(*hit.html, std::string("html of ") + c.name);
    EXPECT_EQ(hit.stylesheet, "page.xsl");
  }
  RenderedPageMemo::Hit hit;
  EXPECT_FALSE(memo.Find(base + "  ", &hit));
  EXPECT_FALSE(memo.Find(base.substr(1), &hit));
}

// A hit hands out the kept text itself; a holder keeps it intact while the memo forgets it, drops
// it for newer pages or replaces it.
TEST(RenderedPageMemoTest, HitsShareTheKeptHtmlWhichOutlivesTheEntry) {
  const std::string page = BasePage();
  const size_t oneEntry = page.size() + 4000;
  RenderedPageMemo memo(oneEntry + oneEntry / 2);
  RenderedPageMemo::Text html = TextOf(std::string(4000, 'h'));
  memo.Keep(page, "page.xsl", nullptr, html);
  RenderedPageMemo::Hit first;
  RenderedPageMemo::Hit second;
  ASSERT_TRUE(memo.Find(page, &first));
  ASSERT_TRUE(memo.Find(page, &second));
  EXPECT_EQ(first.html.get(), html.get());
  EXPECT_EQ(second.html.get(), html.get());
  html.reset();

  // Replaced by a newer HTML of the same page, then pushed out by another page, then forgotten.
  memo.Keep(page, "page.xsl", nullptr, TextOf(std::string(4000, 'n')));
  RenderedPageMemo::Hit newer;
  ASSERT_TRUE(memo.Find(page, &newer));
  EXPECT_EQ(*newer.html, std::string(4000, 'n'));
  memo.Keep(page + "x", "page.xsl", nullptr, TextOf(std::string(4000, 'x')));
  EXPECT_FALSE(memo.Find(page, &second));
  memo.Forget(page + "x");
  EXPECT_EQ(memo.Bytes(), 0u);
  EXPECT_EQ(*first.html, std::string(4000, 'h'));
  EXPECT_EQ(*newer.html, std::string(4000, 'n'));
}

TEST(RenderedPageMemoTest, PagesLargerThanTheBoundOrWithoutHtmlAreNotKept) {
  RenderedPageMemo memo(100);
  RenderedPageMemo::Hit hit;
  memo.Keep(std::string(60, 'p'), "page.xsl", nullptr, TextOf(std::string(41, 'h')));
  EXPECT_FALSE(memo.Find(std::string(60, 'p'), &hit));
  memo.Keep(std::string(60, 'q'), "page.xsl", nullptr, nullptr);
  EXPECT_FALSE(memo.Find(std::string(60, 'q'), &hit));
  memo.Keep(std::string(60, 'r'), "page.xsl", nullptr, TextOf(std::string(40, 'h')));
  EXPECT_TRUE(memo.Find(std::string(60, 'r'), &hit));
  EXPECT_EQ(memo.Bytes(), 100u);
}

// Clients each with their own page (another session: another text) keep and find at once while
// the bound pushes pages out: every hit is the HTML of the page asked for, and the bound holds.
TEST(RenderedPageMemoTest, ConcurrentClientsFindOnlyTheirOwnPages) {
  const std::string base = BasePage();
  const size_t html = 3000;
  RenderedPageMemo memo(4 * (base.size() + 8 + html));  // room for four of the eight clients
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  std::vector<int> hits(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string page = base + "<s>" + std::to_string(t) + "</s>";
      const std::string mine(html, static_cast<char>('a' + t));
      for (int i = 0; i < 300; ++i) {
        RenderedPageMemo::Hit hit;
        if (memo.Find(page, &hit)) {
          ++hits[t];
          if (!hit.html || *hit.html != mine) ++wrong[t];
        } else {
          memo.Keep(page, "page.xsl", nullptr, TextOf(mine));
        }
        if (i % 50 == 49) memo.Forget(page);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << t;
  int total = 0;
  for (int h : hits) total += h;
  EXPECT_GT(total, 0);
  EXPECT_LE(memo.Bytes(), 4 * (base.size() + 8 + html));
}

}  // namespace
}  // namespace zb::render
