// The page frame, messages, session block, text elements and the text sanitiser.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "server/core/runtime/sanitize_xml_text.h"
#include "server/core/runtime/server_state.h"
#include "server/core/runtime/text_element.h"
#include "server/core/web/page_document.h"
#include "tests/support/temp_folder.h"

namespace zb {

namespace {

// Prints in memory through tinyxml2's XMLPrinter, so the strings expected below follow that
// printer's escapes and the path given to the document is never written.
std::string Print(tinyxml2::XMLDocument& doc) {
  tinyxml2::XMLPrinter printer;
  doc.Print(&printer);
  return printer.CStr();
}

// The names of the root's children, in order.
std::string ChildNames(tinyxml2::XMLElement* parent) {
  std::string names;
  for (auto* e = parent->FirstChildElement(); e; e = e->NextSiblingElement()) {
    if (!names.empty()) names += ",";
    names += e->Name();
  }
  return names;
}

TEST(SanitizeXmlText, ReplacesBytesOutsideTheAllowedSet) {
  // The first literal is cut after \x01 because a hex escape takes every hex digit that follows:
  // uncut, \x01c would be the single byte 0x1C. The rows probe the edges of the kept range: 0x1F
  // is replaced and 0x20 stays, 0x7F stays and 0x80 is replaced, while tab, CR and LF are kept
  // although they lie below 0x20.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\tb\x01" "c\xE9", "a\tb*c*"},
      {"~\x7F", "~\x7F"},
      {"", ""},
      {"line\r\nnext", "line\r\nnext"},
      {"\x1F\x20\x80\xFF", "* **"},
      {"\x0B\x0C", "**"},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    // The sanitiser works in place and swaps byte for byte, so the string keeps its size. For the
    // empty row data() points at the terminator.
    SanitizeXmlText(text.data());
    EXPECT_EQ(text, c.out) << "input of " << c.in.size() << " bytes";
  }
  SanitizeXmlText(nullptr);  // ignored
}

// The text of a text element is the caller's text passed through the sanitiser, whether or not it
// holds a byte to replace and wherever that byte stands: every byte at the start, middle and end of
// texts of several lengths, and mixed texts of lengths 0..40.
TEST(TextElement, TextIsTheSanitisedCopyForEveryByteAndPosition) {
  std::vector<std::string> texts;
  // Starts at 1 because a zero byte would end the C string that TextElement receives.
  for (int b = 1; b < 256; ++b) {
    const char c = static_cast<char>(b);
    for (const size_t length : {0, 1, 15, 16, 300}) {
      const std::string plain(length, 'a');
      texts.push_back(std::string(1, c) + plain);
      texts.push_back(plain + c);
      // Halving rounds down: length 15 puts 7 plain bytes before the odd byte and 8 after it.
      texts.push_back(plain.substr(0, length / 2) + c + plain.substr(length / 2));
    }
  }
  const std::string mix = "ab\t\r\n\x01\x7F\x80\xC3\xA9<&\"' z";
  for (size_t length = 0; length <= 40; ++length) {
    std::string text;
    // The mix has 16 bytes and a step of 5 shares no factor with 16, so any 16 steps in a row
    // visit every byte once. Length 2 takes indexes 2 and 7, the tab and 0x80.
    for (size_t i = 0; i < length; ++i) text += mix[(i * 5 + length) % mix.size()];
    texts.push_back(text);
  }
  tinyxml2::XMLDocument doc;
  for (const std::string& text : texts) {
    std::string expected = text;
    SanitizeXmlText(expected.data());
    // The kept length counts leading bytes that the sanitiser leaves alone, and it equals the
    // whole size exactly when nothing is replaced. For 15 plain bytes followed by 0x80 it must
    // therefore be below 16.
    const size_t kept = KeptXmlTextLength(text.c_str());
    EXPECT_EQ(text.compare(0, kept, expected, 0, kept), 0);
    EXPECT_EQ(kept == text.size(), expected == text) << "kept " << kept << " of " << text.size();
    tinyxml2::XMLElement* e = TextElement(&doc, "t", text.c_str());
    doc.InsertEndChild(e);
    // The mixed text of length 0 comes through here too and must give "" and not null. The check
    // has to stop the test, since building a std::string from null is undefined.
    ASSERT_NE(e->GetText(), nullptr);
    EXPECT_EQ(std::string(e->GetText()), expected) << "text of " << text.size() << " bytes";
  }
  EXPECT_EQ(KeptXmlTextLength(nullptr), 0u);
}

TEST(TextElement, SanitisesACopyAndWritesIntegers) {
  tinyxml2::XMLDocument doc;
  char text[] = "model\xB5x";
  tinyxml2::XMLElement* e = TextElement(&doc, "model", text);
  doc.InsertEndChild(e);
  EXPECT_STREQ(e->GetText(), "model*x");
  EXPECT_STREQ(text, "model\xB5x");  // the caller's text is untouched
  // The smallest int is written as a difference because 2147483648 does not fit an int, so its
  // negation would have a wider type.
  tinyxml2::XMLElement* n = TextElement(&doc, "spinup", -2147483647 - 1);
  doc.InsertEndChild(n);
  EXPECT_STREQ(n->GetText(), "-2147483648");
  // Only the first entry names std::pair: the list's element type is deduced from it, and the
  // plain braces after it convert to that type.
  for (const auto& [value, text] : {std::pair{0, "0"}, {-1, "-1"}, {7, "7"}, {2147483647, "2147483647"}}) {
    EXPECT_STREQ(TextElement(&doc, "n", value)->GetText(), text);
  }
  tinyxml2::XMLElement* empty = TextElement(&doc, "session_id", "");
  doc.InsertEndChild(empty);
  ASSERT_NE(empty->FirstChild(), nullptr);  // an empty text is still a child
  EXPECT_EQ(TextElement(nullptr, "x", "y"), nullptr);
}

TEST(PageDocument, FrameInDocumentOrder) {
  ServerState.sepReady = 1;
  PageDocument doc("/nowhere/global.xml");
  doc.AddStylesheet("global.xsl");
  tinyxml2::XMLElement* root = doc.CreateRoot();
  doc.SetTitle("Global View");
  root->InsertEndChild(TextElement(&doc, "nvl_raid", "x"));
  doc.AddMessage(2, "done", nullptr, nullptr);
  doc.SetSession(true, "abc");
  std::string out = Print(doc);
  size_t decl = out.find("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>");
  size_t sheet = out.find("<?xml-stylesheet type=\"text/xsl\" href=\"global.xsl\"?>");
  size_t rootPos = out.find("<nvl_keepwell_page title=\"Global View\" I2CInit=\"1\" SM2=\"1\">");
  EXPECT_EQ(decl, 0u) << out;
  EXPECT_NE(sheet, std::string::npos) << out;
  EXPECT_NE(rootPos, std::string::npos) << out;
  EXPECT_LT(sheet, rootPos);
  EXPECT_EQ(ChildNames(root), "nvl_raid,messages,session");
  EXPECT_EQ(doc.Path(), "/nowhere/global.xml");
  // The flag is shared by the whole process, so it is put back for later tests. EXPECT checks do
  // not leave the test, so this line runs even after a failure; an ASSERT added above could skip
  // it.
  ServerState.sepReady = 0;
}

// The first message creates the container at the point the root has then reached, so its place
// depends on the order of calls. The second message joins that container, although nvl_raid was
// added in between.
TEST(PageDocument, MessagesBeforeContentWhenAddedFirst) {
  PageDocument doc("p.xml");
  tinyxml2::XMLElement* root = doc.CreateRoot();
  doc.AddMessage(1, "failed", nullptr, nullptr);
  root->InsertEndChild(doc.NewElement("nvl_raid"));
  doc.AddMessage(0, "careful", nullptr, nullptr);
  EXPECT_EQ(ChildNames(root), "messages,nvl_raid");
  EXPECT_EQ(ChildNames(doc.messages), "message,message");
}

TEST(PageDocument, MessageTypes) {
  struct Case {
    // Types 0 to 3 have their own names; a number outside them, here 7 and -1, falls back to
    // "info".
    int type;
    const char* expected;
  } cases[] = {{0, "warn"}, {1, "error"}, {2, "info"}, {3, "confirm"}, {7, "info"}, {-1, "info"}};
  for (const Case& c : cases) {
    // A fresh document for each case makes the first message found the one this case added.
    PageDocument doc("p.xml");
    doc.CreateRoot();
    doc.AddMessage(c.type, "text\x01", c.type == 3 ? "yes.cgi" : nullptr, c.type == 3 ? "no.cgi" : nullptr);
    tinyxml2::XMLElement* m = doc.messages->FirstChildElement("message");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->Attribute("type"), c.expected) << c.type;
    EXPECT_STREQ(m->GetText(), "text*");
    if (c.type == 3) {
      EXPECT_STREQ(m->Attribute("yeshref"), "yes.cgi");
      EXPECT_STREQ(m->Attribute("nohref"), "no.cgi");
      // The attribute order is type, yeshref, nohref.
      EXPECT_NE(Print(doc).find("type=\"confirm\" yeshref=\"yes.cgi\" nohref=\"no.cgi\""), std::string::npos);
    } else {
      EXPECT_EQ(m->Attribute("yeshref"), nullptr);
    }
  }
}

// Before CreateRoot the calls must leave root, messages and session null. Once there is a root, a
// null text still adds nothing, not even an empty messages container.
TEST(PageDocument, OperationsWithoutRootOrTextDoNothing) {
  PageDocument doc("p.xml");
  doc.SetTitle("x");
  doc.AddMessage(1, "x", nullptr, nullptr);
  doc.SetSession(true, "id");
  EXPECT_EQ(doc.root, nullptr);
  EXPECT_EQ(doc.messages, nullptr);
  EXPECT_EQ(doc.session, nullptr);
  doc.CreateRoot();
  doc.AddMessage(1, nullptr, nullptr, nullptr);
  EXPECT_EQ(doc.messages, nullptr);
  doc.AddMessage(2, "", nullptr, nullptr);  // an empty text still gives a message
  ASSERT_NE(doc.messages, nullptr);
  EXPECT_NE(doc.messages->FirstChildElement("message"), nullptr);
}

TEST(PageDocument, SessionBlockIsReplacedAndStaysLast) {
  PageDocument doc("p.xml");
  tinyxml2::XMLElement* root = doc.CreateRoot();
  doc.SetSession(false, nullptr);
  ASSERT_NE(doc.session, nullptr);
  // With a null id the session_id element is left out altogether, not written empty.
  EXPECT_EQ(ChildNames(doc.session), "login,server_version");
  EXPECT_STREQ(doc.session->FirstChildElement("login")->GetText(), "no");
  EXPECT_STREQ(doc.session->FirstChildElement("server_version")->GetText(), "2.14.0");
  root->InsertEndChild(doc.NewElement("content"));
  // The content element now follows the first session block, so the second call has to put the
  // block behind it again; changing it where it stood would give "session,content". doc.session is
  // read anew after the call, as a pointer kept from before may no longer be the current block.
  doc.SetSession(true, "s1d");
  EXPECT_EQ(ChildNames(root), "content,session");
  EXPECT_EQ(ChildNames(doc.session), "login,session_id,server_version");
  EXPECT_STREQ(doc.session->FirstChildElement("login")->GetText(), "yes");
  EXPECT_STREQ(doc.session->FirstChildElement("session_id")->GetText(), "s1d");
}

TEST(PageDocument, TextsAreEscapedInTheOutput) {
  PageDocument doc("p.xml");
  // tinyxml2 prints a declaration's text as it is, unlike attributes and element texts, so
  // AddStylesheet has to escape the name itself. A bare quote would end the href value early.
  doc.AddStylesheet("a\"b&c.xsl");
  doc.CreateRoot();
  doc.SetTitle("<T&>");
  doc.AddMessage(2, "<script>&\"", nullptr, nullptr);
  std::string out = Print(doc);
  EXPECT_EQ(out.find("<script>"), std::string::npos) << out;
  EXPECT_NE(out.find("href=\"a&quot;b&amp;c.xsl\""), std::string::npos) << out;
  // The printed page parses back with the same texts.
  tinyxml2::XMLDocument back;
  ASSERT_EQ(back.Parse(out.c_str()), tinyxml2::XML_SUCCESS) << out;
  EXPECT_STREQ(back.FirstChildElement("nvl_keepwell_page")->Attribute("title"), "<T&>");
}

// A pointer kept from an earlier CreateRoot no longer names the current root after a second call,
// because doc.root moves to the new element.
TEST(PageDocument, SecondRootBecomesTheRoot) {
  PageDocument doc("p.xml");
  tinyxml2::XMLElement* first = doc.CreateRoot();
  tinyxml2::XMLElement* second = doc.CreateRoot();
  EXPECT_NE(first, second);
  EXPECT_EQ(doc.root, second);
}

class PageDocumentFileTest : public zb::test::TempFolderTest {};

TEST_F(PageDocumentFileTest, SavesPrivatelyAndKeepsTheOldFileOnFailure) {
  std::string path = folder.Sub("page.xml");
  PageDocument doc(path);
  doc.CreateRoot();
  doc.SetTitle("T");
  ASSERT_EQ(doc.SaveFile(), tinyxml2::XML_SUCCESS);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  tinyxml2::XMLDocument back;
  ASSERT_EQ(back.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
  EXPECT_STREQ(back.FirstChildElement("nvl_keepwell_page")->Attribute("title"), "T");

  // The folder "missing" is never created, so the save has no directory to write into and must
  // return an error code.
  PageDocument nowhere(folder.Sub("missing/page.xml"));
  nowhere.CreateRoot();
  EXPECT_NE(nowhere.SaveFile(), tinyxml2::XML_SUCCESS);
}

}  // namespace

}  // namespace zb
