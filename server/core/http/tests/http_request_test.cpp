// The incremental request parser: table-driven, each request also fed in every split into two
// receives and, for some, byte by byte; keep-alive reuse; parameters, cookies and decoding; limits.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "server/core/http/http_request.h"
#include "server/core/http/url_decode.h"

namespace zb {

namespace {

using Map = std::map<std::string, std::string>;

// What a parse produced, for comparing one request fed in different pieces.
struct Outcome {
  // Stays -1 when Feed is given no pieces, because nothing but a Parse call overwrites it.
  int result = -1;
  int method = -1;
  int controllerIndex = -1;
  bool complete = false;
  bool keepAlive = false;
  std::string path, host, userAgent, body;
  Map params, cookies;

  // Memberwise comparison, so host, userAgent and body must agree between splits although
  // ParseCase has no column for them. A field added here joins the comparison, but says something
  // only once Feed fills it.
  bool operator==(const Outcome&) const = default;
};

// gtest prints a failed comparison through this operator and finds it by argument-dependent
// lookup, so it has to stay in the namespace of Outcome. The fields complete, host, userAgent and
// body are compared but not printed.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "{result " << o.result << ", method " << o.method << ", ctl " << o.controllerIndex << ", path '" << o.path
     << "', keepAlive " << o.keepAlive << ", params";
  for (const auto& [k, v] : o.params) os << " [" << k << "]=[" << v << "]";
  os << ", cookies";
  for (const auto& [k, v] : o.cookies) os << " [" << k << "]=[" << v << "]";
  return os << "}";
}

// Feeds the pieces in order, stopping at the first result other than "more data".
Outcome Feed(HttpRequest& request, const std::vector<std::string>& pieces) {
  Outcome o;
  for (const auto& piece : pieces) {
    o.result = request.Parse(piece.data(), static_cast<int>(piece.size()));
    // A final result ends the feeding, so later pieces are not parsed. With "HEAD / HTTP/1.0"
    // split after five bytes, the first piece "HEAD " already answers 0 and the second is left
    // out.
    if (o.result != HttpRequest::kParseMoreData) break;
  }
  // Copied whatever the result was, so unfinished and refused requests are compared field by field
  // as well.
  o.method = request.method;
  o.controllerIndex = request.controllerIndex;
  o.complete = request.complete;
  o.keepAlive = request.keepAlive;
  o.path = request.path;
  o.host = request.host;
  o.userAgent = request.userAgent;
  o.body = request.body;
  o.params = request.params;
  o.cookies = request.cookies;
  return o;
}

Outcome ParseWhole(const std::string& text) {
  HttpRequest request;
  return Feed(request, {text});
}

// Every split of `text` into two receives, and optionally byte by byte, gives `whole`.
void ExpectSplitsAgree(const std::string& text, const Outcome& whole, bool byteByByte) {
  // k runs from 1 to size - 1, which keeps both pieces non-empty. Each split gets a fresh
  // HttpRequest, since a used one would carry bytes and fields of the previous round.
  for (size_t k = 1; k < text.size(); ++k) {
    HttpRequest request;
    Outcome split = Feed(request, {text.substr(0, k), text.substr(k)});
    // ASSERT in a void helper leaves just the helper: the first split that differs is reported,
    // the remaining ones and the byte-by-byte pass are skipped, and the calling test goes on.
    ASSERT_EQ(split, whole) << "split after " << k << " bytes";
  }
  if (byteByByte) {
    std::vector<std::string> bytes;
    // Makes one string of length 1 per byte, so a marker such as the empty line that ends the head
    // is cut at each of its positions within a single request.
    for (char c : text) bytes.emplace_back(1, c);
    HttpRequest request;
    EXPECT_EQ(Feed(request, bytes), whole) << "byte by byte";
  }
}

// One row of the table. The method column holds 0 for GET, 1 for POST and 2 for anything else.
// Result 0 ends the parse and 1 asks for more bytes; other values refuse the request. The columns
// from controllerIndex to cookies, apart from byteByByte, are checked for completed GET and POST
// requests only, so other rows fill them with neutral values.
struct ParseCase {
  const char* name;
  std::string text;
  int result;
  int method;
  int controllerIndex;
  std::string path;
  Map params;
  bool keepAlive;
  Map cookies;
  // Costs one Parse call per byte, so it is switched on for one GET and one POST with a form body.
  bool byteByByte;
};

// Ends with its own line break, so a row can append the next header or the empty line directly.
const std::string kForm = "Content-Type: application/x-www-form-urlencoded\r\n";

// The prefix rows show that exactly one digit between slashes selects the controller:
// "/7/arrman.cgi" gives 7 and "/arrman.cgi", while "/12/x.cgi" keeps its whole path and index 0.
// Among the body rows, "a=1&b=2" with Content-Length 3 is cut to "a=1", and a length of 20 with 9
// bytes present answers 1. Form values win over the query: a=1 in the target and a=9 in the body
// leave a=9, while q=2 survives.
std::vector<ParseCase> Cases() {
  // QueryRules traced: of "a=1&a=2&b&&c=x%3Dy+z%3C" the later a wins, b has no equals sign and is
  // dropped, the empty piece is skipped, and c decodes to "x=y z" because an encoded angle bracket
  // vanishes. PathDecoded follows the same decoding, and its unfinished "%2" leaves a plain 2.
  // Cookie names are upper-cased and keep the blank after the semicolon, hence " LANG".
  return {
      {"GetWithPrefixAndQuery", "GET /0/tray.cgi?func=GetEvent&queue=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 0, 0, 0,
       "/tray.cgi", {{"func", "GetEvent"}, {"queue", "1"}}, false, {}, true},
      {"GetControllerSeven", "GET /7/arrman.cgi HTTP/1.0\r\n\r\n", 0, 0, 7, "/arrman.cgi", {}, false, {}, false},
      {"TwoDigitsAreNoPrefix", "GET /12/x.cgi HTTP/1.0\r\n\r\n", 0, 0, 0, "/12/x.cgi", {}, false, {}, false},
      {"LetterIsNoPrefix", "GET /a/x.cgi HTTP/1.0\r\n\r\n", 0, 0, 0, "/a/x.cgi", {}, false, {}, false},
      {"NoVersionIsMalformed", "GET /index.htm\r\n\r\n", 2, 0, 0, "", {}, false, {}, false},
      // The target is taken from the request line only, never from a later header line.
      {"NoVersionWithHeadersIsMalformed", "GET /index.htm\r\nHost: a b\r\n\r\n", 2, 0, 0, "", {}, false, {}, false},
      {"HeadIsOtherMethod", "HEAD / HTTP/1.0\r\n\r\n", 0, 2, 0, "", {}, false, {}, false},
      {"LowerCaseGetIsOtherMethod", "get / HTTP/1.0\r\n\r\n", 0, 2, 0, "", {}, false, {}, false},
      {"QueryRules", "GET /x.cgi?a=1&a=2&b&&c=x%3Dy+z%3C HTTP/1.1\r\n\r\n", 0, 0, 0, "/x.cgi",
       {{"a", "2"}, {"c", "x=y z"}}, false, {}, false},
      {"EmptyValueExists", "GET /x?a=&=v HTTP/1.1\r\n\r\n", 0, 0, 0, "/x", {{"a", ""}, {"", "v"}}, false, {}, false},
      {"PathDecoded", "GET /dir%20a/b+c%3Cd%3e%2 HTTP/1.1\r\n\r\n", 0, 0, 0, "/dir a/b cd2", {}, false, {}, false},
      {"CookiesUpperCasedBlankKept", "GET / HTTP/1.1\r\nCookie: sid=AB; lang=en\r\n\r\n", 0, 0, 0, "/", {}, false,
       {{"SID", "AB"}, {" LANG", "en"}}, false},
      {"KeepAliveExact", "GET / HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n", 0, 0, 0, "/", {}, true, {}, false},
      {"KeepAliveLowerCaseIsNot", "GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", 0, 0, 0, "/", {}, false, {}, false},
      {"KeepAliveHeader", "GET / HTTP/1.1\r\nKeep-Alive: 300\r\n\r\n", 0, 0, 0, "/", {}, true, {}, false},
      {"PipelinedSecondDropped", "GET /a HTTP/1.0\r\n\r\nGET /b?x=1 HTTP/1.0\r\n\r\n", 0, 0, 0, "/a", {}, false, {}, false},
      {"PostForm", "POST /login.cgi HTTP/1.1\r\n" + kForm + "Content-Length: 9\r\n\r\nfunc=Auth", 0, 1, 0, "/login.cgi",
       {{"func", "Auth"}}, false, {}, true},
      {"PostShortBodyWaits", "POST /login.cgi HTTP/1.1\r\n" + kForm + "Content-Length: 20\r\n\r\nfunc=Auth", 1, 1, 0, "",
       {}, false, {}, false},
      {"PostWithoutContentType", "POST /x HTTP/1.1\r\nContent-Length: 9\r\n\r\nfunc=Auth", 2, 1, 0, "", {}, false, {},
       false},
      {"PostLowerCaseLengthHeader", "POST /x HTTP/1.1\r\n" + kForm + "content-length: 9\r\n\r\nfunc=Auth", 7, 1, 0, "",
       {}, false, {}, false},
      {"PostNoVersion", "POST /x\r\n" + kForm + "Content-Length: 0\r\n\r\n", 2, 1, 0, "", {}, false, {}, false},
      {"FormOverridesQuery", "POST /3/cli.cgi?a=1&q=2 HTTP/1.1\r\n" + kForm + "Content-Length: 9\r\n\r\na=9&b=%41", 0,
       1, 3, "/cli.cgi", {{"a", "9"}, {"b", "A"}, {"q", "2"}}, false, {}, false},
      {"BodyBytesAfterLengthDropped", "POST /x HTTP/1.1\r\n" + kForm + "Content-Length: 3\r\n\r\na=1&b=2", 0, 1, 0, "/x",
       {{"a", "1"}}, false, {}, false},
      {"EmptyBody", "POST /x HTTP/1.1\r\n" + kForm + "Content-Length: 0\r\n\r\n", 0, 1, 0, "/x", {}, false, {}, false},
      {"DecodedNulEndsValue", "GET /x?a=ab%00cd&b=1 HTTP/1.1\r\n\r\n", 0, 0, 0, "/x", {{"a", "ab"}, {"b", "1"}}, false,
       {}, false},
  };
}

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, WholeAndEverySplitAgree) {
  const ParseCase& c = GetParam();
  Outcome whole = ParseWhole(c.text);
  // Result and method are compared for every row: the method is known even when the request is
  // refused later or still waits for its body.
  EXPECT_EQ(whole.result, c.result);
  EXPECT_EQ(whole.method, c.method);
  // A method other than GET and POST also answers 0, but without completing the request, so those
  // rows belong to the other branch.
  if (c.result == 0 && c.method != 2) {
    EXPECT_TRUE(whole.complete);
    EXPECT_EQ(whole.controllerIndex, c.controllerIndex);
    EXPECT_EQ(whole.path, c.path);
    EXPECT_EQ(whole.params, c.params);
    EXPECT_EQ(whole.keepAlive, c.keepAlive);
    EXPECT_EQ(whole.cookies, c.cookies);
  } else {
    EXPECT_FALSE(whole.complete);
  }
  // The splits are compared with what the whole parse really gave, not with the table. A wrong
  // table value therefore fails above without also failing once per split.
  ExpectSplitsAgree(c.text, whole, c.byteByByte);
}

// The row's name becomes part of the test name, so names must be unique and made of letters,
// digits or underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Requests, ParseTable, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpRequestParse, GetHeaderTailArrivesLast) {
  HttpRequest request;
  const std::string head = "GET /x HTTP/1.1\r\nHost: h\r\n";
  // The head ends with an empty line whose first line break came with the previous receive. The
  // parser has to recognise the end across two calls.
  EXPECT_EQ(request.Parse(head.data(), static_cast<int>(head.size())), 1);
  EXPECT_EQ(request.Parse("\r\n", 2), 0);
  EXPECT_EQ(request.host, "h");
}

TEST(HttpRequestParse, HeadAnswersAsSoonAsMethodAndSpaceArrive) {
  HttpRequest request;
  // Without the space the word could still continue, so four bytes ask for more. The space settles
  // the method and the parse ends there with complete still false: a caller can't take result 0
  // alone as a finished request.
  EXPECT_EQ(request.Parse("HEAD", 4), 1);
  EXPECT_EQ(request.Parse(" ", 1), 0);
  EXPECT_EQ(request.method, HttpRequest::kMethodOther);
  EXPECT_FALSE(request.complete);
}

TEST(HttpRequestParse, HeaderValuesDecodedAndKept) {
  HttpRequest request;
  const std::string text =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:7402\r\nUser-Agent: Mozilla%2F5.0+(X)\r\nCookie: a=%41\r\n\r\n";
  ASSERT_EQ(request.Parse(text.data(), static_cast<int>(text.size())), 0);
  EXPECT_EQ(request.host, "127.0.0.1:7402");
  // Header values go through the same decoding as parameters: %2F becomes a slash and the plus a
  // blank.
  EXPECT_EQ(request.userAgent, "Mozilla/5.0 (X)");
  // The raw Cookie text is kept beside the decoded map: "a=%41" stays as received here, while
  // cookies holds name A with value A.
  EXPECT_EQ(request.cookieHeader, "a=%41");
  EXPECT_EQ(request.cookies, (Map{{"A", "A"}}));
}

TEST(HttpRequestParse, GetParamIsExactAndLeavesOutUntouched) {
  HttpRequest request;
  const std::string text = "GET /x?Func=1&empty= HTTP/1.1\r\n\r\n";
  ASSERT_EQ(request.Parse(text.data(), static_cast<int>(text.size())), 0);
  std::string out = "unchanged";
  // Names are case-sensitive, so "func" does not find "Func". A miss returns false and leaves the
  // caller's string alone, which lets callers preset a default.
  EXPECT_FALSE(request.GetParam("func", &out));
  EXPECT_EQ(out, "unchanged");
  EXPECT_TRUE(request.GetParam("Func", &out));
  EXPECT_EQ(out, "1");
  // A parameter with an empty value exists: the call returns true and overwrites the string with
  // nothing, so the return value tells it from a missing one.
  EXPECT_TRUE(request.GetParam("empty", &out));
  EXPECT_EQ(out, "");
}

TEST(HttpRequestParse, KeepAliveReuseClearsRequestState) {
  HttpRequest request;
  const std::string first =
      "POST /1/a.cgi?x=1 HTTP/1.1\r\nHost: h1\r\nCookie: s=1\r\n" + kForm + "Content-Length: 3\r\n\r\ny=2";
  ASSERT_EQ(request.Parse(first.data(), static_cast<int>(first.size())), 0);
  EXPECT_EQ(request.params, (Map{{"x", "1"}, {"y", "2"}}));
  // One object serves successive requests on a connection; Reset has to come between them so that
  // the next Parse starts with an empty buffer and zero counters.
  request.Reset();
  EXPECT_FALSE(request.complete);
  EXPECT_TRUE(request.params.empty());
  EXPECT_TRUE(request.rawText.empty());
  EXPECT_EQ(request.received, 0);
  EXPECT_EQ(request.contentLength, 0);

  // Differs from the first request on purpose: GET instead of POST, no controller prefix, no Host
  // and no Cookie. Any of those left over from the first would show, for example index 1 instead
  // of 0.
  const std::string second = "GET /b.cgi?z=3 HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n";
  ASSERT_EQ(request.Parse(second.data(), static_cast<int>(second.size())), 0);
  EXPECT_EQ(request.method, HttpRequest::kMethodGet);
  EXPECT_EQ(request.controllerIndex, 0);
  EXPECT_EQ(request.path, "/b.cgi");
  EXPECT_EQ(request.params, (Map{{"z", "3"}}));
  EXPECT_TRUE(request.keepAlive);
  // Headers the second request does not carry are empty: nothing of the first request remains
  // (the tray admission reads the Host header, the session lookups the cookies).
  EXPECT_EQ(request.host, "");
  EXPECT_TRUE(request.cookies.empty());
}

// ---- limits ----

int FeedInChunks(HttpRequest& request, const std::string& text, size_t chunk, size_t* fed) {
  // Starts at 1, "more data", so that the loop is entered; empty text returns 1 without a Parse
  // call. On return fed counts the bytes handed over, including the chunk that ended the parse.
  int result = 1;
  *fed = 0;
  while (*fed < text.size() && result == 1) {
    // The last chunk may be shorter: 5000 bytes in chunks of 2048 go in as 2048, 2048 and 904.
    size_t n = std::min(chunk, text.size() - *fed);
    result = request.Parse(text.data() + *fed, static_cast<int>(n));
    *fed += n;
  }
  return result;
}

TEST(HttpRequestLimits, HeadOverLimitIsRefusedEarly) {
  // 71680 bytes, which has to stay above kMaxHeadBytes for these cases to mean anything.
  const std::string filler(70 * 1024, 'a');
  // Some of these heads end properly and some never do, so the limit must hold both when the end
  // is found and while it is still being waited for. The last case never even shows a method.
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"long GET header", "GET / HTTP/1.1\r\nX-Fill: " + filler + "\r\n\r\n"},
      {"GET head never ending", "GET / HTTP/1.1\r\nX-Fill: " + filler},
      {"POST head never ending", "POST / HTTP/1.1\r\nX-Fill: " + filler},
      {"long POST head", "POST / HTTP/1.1\r\n" + kForm + "Content-Length: 1\r\nX: " + filler + "\r\n\r\na"},
      {"no space at all", filler},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    size_t fed = 0;
    EXPECT_EQ(FeedInChunks(request, c.text, 2048, &fed), HttpRequest::kParseHeadTooLarge) << c.name;
    // Refusal must come no later than one chunk past the limit. Without this check a parser that
    // buffered everything and refused at the end would pass too.
    EXPECT_LE(fed, static_cast<size_t>(HttpRequest::kMaxHeadBytes) + 2048) << c.name;
    HttpRequest whole;
    // The same text in a single receive must be refused as well, although here the end of the head
    // can already be in the buffer.
    EXPECT_EQ(whole.Parse(c.text.data(), static_cast<int>(c.text.size())), HttpRequest::kParseHeadTooLarge) << c.name;
  }
}

TEST(HttpRequestLimits, HeadJustUnderLimitIsAccepted) {
  std::string text = "GET / HTTP/1.1\r\nX: ";
  // The 19 bytes so far, the filler of kMaxHeadBytes - 23 and the closing 4 bytes add up to
  // exactly kMaxHeadBytes, so the limit itself is still allowed.
  text += std::string(HttpRequest::kMaxHeadBytes - text.size() - 4, 'b') + "\r\n\r\n";
  ASSERT_EQ(text.size(), static_cast<size_t>(HttpRequest::kMaxHeadBytes));
  HttpRequest request;
  size_t fed = 0;
  EXPECT_EQ(FeedInChunks(request, text, 2048, &fed), HttpRequest::kParseComplete);
}

// These cases send a head with little or no body, so a refusal has to come from the announced
// length. For a form, 1048576 waits (1) and 1048577 is refused (4). A number of twenty digits must
// be refused too, not wrap to something small. For multipart, 10485760 is refused and 10000000
// waits. A missing length gives 7, and so does chunked encoding even when a length stands beside
// it.
TEST(HttpRequestLimits, BodyLengthsAreCheckedFromTheHead) {
  const struct {
    const char* name;
    std::string head;
    int result;
  } cases[] = {
      {"form over 1 MiB", "POST /x HTTP/1.1\r\n" + kForm + "Content-Length: 1048577\r\n\r\n", 4},
      {"form of 1 MiB waits for it", "POST /x HTTP/1.1\r\n" + kForm + "Content-Length: 1048576\r\n\r\n", 1},
      {"length that would overflow", "POST /x HTTP/1.1\r\n" + kForm + "Content-Length: 99999999999999999999\r\n\r\n",
       4},
      {"upload over 10 MiB",
       "POST /x HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: 10485760\r\n\r\n", 4},
      {"upload just fits",
       "POST /x HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: 10000000\r\n\r\n", 1},
      {"negative length reads as 0", "POST /x HTTP/1.1\r\n" + kForm + "Content-Length: -5\r\n\r\n", 0},
      {"chunked without a length", "POST /x HTTP/1.1\r\n" + kForm + "Transfer-Encoding: chunked\r\n\r\n5\r\n", 7},
      {"chunked with a length", "POST /x HTTP/1.1\r\n" + kForm + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
       7},
      {"no length at all", "POST /x HTTP/1.1\r\n" + kForm + "\r\n", 7},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    EXPECT_EQ(request.Parse(c.head.data(), static_cast<int>(c.head.size())), c.result) << c.name;
  }
}

TEST(HttpRequestLimits, FormBodyOfOneMebibyteCompletes) {
  // Two bytes go to "a=", so the body is exactly kMaxFormBodyBytes long, the largest form allowed.
  std::string body = "a=" + std::string(HttpRequest::kMaxFormBodyBytes - 2, 'x');
  std::string text = "POST /x HTTP/1.1\r\n" + kForm + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  HttpRequest request;
  size_t fed = 0;
  ASSERT_EQ(FeedInChunks(request, text, 2048, &fed), HttpRequest::kParseComplete);
  // Indexing adds an empty entry if the parameter is missing, which then fails here as size 0.
  EXPECT_EQ(request.params["a"].size(), body.size() - 2);
}

TEST(HttpRequestLimits, TooManyParametersOrCookiesAreRefused) {
  std::string form;
  // The loop includes kMaxParams itself and so makes one distinct name more than allowed.
  for (size_t i = 0; i <= HttpRequest::kMaxParams; ++i) form += "p" + std::to_string(i) + "=1&";
  std::string post = "POST /x HTTP/1.1\r\n" + kForm + "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form;
  HttpRequest a;
  EXPECT_EQ(a.Parse(post.data(), static_cast<int>(post.size())), HttpRequest::kParseBodyTooLarge);

  // The same name many times is one parameter.
  std::string same;
  // The cap counts stored names, not pairs, so 3000 repetitions end as a single entry and the
  // request completes.
  for (int i = 0; i < 3000; ++i) same += "p=1&";
  std::string post2 = "POST /x HTTP/1.1\r\n" + kForm + "Content-Length: " + std::to_string(same.size()) + "\r\n\r\n" + same;
  HttpRequest b;
  EXPECT_EQ(b.Parse(post2.data(), static_cast<int>(post2.size())), HttpRequest::kParseComplete);

  std::string cookie;
  for (size_t i = 0; i <= HttpRequest::kMaxCookies; ++i) cookie += "c" + std::to_string(i) + "=1;";
  std::string get = "GET / HTTP/1.1\r\nCookie: " + cookie + "\r\n\r\n";
  HttpRequest c;
  // Cookies travel in the head, so too many of them give the head's result code. The Cookie line
  // has to stay below kMaxHeadBytes for this to test the count.
  EXPECT_EQ(c.Parse(get.data(), static_cast<int>(get.size())), HttpRequest::kParseHeadTooLarge);
}

// ---- decoding ----

struct DecodeCase {
  const char* in;
  const char* out;
};

// A percent sign without two hex digits after it is dropped and the rest kept: "%zz" gives "zz",
// and "%%41" loses its first sign and then decodes to "A". Output is not decoded again, so "%2541"
// stops at "%41" and "%2B" stays a plus. Encoded angle brackets vanish while a literal one stays,
// and a decoded NUL ends the text.
TEST(UrlDecodeTest, Table) {
  const DecodeCase cases[] = {
      {"a+b", "a b"},        {"%41%62", "Ab"},   {"%4", "4"},         {"%zz", "zz"},  {"%2541", "%41"},
      {"%", ""},             {"%%41", "A"},      {"%3c%3E<", "<"},    {"ab%00cd", "ab"}, {"%2B", "+"},
      {"%e2%82%ac", "\xe2\x82\xac"}, {"x%4g", "x4g"}, {"", ""},
  };
  for (const auto& c : cases) {
    // An exact-size heap copy: a read past the terminating NUL is caught by the address sanitizer.
    std::string src = c.in;
    std::vector<char> buf(src.begin(), src.end());
    buf.push_back('\0');
    char* heap = new char[buf.size()];
    std::copy(buf.begin(), buf.end(), heap);
    // Decodes in place in the buffer it is given, so the result must not need more room than the
    // input.
    UrlDecode(heap);
    EXPECT_STREQ(heap, c.out) << "input '" << c.in << "'";
    delete[] heap;

    std::string s = c.in;
    // The std::string variant has to give the same answer as the in-place one for each row.
    UrlDecodeString(&s);
    EXPECT_EQ(s, c.out) << "input '" << c.in << "'";
  }
  // A null pointer is accepted; the call just has to return.
  UrlDecode(nullptr);
}

TEST(UrlDecodeTest, HelperFunctions) {
  for (char c : std::string("0123456789abcdefABCDEF")) EXPECT_TRUE(IsHexDigit(c)) << c;
  // The explicit length 9 keeps the NUL inside the string. Most of these characters sit right
  // beside a valid range, such as the slash before 0 and the colon after 9, and catch a comparison
  // that is off by one.
  for (char c : std::string("gG/:@`\0 x", 9)) EXPECT_FALSE(IsHexDigit(c)) << static_cast<int>(c);
  // 255 rather than -1: the result must not be sign-extended.
  EXPECT_EQ(HexPairToByte("ff"), 255);
  EXPECT_EQ(HexPairToByte("0A"), 10);
  EXPECT_EQ(HexPairToByte("7f"), 127);
  char text[] = "a,b,,c";
  ReplaceChar(text, ',', ';');
  EXPECT_STREQ(text, "a;b;;c");
}

TEST(HttpRequestHeader, GetHeaderRules) {
  // The request line itself contains "Host: ", yet the lookup must return "h": names match at the
  // start of a header line, and the request line is not searched.
  const std::string head = "GET /Host: x HTTP/1.1\r\nHost: h\r\nX-Empty: \r\nNoSpace:v\r\nLast: tail";
  std::string out = "untouched";
  EXPECT_TRUE(HttpRequest::GetHeader(head, "Host", &out));
  EXPECT_EQ(out, "h");
  EXPECT_TRUE(HttpRequest::GetHeader(head, "X-Empty", &out));
  EXPECT_EQ(out, "");
  out = "untouched";
  // Colon and blank together separate name and value, so "NoSpace:v" is not found.
  EXPECT_FALSE(HttpRequest::GetHeader(head, "NoSpace", &out));
  EXPECT_FALSE(HttpRequest::GetHeader(head, "Last", &out));  // no terminating line end
  EXPECT_FALSE(HttpRequest::GetHeader(head, "host", &out));
  EXPECT_FALSE(HttpRequest::GetHeader(head, "GET /Host", &out));
  // Four failed lookups in a row have left the output string as it was.
  EXPECT_EQ(out, "untouched");
}

}  // namespace

}  // namespace zb
