// The printed form of page documents: CR LF line ends, four blanks per level, texts with the five
// entities and control bytes as character references.
#include <gtest/gtest.h>

#include <string>

#include "server/core/web/page_printer.h"

namespace zb {

namespace {

std::string Printed(tinyxml2::XMLDocument& doc, bool compact = false) {
  PagePrinter printer(compact);
  doc.Print(&printer);
  return printer.Text();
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

}  // namespace

}  // namespace zb
