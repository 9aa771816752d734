// Request texts, form encoding and the server port of the local clients.
#include <gtest/gtest.h>

#include "shell/http/form_encoding.h"
#include "shell/http/request_text.h"
#include "shell/http/response_head.h"
#include "shell/http/server_port.h"
#include "tests/support/temp_folder.h"

namespace zb::client {
namespace {

// In "p&user=admin" both separators must come out escaped, or the value would add a "user" field.
// '%' and '+' are escaped as well, since a form reader would take them for an escape and a blank.
// The "\xff\x80\x01" row covers bytes that are negative where char is signed.
TEST(FormEncoding, ValuesCannotRewriteTheForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"RAID", "RAID"},
      {"a-b.c_d~e", "a-b.c_d~e"},
      {"p&user=admin", "p%26user%3Dadmin"},
      {"100%+ok", "100%25%2Bok"},
      {"query devices", "query%20devices"},
      {"mail server set h 25 0 e a@b", "mail%20server%20set%20h%2025%200%20e%20a%40b"},
      {"\r\n\t/?#", "%0D%0A%09%2F%3F%23"},
      {"\xff\x80\x01", "%FF%80%01"},
  };
  for (const Case& c : cases) EXPECT_EQ(PercentEncode(c.in), c.out) << c.in;
  // The '&' and '=' inside the password are escaped while those between the fields stay bare, and
  // the fields keep the order given.
  EXPECT_EQ(FormBody({{"func", "Auth"}, {"user", "RAID"}, {"pwd", "a&b=c"}, {"submit", "Login"}}),
            "func=Auth&user=RAID&pwd=a%26b%3Dc&submit=Login");
  EXPECT_EQ(FormBody({}), "");
}

TEST(RequestText, PostCarriesLengthAndBodyWithoutLineEnd) {
  std::string body = "func=GetEvent&queue=1&alarm=1";
  // Ties the body to the literal 29 in the expected header: 13 for "func=GetEvent" and 8 for each
  // of the other two parts with their '&'.
  ASSERT_EQ(body.size(), 29u);
  EXPECT_EQ(BuildFormRequest(Method::kPost, "/0/tray.cgi", "127.0.0.1:7404", body),
            "POST /0/tray.cgi HTTP/1.1\r\n"
            "Accept:*/*\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)\r\n"
            "Host: 127.0.0.1:7404\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: 29\r\n"
            "Connection: close\r\n"
            "\r\n"
            "func=GetEvent&queue=1&alarm=1");
}

// A body is passed on purpose and must leave no trace, neither its text nor a length or type
// header. This is also the test that asks for Keep-Alive; the POST above uses the default, close.
TEST(RequestText, GetNeverCarriesABody) {
  std::string text = BuildFormRequest(Method::kGet, "/global.cgi", "127.0.0.1:7402", "ignored=1", true);
  EXPECT_EQ(text,
            "GET /global.cgi HTTP/1.1\r\n"
            "Accept:*/*\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)\r\n"
            "Host: 127.0.0.1:7402\r\n"
            "Connection: Keep-Alive\r\n"
            "\r\n");
  EXPECT_EQ(text.find("Content-"), std::string::npos);
}

// Accepted rows cover bare LF, a lower-case name, blanks around a value, a status without a reason
// and a length repeated with the same number. Among the refused ones, the length of 20 nines falls
// to the limit on digits, and "2000" to the character after the third digit.
TEST(ResponseHead, StatusAndLength) {
  struct Case {
    const char* head;
    bool ok;
    int status;
    bool hasLength;
    size_t length;
    bool chunked;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nDate: x\r\nContent-Length: 412\r\nContent-Type: application/xml", true, 200, true, 412,
       false},
      {"HTTP/1.1 404 Resource not found\ncontent-length:  7 ", true, 404, true, 7, false},
      {"HTTP/1.0 200", true, 200, false, 0, false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked", true, 200, false, 0, true},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 0", true, 200, true, 0, false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Length: 3", true, 200, true, 3, false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Length: 4", false, 0, false, 0, false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 0x10", false, 0, false, 0, false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999", false, 0, false, 0, false},
      {"HTTP/1.0 200 OK\r\nno colon here", false, 0, false, 0, false},
      {"HTTP/2.0 200 OK", false, 0, false, 0, false},
      {"HTTP/1.0 2x0 OK", false, 0, false, 0, false},
      {"HTTP/1.0 2000 OK", false, 0, false, 0, false},
      {"", false, 0, false, 0, false},
  };
  for (const Case& c : cases) {
    ResponseHead head;
    EXPECT_EQ(ParseResponseHead(c.head, &head), c.ok) << c.head;
    // After a refusal the fields are unspecified: for "no colon here" the status 200 is already
    // stored when the bad line is met, though the row lists 0.
    if (!c.ok) continue;
    EXPECT_EQ(head.status, c.status) << c.head;
    EXPECT_EQ(head.hasLength, c.hasLength) << c.head;
    EXPECT_EQ(head.length, c.length) << c.head;
    EXPECT_EQ(head.chunked, c.chunked) << c.head;
  }
}

class ServerPortTest : public zb::test::TempFolderTest {};

// Walks the order of the two keys and the fallback from unusable values. 70000 has five digits but
// is out of range, so 8002 from the second key wins; "80x" and "-5" are both refused, which leaves
// the default. The lower-case row shows that section and key are found whatever their case, with
// blanks around '=' and a CR at the line end.
TEST_F(ServerPortTest, CurrentPortThenSystemPortThenDefault) {
  struct Case {
    const char* file;  // nullptr: no file
    int want;
  } cases[] = {
      {nullptr, 7402},
      {"", 7402},
      {"[Connection Options]\nSystem Port=8000\n", 8000},
      {"[Connection Options]\nSystem Port=8000\nCurrent System Port=9000\n", 9000},
      {"[connection options]\r\ncurrent system port = 9001 \r\n", 9001},
      {"[Connection Options]\nSystem Port=0\n", 7402},
      {"[Connection Options]\nSystem Port=\n", 7402},
      {"[Connection Options]\nCurrent System Port=0\nSystem Port=8001\n", 8001},
      {"[Connection Options]\nCurrent System Port=70000\nSystem Port=8002\n", 8002},
      {"[Connection Options]\nCurrent System Port=80x\nSystem Port=-5\n", 7402},
      {"[Other]\nSystem Port=8003\n", 7402},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new name for each row, so that the row without a file really finds none and no row reads
    // what an earlier one wrote.
    std::string path = folder.Sub("DrvSvr" + std::to_string(n++) + ".ini");
    // Null and "" are different cases: no file at all, and a file that exists but is empty.
    if (c.file) {
      ASSERT_TRUE(folder.WriteFile(path, c.file));
    }
    // No warning pointer is given, so the test open is skipped and only the lookup runs.
    EXPECT_EQ(ReadServerPort(path, 7402), c.want) << (c.file ? c.file : "(no file)");
  }
  // Another default than in the table, to show that the caller's value comes back and not a fixed
  // 7402.
  EXPECT_EQ(ReadServerPort(folder.Sub("none.ini"), 7404), 7404);
  EXPECT_EQ(HostText(7402), "127.0.0.1:7402");
}

}  // namespace
}  // namespace zb::client
