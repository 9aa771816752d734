// One HTTP request of the web server: the incremental parser and the parsed record.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// An uploaded file that waits in a private temporary file (mode 0600) until the request it came
// with is allowed: then HttpRequest::CommitUpload moves it to its target; otherwise it is removed.
struct PendingUpload {
  std::string tempPath;    // the private temporary file holding the uploaded content
  std::string targetPath;  // where the upload goes when committed
};

// HttpRequest: lives on the stack of one connection loop, is fed every received chunk in order
// through Parse and reused for each request of the connection (Reset in between). Owned and used
// by one thread; no locks.
//
// The server speaks a small subset of HTTP/1.0 and 1.1: GET and POST, no chunked coding, no
// pipelining (bytes after a complete request in the same chunk are dropped), header names matched
// exactly. Limits: the request head (request line and headers) at most kMaxHeadBytes, a form body
// at most kMaxFormBodyBytes, a multipart request (head and body) at most kMaxUploadBytes, at most
// kMaxParams parameters and kMaxCookies cookies; a request over a limit is refused (Parse results
// kParseHeadTooLarge and kParseBodyTooLarge). The file part of a multipart body is kept in a private
// temporary file (see PendingUpload) until CommitUpload; Reset and the destructor discard it.
class HttpRequest {
 public:
  // Parse results.
  static constexpr int kParseComplete = 0;      // a whole request is parsed
  static constexpr int kParseMoreData = 1;      // feed the next chunk
  static constexpr int kParseMalformed = 2;     // close the connection without an answer
  static constexpr int kParseHeadTooLarge = 3;  // refuse: head, cookies or query over the limits
  static constexpr int kParseBodyTooLarge = 4;  // refuse: body, upload or parameters over the limits

  // Method values.
  static constexpr int kMethodGet = 0;
  static constexpr int kMethodPost = 1;
  static constexpr int kMethodOther = 2;

  static constexpr int kMaxHeadBytes = 64 * 1024;
  static constexpr int kMaxFormBodyBytes = 1024 * 1024;
  static constexpr int kMaxUploadBytes = 10485760;
  static constexpr size_t kMaxParams = 1024;
  static constexpr size_t kMaxCookies = 64;

  HttpRequest();
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // Feeds the next received chunk of `length` bytes; returns one of the kParse results.
  int Parse(const char* chunk, int length);
  // Prepares the record for the next request of the connection: clears complete, multipart,
  // cookies, params, rawText, received, headerLength, contentLength and the upload buffer, and
  // discards an uncommitted upload. Other fields keep their values until a request sets them.
  void Reset();

  // Looks `name` up in params (exact, case-sensitive). Found: the value (maybe empty) into *out and
  // true. Not found: false, *out untouched.
  bool GetParam(const std::string& name, std::string* out) const;
  // Finds "\r\n" + name + ": " in `headerText`; the value runs to the next "\r\n". True and *out
  // set only when that "\r\n" exists; the request line never matches.
  static bool GetHeader(const std::string& headerText, const std::string& name, std::string* out);
  // Splits `text` at '&' into name=value pairs (decoded separately; pieces without '=' and empty
  // pieces are skipped; a later value replaces an earlier one) and stores them into *into.
  void ParseQuery(const std::string& text, std::map<std::string, std::string>* into);
  // The same for a cookie text, with ';' as separator and names in upper case (blanks kept).
  void ParseCookies(const std::string& text, std::map<std::string, std::string>* into);
  // Takes the file part out of a multipart body (`length` bytes at `data`) and keeps it as the
  // pending upload, named for its target by the query parameters "funname" and "ControlId".
  // Nothing is kept when the body holds no file part or the request names no target.
  void SaveUpload(const unsigned char* data, int length);

  // The upload waiting for CommitUpload, if any.
  const std::optional<PendingUpload>& GetPendingUpload() const { return pendingUpload; }
  // Moves the pending upload to its target (rename; a copy written through a temporary file when
  // the target is on another file system) and forgets it. True when the target now holds the
  // upload; false when there was none or the move failed (the upload is then removed). Call only
  // after the request's session and rights were checked.
  bool CommitUpload();
  // Removes the pending upload, if any.
  void DiscardUpload();

  bool complete = false;      // a GET or POST request was parsed completely
  bool multipart = false;     // the POST body is multipart/form-data: chunks go to uploadBuffer
  std::map<std::string, std::string> cookies;  // upper-cased decoded name -> decoded value
  std::map<std::string, std::string> params;   // query and form parameters, decoded
  int32_t received = 0;       // bytes received for this request
  int32_t headerLength = 0;   // POST: length of the head up to and including the empty line
  int32_t contentLength = 0;  // POST: value of "Content-Length"
  int32_t method = 0;         // kMethodGet, kMethodPost or kMethodOther
  int32_t controllerIndex = 0;  // digit of the controller prefix "/<digit>/" of the target, else 0
  bool keepAlive = false;     // the client asked to keep the connection open
  std::string rawText;        // bytes of this request (multipart: up to the chunk ending the head)
  std::string host;           // "Host" header of this request (empty when it has none)
  std::string userAgent;      // "User-Agent" header, decoded
  std::string url;            // target without controller prefix, query included (GET, multipart POST)
  std::string body;           // the Content-Length bytes of a form POST
  std::string cookieHeader;   // "Cookie" header of this request (empty when it has none)
  std::string path;           // target without prefix and query, decoded; begins with '/'
  std::string boundaryMarker;  // "--" + boundary of a multipart body
  std::vector<unsigned char> uploadBuffer;  // the whole multipart request (head and body)
  std::optional<PendingUpload> pendingUpload;

 private:
  int ParseGet();
  int ParsePost();
  int ParsePostHead(size_t headEnd);
  int FinishMultipart();
  int Finish(const std::string& headerText);
  // Reads the target of the request line (which must be complete) into url, path, the query
  // parameters and the controller prefix. False when the request line has no second space.
  bool TakeTarget();

  bool headParsed_ = false;    // POST: head examined, waiting for the body
  int32_t targetController_ = 0;
  bool targetHadPrefix_ = false;
  bool headLimitHit_ = false;  // too many cookies or query parameters
  bool bodyLimitHit_ = false;  // too many form parameters
  size_t bodyCapacity_ = 0;    // bytes uploadBuffer takes (head and body of a multipart request)
};
