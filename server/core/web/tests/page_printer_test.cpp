// The printed form of page documents: CR LF line ends, four blanks per level, texts with the five
// entities and control bytes as character references.
#include <gtest/gtest.h>

#include <dirent.h>

#include <random>
#include <string>
#include <vector>

#include "server/core/web/page_printer.h"
#include "server/core/web/tests/reference_page_printer_support.h"

namespace zb {

namespace {

// The document printed by the production printer, checked against the reference built on the
// library's printer.
std::string Printed(tinyxml2::XMLDocument& doc, bool compact = false) {
  ReferencePagePrinter reference(compact);
  doc.Print(&reference);
  const std::string printed = PrintPage(doc, compact);
  EXPECT_EQ(printed, reference.Text());
  return printed;
}

TEST(PagePrinter, LinesEntitiesAndControlBytes) {
  tinyxml2::XMLDocument doc;
  doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\""));
  tinyxml2::XMLElement* root = doc.NewElement("page");
  root->SetAttribute("title", "a\"b");
  doc.InsertEndChild(root);
  tinyxml2::XMLElement* res = doc.NewElement("res");
  res->SetText("x\ty\nz\r<&>\"'\x01");
  root->InsertEndChild(res);
  root->InsertEndChild(doc.NewElement("empty"));
  tinyxml2::XMLElement* plain = doc.NewElement("plain");
  plain->SetText("%s %n");
  root->InsertEndChild(plain);
  EXPECT_EQ(Printed(doc),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n"
            "<page title=\"a&quot;b\">\r\n"
            "    <res>x&#x09;y&#x0A;z&#x0D;&lt;&amp;&gt;&quot;&apos;&#x01;</res>\r\n"
            "    <empty/>\r\n"
            "    <plain>%s %n</plain>\r\n"
            "</page>\r\n");
  // Any XML reader gets the exact text back.
  tinyxml2::XMLDocument back;
  const std::string text = Printed(doc);
  ASSERT_EQ(back.Parse(text.c_str(), text.size()), tinyxml2::XML_SUCCESS);
  EXPECT_STREQ(back.RootElement()->FirstChildElement("res")->GetText(), "x\ty\nz\r<&>\"'\x01");
}

// The compact form drops only the line ends and indentation between elements: every text keeps its
// bytes, blank or not, at any depth.
TEST(PagePrinter, CompactFormKeepsEveryTextByte) {
  tinyxml2::XMLDocument doc;
  doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\""));
  doc.InsertEndChild(doc.NewDeclaration("xml-stylesheet type=\"text/xsl\" href=\"a.xsl\""));
  tinyxml2::XMLElement* root = doc.NewElement("page");
  doc.InsertEndChild(root);
  tinyxml2::XMLElement* list = doc.NewElement("list");
  root->InsertEndChild(list);
  const struct {
    const char* name;
    const char* text;
    const char* printed;
  } kTexts[] = {
      {"blank", "   ", "   "},
      {"edges", " a b ", " a b "},
      {"revision", "ZS01    ", "ZS01    "},
      {"lines", "\r\n\t", "&#x0D;&#x0A;&#x09;"},
      {"quotes", "\"'<&>", "&quot;&apos;&lt;&amp;&gt;"},
  };
  std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>"
      "<?xml-stylesheet type=\"text/xsl\" href=\"a.xsl\"?><page><list>";
  for (const auto& t : kTexts) {
    tinyxml2::XMLElement* e = doc.NewElement(t.name);
    e->SetText(t.text);
    list->InsertEndChild(e);
    expected += std::string("<") + t.name + ">" + t.printed + "</" + t.name + ">";
  }
  list->InsertEndChild(doc.NewElement("empty"));
  expected += "<empty/></list></page>";
  const std::string compact = Printed(doc, true);
  EXPECT_EQ(compact, expected);
  tinyxml2::XMLDocument back;
  ASSERT_EQ(back.Parse(compact.c_str(), compact.size()), tinyxml2::XML_SUCCESS);
  for (const auto& t : kTexts) {
    if (std::string(t.name) == "blank") continue;  // this reader drops blank texts (checked as printed above)
    const tinyxml2::XMLElement* e = back.RootElement()->FirstChildElement("list")->FirstChildElement(t.name);
    ASSERT_NE(e, nullptr) << t.name;
    EXPECT_STREQ(e->GetText(), t.text) << t.name;
  }
  // The indented form of the same document differs only by the blanks between elements.
  std::string indented = Printed(doc);
  std::string stripped;
  for (size_t i = 0; i < indented.size(); ++i) {
    if (indented[i] == '\r' && i + 1 < indented.size() && indented[i + 1] == '\n') {
      i += 1;
      while (i + 1 < indented.size() && indented[i + 1] == ' ') ++i;
      continue;
    }
    stripped += indented[i];
  }
  EXPECT_EQ(stripped, compact);
}


// The production printer writes exactly the reference's bytes, indented and compact.
void ExpectSameAsReference(const tinyxml2::XMLDocument& doc, const std::string& what) {
  for (const bool compact : {false, true}) {
    ReferencePagePrinter reference(compact);
    doc.Print(&reference);
    const std::string printed = PrintPage(doc, compact);
    ASSERT_EQ(printed, reference.Text()) << what << (compact ? " (compact)" : " (indented)");
  }
}

// Texts with every escape case: each byte 0x01-0xFF alone, between plain bytes and doubled, the
// marker bytes the old printer rewrote at every position of a piece, and runs of lengths 0..40 that
// mix plain bytes, quotes, markup, controls and UTF-8.
std::vector<std::string> EscapeCases() {
  std::vector<std::string> cases = {"", "\x01", "\x01" "A", "\x01" "AB", "\x01" "A&B", "\x01&AB", "a\x01\n", "\x02\x03",
                                    "\x01" "0" "1", "]]>", "--", "?>", "\r\n", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC",
                                    "\xEF\xBB\xBF", "a\"b'c<d>e&f", "&amp;", "    ", "\t\t"};
  for (int b = 1; b < 256; ++b) {
    const char c = static_cast<char>(b);
    cases.push_back(std::string(1, c));
    cases.push_back(std::string("x") + c + "y");
    cases.push_back(std::string(2, c));
  }
  const std::string mix = "ab\"'<>&\x01\x02\x03\t\n\r\x1F\x7F\xC3\xA9 z";
  for (size_t length = 0; length <= 40; ++length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += mix[(i * 7 + length) % mix.size()];
    cases.push_back(text);
  }
  return cases;
}

TEST(PrintPage, EveryEscapeCaseInEveryKindOfNode) {
  const std::vector<std::string> cases = EscapeCases();
  for (const bool entities : {true, false}) {
    tinyxml2::XMLDocument doc(entities);
    doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\""));
    tinyxml2::XMLElement* root = doc.NewElement("page");
    doc.InsertEndChild(root);
    for (size_t i = 0; i < cases.size(); ++i) {
      const char* text = cases[i].c_str();
      tinyxml2::XMLElement* e = doc.NewElement("t");
      e->SetAttribute("v", text);
      e->SetAttribute("w", "plain");
      e->SetText(text);
      root->InsertEndChild(e);
      tinyxml2::XMLElement* c = doc.NewElement("c");
      tinyxml2::XMLText* cdata = doc.NewText(text);
      cdata->SetCData(true);
      c->InsertEndChild(cdata);
      root->InsertEndChild(c);
      root->InsertEndChild(doc.NewComment(text));
      root->InsertEndChild(doc.NewDeclaration(text));
      root->InsertEndChild(doc.NewUnknown(text));
      // Odd bytes in names too: the printer writes names as they are.
      tinyxml2::XMLElement* named = doc.NewElement((std::string("n") + text).c_str());
      named->SetAttribute((std::string("a") + text).c_str(), 1);
      root->InsertEndChild(named);
      // Each case alone as well, so that one case's output never hides in a neighbour's.
      tinyxml2::XMLDocument single(entities);
      tinyxml2::XMLElement* r = single.NewElement("r");
      r->SetAttribute("v", text);
      r->SetText(text);
      single.InsertEndChild(r);
      ExpectSameAsReference(single, "case " + std::to_string(i) + (entities ? "" : " without entities"));
    }
    ExpectSameAsReference(doc, entities ? "all cases" : "all cases without entities");
  }
}

// The layout rules: mixed content, empty and nested elements (20 levels deep), nodes before and after the root, a
// byte order mark.
TEST(PrintPage, LayoutOfEveryNodeArrangement) {
  tinyxml2::XMLDocument doc;
  doc.SetBOM(true);
  doc.InsertEndChild(doc.NewComment(" first "));
  doc.InsertEndChild(doc.NewDeclaration("xml version=\"1.0\""));
  tinyxml2::XMLElement* root = doc.NewElement("root");
  root->SetAttribute("a", 1);
  doc.InsertEndChild(root);
  root->InsertEndChild(doc.NewText("lead"));
  tinyxml2::XMLElement* inner = doc.NewElement("inner");
  inner->InsertEndChild(doc.NewElement("deep"));
  inner->InsertEndChild(doc.NewComment("c"));
  root->InsertEndChild(inner);
  root->InsertEndChild(doc.NewText("tail"));
  tinyxml2::XMLElement* after = doc.NewElement("after");
  root->InsertEndChild(after);
  tinyxml2::XMLElement* level = after;
  for (int i = 0; i < 20; ++i) {  // deeper than the printer's one-piece indentation
    tinyxml2::XMLElement* next = doc.NewElement("l");
    level->InsertEndChild(next);
    if (i % 3 == 0) level->InsertEndChild(doc.NewText("t"));
    if (i % 4 == 0) level->InsertEndChild(doc.NewUnknown("DOCTYPE x"));
    level = next;
  }
  tinyxml2::XMLElement* two = doc.NewElement("two");
  two->SetText("a");
  two->InsertEndChild(doc.NewText("b"));
  root->InsertEndChild(two);
  root->InsertEndChild(doc.NewElement("empty"));
  doc.InsertEndChild(doc.NewComment("after the root"));
  doc.InsertEndChild(doc.NewElement("second_root"));
  ExpectSameAsReference(doc, "arrangements");
  tinyxml2::XMLDocument empty;
  ExpectSameAsReference(empty, "empty document");
}

// Generated trees: random shapes of elements, attributes, texts, CDATA, comments and declarations
// with texts drawn from the escape cases (a fixed seed: the same trees every run).
TEST(PrintPage, GeneratedTrees) {
  const std::vector<std::string> cases = EscapeCases();
  std::mt19937 random(51);
  for (int round = 0; round < 200; ++round) {
    tinyxml2::XMLDocument doc(round % 5 != 4);
    std::vector<tinyxml2::XMLNode*> parents = {&doc};
    const int nodes = 1 + static_cast<int>(random() % 60);
    for (int n = 0; n < nodes; ++n) {
      tinyxml2::XMLNode* parent = parents[random() % parents.size()];
      const std::string& text = cases[random() % cases.size()];
      switch (random() % 6) {
        case 0:
        case 1: {
          tinyxml2::XMLElement* e = doc.NewElement(random() % 2 ? "e" : "element");
          for (unsigned a = random() % 3; a > 0; --a) {
            e->SetAttribute(a == 1 ? "a" : "b", cases[random() % cases.size()].c_str());
          }
          parent->InsertEndChild(e);
          parents.push_back(e);
          break;
        }
        case 2: parent->InsertEndChild(doc.NewText(text.c_str())); break;
        case 3: {
          tinyxml2::XMLText* t = doc.NewText(text.c_str());
          t->SetCData(true);
          parent->InsertEndChild(t);
          break;
        }
        case 4: parent->InsertEndChild(doc.NewComment(text.c_str())); break;
        default: parent->InsertEndChild(doc.NewDeclaration(text.c_str())); break;
      }
    }
    ExpectSameAsReference(doc, "round " + std::to_string(round));
  }
}

// Whole pages: every saved page of the stylesheet checks, read back and printed both ways.
TEST(PrintPage, SavedPages) {
  const std::string folder = std::string(ZB_SOURCE_DIR) + "/tests/xsl/pages/";
  DIR* dir = opendir(folder.c_str());
  ASSERT_NE(dir, nullptr) << folder;
  int pages = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0) continue;
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile((folder + name).c_str()), tinyxml2::XML_SUCCESS) << name;
    ExpectSameAsReference(doc, name);
    ++pages;
  }
  closedir(dir);
  EXPECT_GT(pages, 50);
}

}  // namespace

}  // namespace zb
