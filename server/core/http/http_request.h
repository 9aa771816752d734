// One HTTP request of the web server: the incremental parser and the parsed record.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zb {

// An uploaded file that waits in a private temporary file (mode 0600) until the request it came
// with is allowed: then HttpRequest::CommitUpload moves it to its target; otherwise it is removed.
struct PendingUpload {
  std::string tempPath;    // the private temporary file holding the uploaded content
  std::string targetPath;  // where the upload goes when committed
  int controller = -1;     // the controller the upload is for (the front commits it only when it exists)
};

// HttpRequest: lives on the stack of one connection loop, is fed every received chunk in order
// through Parse and reused for each request of the connection (Reset in between). Owned and used
// by one thread; no locks (except the process-wide count of body bytes in flight, an atomic).
//
// The server speaks a small subset of HTTP/1.0 and 1.1: GET and POST, no chunked coding (a POST
// with "Transfer-Encoding" or without "Content-Length" is refused: kParseLengthRequired), header
// names matched exactly. Bytes that arrive after a complete request belong to the next one: they
// are kept (TakeSurplus) for the connection loop to feed after Reset. Limits: the request head
// (request line and headers) at most kMaxHeadBytes, a form body at most kMaxFormBodyBytes, a
// multipart request (head and body) at most kMaxUploadBytes, at most kMaxParams parameters and
// kMaxCookies cookies; a request over a limit is refused (Parse results kParseHeadTooLarge and
// kParseBodyTooLarge). A form body is held in memory only up to its announced length; the bytes of
// form bodies larger than kSmallBodyBytes count against kMaxBodyBytesInFlight as they arrive (what a
// head announces reserves nothing), and all requests in flight together hold at most that many
// (over it: the room maker, SetBodyRoomMaker, is asked to end another request's body, up to
// kBodyRoomAttempts times, each time waiting up to kBodyRoomWaitMs for bytes to be released; still
// no room: kParseBusy). Bodies of up to kSmallBodyBytes (a login, a small form) are never refused
// for it: the connection limit bounds what they hold.
// A multipart body is never held whole: its file part streams into a private temporary file as it
// arrives (see PendingUpload) and waits there until CommitUpload; Reset and the destructor discard
// it. An upload gate (SetUploadGate) may refuse a multipart request from its head, before any of
// its body is stored (kParseUploadRefused); so is one whose announced length does not fit the space
// uploads may hold (upload_space.h, charged to the session its "userid" names).
class HttpRequest {
 public:
  // Parse results.
  static constexpr int kParseComplete = 0;      // a whole request is parsed
  static constexpr int kParseMoreData = 1;      // feed the next chunk
  static constexpr int kParseMalformed = 2;     // close the connection without an answer
  static constexpr int kParseHeadTooLarge = 3;  // refuse: head, cookies or query over the limits
  static constexpr int kParseBodyTooLarge = 4;  // refuse: body, upload or parameters over the limits
  static constexpr int kParseBusy = 5;          // refuse for now: too many body bytes in flight
  static constexpr int kParseUploadRefused = 6;  // the upload gate refused the multipart request
  static constexpr int kParseLengthRequired = 7;  // refuse: a POST without "Content-Length" (or chunked)

  // Method values.
  static constexpr int kMethodGet = 0;
  static constexpr int kMethodPost = 1;
  static constexpr int kMethodOther = 2;

  static constexpr int kMaxHeadBytes = 64 * 1024;
  static constexpr int kMaxFormBodyBytes = 1024 * 1024;
  static constexpr int kMaxUploadBytes = 10485760;
  static constexpr size_t kMaxParams = 1024;
  static constexpr size_t kMaxCookies = 64;
  static constexpr size_t kMaxBodyBytesInFlight = 32u * 1024 * 1024;
  static constexpr int32_t kSmallBodyBytes = 8 * 1024;
  // Memory a multipart request counts against kMaxBodyBytesInFlight while its body streams.
  static constexpr size_t kUploadWindowBytes = 16 * 1024;
  static constexpr int kBodyRoomAttempts = 4;
  static constexpr int kBodyRoomWaitMs = 2000;

  // Decides from the complete head of a multipart request (method, path, parameters of the query,
  // headers and cookies are set) whether its body may be received: false refuses it.
  using UploadGate = std::function<bool(const HttpRequest&)>;

  HttpRequest();
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // Feeds the next received chunk of `length` bytes; returns one of the kParse results.
  int Parse(const char* chunk, int length);
  // Prepares the record for the next request of the connection: clears complete, multipart,
  // cookies, params, rawText, received, headerLength, contentLength and the surplus, releases the
  // body bytes counted in flight, and discards an uncommitted upload. Other fields keep their values
  // until a request sets them. The upload gate and the room maker stay.
  void Reset();
  // The bytes received after the end of the complete request (the start of the next one); they
  // leave the record.
  std::string TakeSurplus();
  // Sets the gate asked once per multipart request when its head is complete (null: every upload
  // is received).
  void SetUploadGate(UploadGate gate) { uploadGate_ = std::move(gate); }
  // Sets what is asked when body bytes do not fit in flight: it ends another request's body (its
  // connection) and answers true, or answers false when it cannot. Null: no room is made.
  using BodyRoomMaker = std::function<bool()>;
  void SetBodyRoomMaker(BodyRoomMaker maker) { bodyRoomMaker_ = std::move(maker); }
  // Body bytes that requests of this process hold or have reserved right now. Any thread.
  static size_t BodyBytesInFlight();
  // Body bytes this request counts in flight (what it holds in memory; an upload only its window).
  size_t HeldBodyBytes() const { return reserved_; }

  // Looks `name` up in params (exact, case-sensitive). Found: the value (maybe empty) into *out and
  // true. Not found: false, *out untouched.
  bool GetParam(const std::string& name, std::string* out) const;
  // The device id after the last '_' of the parameter `name` (ParseIdSuffix; -1 reads as 0xFFFFFFFF).
  // 0xFFFFFFFF (no device) when the parameter is missing.
  uint32_t GetIdParam(const std::string& name) const;
  // The parameter `name` as an id whose number after the last '_' is at most `high` (ReadFieldId).
  // True with *out set; false with *refusal naming the field when it is missing or garbled: a
  // missing id is never read as 0.
  bool ReadIdParam(const std::string& name, uint32_t high, uint32_t* out, std::string* refusal) const;
  // The parameter `name` as a whole decimal number from `low` to `high` (ReadFieldNumber). True with
  // *out set; false with *refusal naming the field when it is missing or not such a number.
  bool ReadNumberParam(const std::string& name, int low, int high, int* out, std::string* refusal) const;
  // The devices of the ticked fields "<prefix><id>" (a disk list's "check_disk_1f"), in the order
  // of their names. True with *ids filled (maybe empty); false with *refusal naming the first field
  // whose id is not one (no device, garbled, more than eight digits): no tick is ever dropped.
  bool ReadTickedIds(const std::string& prefix, std::vector<uint32_t>* ids, std::string* refusal) const;
  // Finds "\r\n" + name + ": " in `headerText`; the value runs to the next "\r\n". True and *out
  // set only when that "\r\n" exists; the request line never matches.
  static bool GetHeader(const std::string& headerText, const std::string& name, std::string* out);
  // Splits `text` at '&' into name=value pairs (decoded separately; pieces without '=' and empty
  // pieces are skipped; a later value replaces an earlier one) and stores them into *into.
  void ParseQuery(const std::string& text, std::map<std::string, std::string>* into);
  // The same for a cookie text, with ';' as separator and names in upper case (blanks kept).
  void ParseCookies(const std::string& text, std::map<std::string, std::string>* into);
  // The target of an upload, for the three page funcs that consume one, named by the query's
  // "ControlId" (and "funname"): recman.cgi func=Backup funname=rebackup (the recovery list
  // file + decimal controller), setting.cgi func=UpdateFW funname=updatelcdfw ("nvllcdfw.bin" +
  // decimal controller) and devman.cgi func=UpgradeFirmware or UpgradevzFirmware (the firmware
  // image file + the controller after the '_', ParseIdSuffix). Empty, nothing stored, for any
  // other page or func, or a controller number outside 0 to 255. *controller takes the number.
  std::string UploadTarget(int* controller = nullptr) const;

  // The upload waiting for CommitUpload, if any.
  const std::optional<PendingUpload>& GetPendingUpload() const { return pendingUpload; }
  // Moves the pending upload to its target (rename; a copy written through a temporary file when
  // the target is on another file system) and forgets it. True when the target now holds the
  // upload; false when there was none or the move failed (the upload is then removed). Call only
  // after the request's session and rights were checked.
  bool CommitUpload();
  // Removes the pending upload, if any.
  void DiscardUpload();
  // Removes the file the last CommitUpload made, if any (the front calls it at the end of every
  // request, so no upload outlives the request that brought it). True when this request committed
  // an upload that is still there to be removed.
  bool RemoveCommittedUpload();
  // True while the upload of this request is committed and not yet removed.
  bool HasCommittedUpload() const { return !committedUpload_.empty(); }

  bool complete = false;      // a GET or POST request was parsed completely
  bool multipart = false;     // the POST body is multipart/form-data: it streams to the upload file
  std::map<std::string, std::string> cookies;  // upper-cased decoded name -> decoded value
  std::map<std::string, std::string> params;   // query and form parameters, decoded
  int32_t received = 0;       // bytes received for this request
  int32_t headerLength = 0;   // POST: length of the head up to and including the empty line
  int32_t contentLength = 0;  // POST: value of "Content-Length"
  int32_t method = 0;         // kMethodGet, kMethodPost or kMethodOther
  int32_t controllerIndex = 0;  // digit of the controller prefix "/<digit>/" of the target, else 0
  bool keepAlive = false;     // the client asked to keep the connection open
  std::string rawText;        // bytes of this request (multipart: its head only)
  std::string host;           // "Host" header of this request (empty when it has none)
  std::string peerAddress;    // address of the connection's peer (set by the connection loop)
  std::string ownerGroup;     // who is asking (CommClient::OwnerGroup; set by the connection loop)
  std::string userAgent;      // "User-Agent" header, decoded
  std::string url;            // target without controller prefix, query included (GET, multipart POST)
  std::string body;           // the Content-Length bytes of a form POST
  std::string cookieHeader;   // "Cookie" header of this request (empty when it has none)
  std::string path;           // target without prefix and query, decoded; begins with '/'
  std::string boundaryMarker;  // "--" + boundary of a multipart body
  std::optional<PendingUpload> pendingUpload;

 private:
  // Where the streaming of a multipart body stands.
  enum class Spool { kOff, kFindFilename, kFindPartEnd, kContent, kDone, kFailed };

  int ParseGet();
  int ParsePost();
  int ParsePostHead(size_t headEnd);
  int FeedMultipart(const char* data, size_t length);
  int FinishMultipart();
  // Scans the next body bytes for the file part and writes its content to the upload file.
  void SpoolBytes(const char* data, size_t length);
  bool WriteSpool(const char* data, size_t length);
  void DropSpool();
  // Reads the headers of the head (`headerText`): Host, User-Agent, Cookie, keep-alive; decodes the
  // path (once per request).
  void TakeHead(const std::string& headerText);
  int Finish(const std::string& headerText);
  // Reads the target of the request line (which must be complete) into url, path, the query
  // parameters and the controller prefix. False when the request line has no second space.
  bool TakeTarget();
  // Counts `bytes` more against kMaxBodyBytesInFlight, making room with the room maker when they
  // do not fit; false (nothing counted) when they still do not.
  bool Reserve(size_t bytes);
  bool TryReserve(size_t bytes);
  // Counts the form body bytes that arrived so far (bodies over kSmallBodyBytes); false when they
  // do not fit.
  bool CountBodyBytes();
  void ReleaseReserved();

  bool headParsed_ = false;    // POST: head examined, waiting for the body
  bool headTaken_ = false;     // TakeHead ran for this request
  int32_t targetController_ = 0;
  bool targetHadPrefix_ = false;
  bool headLimitHit_ = false;  // too many cookies or query parameters
  bool bodyLimitHit_ = false;  // too many form parameters
  std::string surplus_;        // bytes after the complete request
  size_t reserved_ = 0;        // bytes this request counts in flight
  UploadGate uploadGate_;
  BodyRoomMaker bodyRoomMaker_;
  Spool spool_ = Spool::kOff;
  std::string window_;         // multipart bytes examined but not yet written or dropped
  int spoolFd_ = -1;
  std::string spoolPath_;
  std::string spoolTarget_;
  int spoolController_ = -1;
  std::string committedUpload_;  // the target CommitUpload filled; removed by RemoveCommittedUpload
  size_t spoolWritten_ = 0;
  std::string uploadHolder_;   // the session whose upload space this request holds
  int64_t uploadSpace_ = 0;    // bytes held (upload_space.h) until Reset or the destructor
};

}  // namespace zb
