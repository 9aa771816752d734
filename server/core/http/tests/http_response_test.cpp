// The response side: reading files, the header, content types, the date, and the one send.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <string>
#include <vector>

#include "server/core/http/comm_client.h"
#include "server/core/http/http_response.h"
#include "server/core/http/tests/transport_test_util.h"
#include "server/core/runtime/result_code.h"
#include "tests/support/temp_folder.h"

namespace zb {

namespace {

// Records every send; takes at most `limit` bytes of a send when limit >= 0. Used where the test
// must see how the answer was cut into sends, which a real peer cannot tell.
class RecordingClient : public CommClient {
 public:
  // Reads give no bytes and the connection counts as up: the response functions are tested here by
  // what they send.
  int Peek(char*, int, int) override { return 0; }
  int Receive(char*, int, int) override { return 0; }
  int Send(const char* data, int length, int) override {
    // With limit 10 a send of 200 bytes takes 10 and reports 10, which the caller sees as a short
    // send; limit 0 takes nothing. A negative limit takes everything.
    int taken = limit >= 0 && length > limit ? limit : length;
    // Just the accepted bytes are stored, but each call adds an entry, even an empty one, so
    // sends.size() counts calls.
    sends.emplace_back(data, static_cast<size_t>(taken));
    return taken;
  }
  bool IsConnected() override { return true; }
  int GetTimeouts(double*, double*) override { return 0; }
  int Close() override { return 0; }
  int OnBroken(int code) override { return code; }

  int limit = -1;
  std::vector<std::string> sends;
};

// Extensions are case-sensitive ("a.GIF" has no type) and the last one counts: "a.tar.gz" is typed
// by gz. A dot in a folder name, as in "dir.d/file", gives no type, and neither does a trailing
// dot.
TEST(ContentTypeTest, Table) {
  const struct {
    const char* path;
    const char* type;
  } cases[] = {
      {"a.GIF", ""},           {"a.tar.gz", "application/x-gzip"}, {"x.cgi", "wwwserver/isapi"},
      {"noext", ""},           {"a.arj", "application/x-arj"},     {"a.rtf", "application/rtf"},
      {"s.xsl", "application/xml"}, {"p.xml", "application/xml"},   {"e.log", "application/octet-stream"},
      {"i.jpg", "image/jpeg"}, {"i.png", "image/png"},             {"a.js", "application/x-javascript"},
      {"a.htm", "text/html"},  {"c.css", "text/css"},              {"x.wcgi", "wwwserver/isapi"},
      {"dir.d/file", ""},      {"trailing.", ""},                  {"a.cab", "application/x-compressed"},
      {"a.rtx", "text/richtext"}, {"a.h", "text/plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetContentType(c.path), c.type) << c.path;
}

TEST(FormatHttpDateTest, EnglishGmtForm) {
  // The clock is read before and after the call, because the second may change in between; the
  // formatted date must match one of the seconds from before to after.
  std::time_t before = std::time(nullptr);
  std::string date;
  FormatHttpDate(&date);
  std::time_t after = std::time(nullptr);
  ASSERT_TRUE(zb::test::IsHttpDate(date)) << date;
  // The same instant as the C library's GMT text (the "C" locale of this process).
  bool matches = false;
  // Normally one or two rounds. Comparing with a single clock reading would fail now and then at a
  // second's edge.
  for (std::time_t t = before; t <= after && !matches; ++t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    matches = date == text;
  }
  EXPECT_TRUE(matches) << date;
}

class ResponseFilesTest : public zb::test::TempFolderTest {};

TEST_F(ResponseFilesTest, ReadWholeFileSizes) {
  // One byte, then the sizes just below, at and just above 15360, twice that, and four times that
  // plus one. Reading in blocks of this size would show a lost remainder or an extra empty block
  // here.
  for (size_t size : {size_t{1}, size_t{15359}, size_t{15360}, size_t{15361}, size_t{30720}, size_t{61441}}) {
    std::string data(size, '\0');
    // 13 shares no factor with 256, so 256 neighbouring bytes all differ and a dropped or doubled
    // byte shows as a mismatch.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 13 + 1);
    const std::string path = folder.Sub("f" + std::to_string(size));
    ASSERT_TRUE(folder.WriteFile(path, data));
    std::vector<unsigned char> out;
    EXPECT_EQ(ReadWholeFile(path, &out), static_cast<int>(size));
    // Compared as a bool so that a failure prints the size and not the whole binary content.
    EXPECT_TRUE(std::string(out.begin(), out.end()) == data) << size;
  }
  std::vector<unsigned char> out;
  ASSERT_TRUE(folder.WriteFile("empty", ""));
  // An empty file returns 0 just as a missing one does, so the return value alone can't tell them
  // apart.
  EXPECT_EQ(ReadWholeFile(folder.Sub("empty"), &out), 0);
  EXPECT_EQ(ReadWholeFile(folder.Sub("missing"), &out), 0);
  EXPECT_EQ(ReadWholeFile(folder.Path(), &out), 0) << "a folder";
  // No writer ever opens this FIFO, so a plain blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo(folder.Sub("fifo").c_str(), 0600), 0);
  EXPECT_EQ(ReadWholeFile(folder.Sub("fifo"), &out), 0) << "a FIFO is no file and must not block";
}

TEST_F(ResponseFilesTest, HeaderAndBodyGoInOneSend) {
  const std::string body(15360, 'z');
  ASSERT_TRUE(folder.WriteFile("page.xml", body));
  RecordingClient client;
  ASSERT_EQ(HttpSendFile(&client, folder.Sub("page.xml"), "200 OK", false), 0);
  ASSERT_EQ(client.sends.size(), 1u);
  // The 4 added bytes include the empty line, so head.size() is also the offset of the body.
  const std::string head = client.sends[0].substr(0, client.sends[0].find("\r\n\r\n") + 4);
  // rfind with position 0 looks only at the start of the text, so a result of 0 means "starts
  // with". The date after it varies and is left out of the comparison.
  EXPECT_EQ(head.rfind("HTTP/1.0 200 OK\r\nDate: ", 0), 0u);
  // The order and exact spelling of the headers are pinned; adding or moving one in the response
  // code means changing the expected text in these tests too.
  EXPECT_NE(head.find("\r\nServer: Norvale Keepwell WebServer/0.1b\r\nAccept-Ranges: bytes\r\nContent-Length: 15360\r\n"
                      "Connection: close\r\nContent-Type: application/xml\r\nX-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n\r\n"),
            std::string::npos)
      << head;
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
  EXPECT_TRUE(client.sends[0].substr(head.size()) == body);

  // An unknown extension gives an empty content type.
  ASSERT_TRUE(folder.WriteFile("data.BIN", "x"));
  RecordingClient other;
  // The last argument asks for keep-alive and changes the Connection header from "close" to
  // "Keep-Alive".
  ASSERT_EQ(HttpSendFile(&other, folder.Sub("data.BIN"), "200 OK", true), 0);
  EXPECT_NE(other.sends[0].find("Connection: Keep-Alive\r\nContent-Type: \r\nX-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n\r\n"), std::string::npos);
}

TEST_F(ResponseFilesTest, SendResults) {
  ASSERT_TRUE(folder.WriteFile("page.htm", std::string(100, 'p')));
  RecordingClient missing;
  // -1 means the file could not be served and nothing was sent, so the caller can still send
  // another answer. After -2 part of an answer is already out.
  EXPECT_EQ(HttpSendFile(&missing, folder.Sub("none.htm"), "200 OK", false), -1);
  EXPECT_TRUE(missing.sends.empty());

  RecordingClient shortHeader;
  // Accepts 10 bytes of the combined header and body, which is less than the header alone.
  shortHeader.limit = 10;
  EXPECT_EQ(HttpSendFile(&shortHeader, folder.Sub("page.htm"), "200 OK", false), -2);
  EXPECT_EQ(shortHeader.sends.size(), 1u) << "nothing more is sent after a short send";

  RecordingClient text;
  EXPECT_EQ(HttpSendText(&text, "413 Request Entity Too Large", "too large\r\n"), 0);
  ASSERT_EQ(text.sends.size(), 1u);
  EXPECT_EQ(text.sends[0].rfind("HTTP/1.0 413 Request Entity Too Large\r\n", 0), 0u);
  // Content-Length 11 is the nine letters and blank of "too large" plus its line break.
  EXPECT_NE(text.sends[0].find("Content-Length: 11\r\nConnection: close\r\nContent-Type: text/plain\r\nX-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n\r\ntoo large\r\n"),
            std::string::npos);
}

// ServeFile answers a missing file with the web root's "HTML/fnf.html".
TEST_F(ResponseFilesTest, ServeFileResults) {
  // The paths given to ServeFile below are relative, so the test moves into its own folder and
  // goes back at the end; the working folder belongs to the whole process and later tests depend
  // on it.
  char previous[PATH_MAX];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(folder.Path().c_str()), 0);
  // With an empty folder name the next path would begin at the file system root.
  ASSERT_FALSE(zb::test::ErrorPageFolder().empty());
  ASSERT_TRUE(folder.WriteFile(zb::test::ErrorPageFolder() + "/fnf.html", "nf"));
  ASSERT_TRUE(folder.WriteFile("ok.txt", "ok"));

  RecordingClient found;
  // The return value says whether the connection may stay open: true needs both a successful send
  // and the keep-alive wish, so the same file with false returns false.
  EXPECT_TRUE(ServeFile(&found, "ok.txt", true));
  EXPECT_FALSE(ServeFile(&found, "ok.txt", false));
  RecordingClient notFound;
  EXPECT_FALSE(ServeFile(&notFound, "none.txt", true));
  ASSERT_EQ(notFound.sends.size(), 1u);
  EXPECT_EQ(notFound.sends[0].rfind("HTTP/1.0 404 Resource not found\r\n", 0), 0u);
  // Keep-alive was asked for, but the answer for a missing file closes the connection, in line
  // with the false returned above.
  EXPECT_NE(notFound.sends[0].find("Connection: close\r\n"), std::string::npos);
  // The last six bytes are the empty line that ends the header (4) and the page content "nf" (2).
  EXPECT_EQ(notFound.sends[0].substr(notFound.sends[0].size() - 6), "\r\n\r\nnf");
  RecordingClient broken;
  // Accepts no byte at all, so a file that exists still ends as a failed send and must not keep
  // the connection.
  broken.limit = 0;
  EXPECT_FALSE(ServeFile(&broken, "ok.txt", true));

  ASSERT_EQ(::unlink((zb::test::ErrorPageFolder() + "/fnf.html").c_str()), 0);
  RecordingClient nothing;
  EXPECT_FALSE(ServeFile(&nothing, "none.txt", true));
  EXPECT_TRUE(nothing.sends.empty()) << "without the page file nothing at all is sent";
  ASSERT_EQ(::chdir(previous), 0);
}

}  // namespace

}  // namespace zb
