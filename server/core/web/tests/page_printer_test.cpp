// The printed form of page documents: CR LF line ends, four blanks per level, texts with the five
// entities and control bytes as character references.
#include <gtest/gtest.h>

#include <string>

#include "server/core/web/page_printer.h"

namespace {

std::string Printed(tinyxml2::XMLDocument& doc) {
  PagePrinter printer;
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

}  // namespace
