#include "server/core/http/http_request.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/folders.h"
#include "platform/mutex.h"
#include "server/core/http/file_kind.h"
#include "server/core/http/upload_space.h"
#include "server/core/http/url_decode.h"
#include "server/core/runtime/field_number.h"
#include "server/core/runtime/text_utils.h"

namespace zb {

namespace {

constexpr char kHeadEnd[] = "\r\n\r\n";

// Value of a text read as a decimal integer: leading blanks skipped, digits up to the first other
// character, 0 when there are none. Saturates at `limit` + 1 so that no overflow can occur.
int64_t ReadLength(const std::string& text, int64_t limit) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > limit) return limit + 1;
  }
  return value;
}

// A text that arrived with the request, cut at its first NUL byte as the C-string helpers see it.
std::string UpToNul(const std::string& text) { return std::string(text.c_str()); }

// Body bytes held or reserved by every request of the process.
std::atomic<size_t> bodyBytesInFlight{0};
// Woken when body bytes are released, for requests waiting for room. Never destroyed: requests on
// any thread may release bytes while the process ends. The lock guards no field (the count is an
// atomic): it only orders a release against a waiter's check.
zb::Mutex& ReleaseLock() { static auto* lock = new zb::Mutex; return *lock; }
zb::CondVar& Released() { static auto* cv = new zb::CondVar; return *cv; }

}  // namespace

HttpRequest::HttpRequest() { Reset(); }

HttpRequest::~HttpRequest() {
  DropSpool();
  DiscardUpload();
  ReleaseReserved();
  upload_space::Give(uploadHolder_, uploadSpace_);
}

void HttpRequest::Reset() {
  complete = false;
  multipart = false;
  cookies.clear();
  params.clear();
  // A long request leaves no large buffer behind on a kept connection.
  if (rawText.capacity() > 4096) std::string().swap(rawText);
  rawText.clear();
  if (body.capacity() > 4096) std::string().swap(body);
  received = 0;
  headerLength = 0;
  contentLength = 0;
  DropSpool();
  DiscardUpload();
  committedUpload_.clear();  // the front removed it at the end of its request
  spoolController_ = -1;
  ReleaseReserved();
  upload_space::Give(uploadHolder_, uploadSpace_);
  uploadHolder_.clear();
  uploadSpace_ = 0;
  surplus_.clear();
  headParsed_ = false;
  headTaken_ = false;
  targetController_ = 0;
  targetHadPrefix_ = false;
  headLimitHit_ = false;
  bodyLimitHit_ = false;
}

std::string HttpRequest::TakeSurplus() {
  std::string out;
  out.swap(surplus_);
  return out;
}

size_t HttpRequest::BodyBytesInFlight() { return bodyBytesInFlight.load(); }

bool HttpRequest::Reserve(size_t bytes) {
  for (int attempt = 0;; ++attempt) {
    if (TryReserve(bytes)) return true;
    if (!bodyRoomMaker_ || attempt == kBodyRoomAttempts || !bodyRoomMaker_()) return false;
    zb::MutexLock lock(ReleaseLock());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBodyRoomWaitMs);
    auto room = [bytes] {
      const size_t now = bodyBytesInFlight.load();
      return bytes <= kMaxBodyBytesInFlight && now <= kMaxBodyBytesInFlight - bytes;
    };
    while (!room() && Released().WaitUntil(lock, deadline)) {
    }
  }
}

bool HttpRequest::TryReserve(size_t bytes) {
  size_t now = bodyBytesInFlight.load();
  do {
    if (bytes > kMaxBodyBytesInFlight || now > kMaxBodyBytesInFlight - bytes) return false;
  } while (!bodyBytesInFlight.compare_exchange_weak(now, now + bytes));
  reserved_ += bytes;
  return true;
}

bool HttpRequest::CountBodyBytes() {
  if (contentLength <= kSmallBodyBytes) return true;  // room for logins and small forms, always
  const size_t arrived = rawText.size() > static_cast<size_t>(headerLength)
                             ? rawText.size() - static_cast<size_t>(headerLength)
                             : 0;
  const size_t held = std::min(arrived, static_cast<size_t>(contentLength));
  return held <= reserved_ || Reserve(held - reserved_);
}

void HttpRequest::ReleaseReserved() {
  if (reserved_ == 0) return;
  {
    zb::MutexLock guard(ReleaseLock());
    bodyBytesInFlight.fetch_sub(reserved_);
  }
  reserved_ = 0;
  Released().NotifyAll();
}

bool HttpRequest::GetParam(const std::string& name, std::string* out) const {
  auto it = params.find(name);
  if (it == params.end()) return false;
  if (out != nullptr) *out = it->second;
  return true;
}

uint32_t HttpRequest::GetIdParam(const std::string& name) const {
  std::string value;
  if (!GetParam(name, &value)) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(ParseIdSuffix(value));
}

bool HttpRequest::ReadIdParam(const std::string& name, uint32_t high, uint32_t* out, std::string* refusal) const {
  std::string value;
  GetParam(name, &value);
  return ReadFieldId(name, value, high, out, refusal);
}

bool HttpRequest::ReadTickedIds(const std::string& prefix, std::vector<uint32_t>* ids, std::string* refusal) const {
  for (auto it = params.lower_bound(prefix); it != params.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    uint32_t id = 0;
    // 0 and 0xFFFFFFFF name no device.
    if (!ReadIdSuffix(it->first, 0xFFFFFFFEu, &id) || id == 0) {
      if (refusal != nullptr) *refusal = FieldIdRefusal("disk tick", it->first, 0xFFFFFFFEu);
      return false;
    }
    ids->push_back(id);
  }
  return true;
}

bool HttpRequest::ReadNumberParam(const std::string& name, int low, int high, int* out, std::string* refusal) const {
  std::string value;
  GetParam(name, &value);
  return ReadFieldNumber(name, value, low, high, out, refusal);
}

bool HttpRequest::GetHeader(const std::string& headerText, const std::string& name, std::string* out) {
  const std::string key = "\r\n" + name + ": ";
  size_t at = headerText.find(key);
  if (at == std::string::npos) return false;
  size_t start = at + key.size();
  size_t end = headerText.find("\r\n", start);
  if (end == std::string::npos) return false;
  if (out != nullptr) *out = headerText.substr(start, end - start);
  return true;
}

namespace {

// Shared by ParseQuery and ParseCookies. Returns false when a new name was refused because the map
// already holds `maxEntries` names.
bool SplitPairs(const std::string& text, char separator, bool upperNames, size_t maxEntries,
                std::map<std::string, std::string>* into) {
  if (into == nullptr) return true;
  const std::string whole = UpToNul(text);
  bool fits = true;
  size_t pos = 0;
  while (pos <= whole.size()) {
    size_t end = whole.find(separator, pos);
    if (end == std::string::npos) end = whole.size();
    const std::string piece = whole.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = piece.find('=');
    if (piece.empty() || eq == std::string::npos) continue;
    std::string name = piece.substr(0, eq);
    std::string value = piece.substr(eq + 1);
    UrlDecodeString(&name);
    UrlDecodeString(&value);
    if (upperNames) {
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    auto it = into->find(name);
    if (it != into->end()) {
      it->second = std::move(value);
    } else if (into->size() < maxEntries) {
      into->emplace(std::move(name), std::move(value));
    } else {
      fits = false;
    }
  }
  return fits;
}

}  // namespace

void HttpRequest::ParseQuery(const std::string& text, std::map<std::string, std::string>* into) {
  if (!SplitPairs(text, '&', false, kMaxParams, into)) bodyLimitHit_ = true;
}

void HttpRequest::ParseCookies(const std::string& text, std::map<std::string, std::string>* into) {
  if (!SplitPairs(text, ';', true, kMaxCookies, into)) headLimitHit_ = true;
}

int HttpRequest::Parse(const char* chunk, int length) {
  complete = false;
  controllerIndex = 0;
  if (chunk == nullptr || length < 0) length = 0;

  if (multipart) return FeedMultipart(chunk, static_cast<size_t>(length));

  // Nothing in this record grows past the head limit, the form body plus one chunk.
  rawText.append(chunk == nullptr ? "" : chunk, static_cast<size_t>(length));
  received = static_cast<int32_t>(std::min<size_t>(rawText.size(), static_cast<size_t>(INT32_MAX)));
  size_t space = rawText.find(' ');
  if (space == std::string::npos) {
    return rawText.size() > static_cast<size_t>(kMaxHeadBytes) ? kParseHeadTooLarge : kParseMoreData;
  }
  if (rawText.compare(0, space, "GET") == 0 && space == 3) return ParseGet();
  if (rawText.compare(0, space, "POST") == 0 && space == 4) return ParsePost();
  method = kMethodOther;
  return kParseComplete;
}

bool HttpRequest::TakeTarget() {
  const size_t lineEnd = rawText.find("\r\n");
  const std::string line = rawText.substr(0, lineEnd);
  const size_t first = line.find(' ');
  if (first == std::string::npos) return false;
  const size_t second = line.find(' ', first + 1);
  if (second == std::string::npos) return false;
  std::string target = line.substr(first + 1, second - first - 1);
  // Controller prefix: "/<digit>/" at the start of the target.
  targetController_ = 0;
  targetHadPrefix_ = false;
  if (target.size() >= 3 && target[2] == '/' && target.find('/', 1) == 2 && target[1] >= '0' && target[1] <= '9') {
    targetController_ = target[1] - '0';
    targetHadPrefix_ = true;
    target.erase(0, 2);
  }
  url = target;
  size_t question = target.find('?');
  if (question != std::string::npos) {
    path = target.substr(0, question);
    ParseQuery(target.substr(question + 1), &params);
  } else {
    path = target;
  }
  return true;
}

int HttpRequest::ParseGet() {
  // A GET ends with the first empty line; what follows it is the next request.
  const size_t headEnd = rawText.find(kHeadEnd);
  if (headEnd == std::string::npos) {
    return rawText.size() > static_cast<size_t>(kMaxHeadBytes) ? kParseHeadTooLarge : kParseMoreData;
  }
  if (headEnd + 4 > static_cast<size_t>(kMaxHeadBytes)) return kParseHeadTooLarge;
  surplus_.assign(rawText, headEnd + 4, std::string::npos);
  rawText.resize(headEnd + 4);
  received = static_cast<int32_t>(rawText.size());
  if (!TakeTarget()) return kParseMalformed;
  method = kMethodGet;
  return Finish(rawText);
}

int HttpRequest::ParsePost() {
  method = kMethodPost;
  if (!headParsed_) {
    size_t headEnd = rawText.find(kHeadEnd);
    if (headEnd == std::string::npos) {
      return rawText.size() > static_cast<size_t>(kMaxHeadBytes) ? kParseHeadTooLarge : kParseMoreData;
    }
    int result = ParsePostHead(headEnd);
    if (result != kParseMoreData || multipart) return result;
  }
  if (!CountBodyBytes()) return kParseBusy;
  if (received - headerLength < contentLength) return kParseMoreData;
  const size_t end = static_cast<size_t>(headerLength) + static_cast<size_t>(contentLength);
  if (rawText.size() > end) {
    surplus_.assign(rawText, end, std::string::npos);
    rawText.resize(end);
    received = static_cast<int32_t>(end);
  }
  body = rawText.substr(static_cast<size_t>(headerLength), static_cast<size_t>(contentLength));
  ParseQuery(body, &params);  // after the query: a form field overrides a query parameter
  return Finish(rawText.substr(0, static_cast<size_t>(headerLength)));
}

// Examines the head of a POST once it is complete. kParseMoreData when the body is to follow (or is
// already there: the caller checks), else the final result.
int HttpRequest::ParsePostHead(size_t headEnd) {
  const size_t length = headEnd + 4;
  if (length > static_cast<size_t>(kMaxHeadBytes)) return kParseHeadTooLarge;
  if (!TakeTarget()) return kParseMalformed;
  const std::string headerText = rawText.substr(0, length);
  std::string contentType;
  if (!GetHeader(headerText, "Content-Type", &contentType)) return kParseMalformed;
  bool isMultipart = false;
  if (contentType.compare(0, 19, "multipart/form-data") == 0) {
    size_t b = contentType.find("boundary=");
    if (b != std::string::npos) {
      isMultipart = true;
      boundaryMarker = "--" + contentType.substr(b + 9);
    }
  }
  std::string lengthText;
  std::string coding;
  // A body of chunks has no length to read it by: the sender is told to give one.
  if (GetHeader(headerText, "Transfer-Encoding", &coding) || !GetHeader(headerText, "Content-Length", &lengthText)) {
    return kParseLengthRequired;
  }
  const int64_t limit = isMultipart ? kMaxUploadBytes : kMaxFormBodyBytes;
  const int64_t announced = ReadLength(lengthText, limit);
  if (announced > limit) return kParseBodyTooLarge;
  if (isMultipart && static_cast<int64_t>(length) + announced > kMaxUploadBytes) return kParseBodyTooLarge;
  headerLength = static_cast<int32_t>(length);
  contentLength = static_cast<int32_t>(announced);
  headParsed_ = true;
  if (!isMultipart) {
    // The form body is held in this record; its bytes count in flight as they arrive (ParsePost),
    // never what a head merely announces.
    return kParseMoreData;
  }
  multipart = true;
  TakeHead(headerText);
  if (uploadGate_ && !uploadGate_(*this)) return kParseUploadRefused;
  // The space its file will take, held from now until the request ends.
  GetParam("userid", &uploadHolder_);
  if (!upload_space::Take(uploadHolder_, announced, zb::platform::TempDir())) {
    uploadHolder_.clear();
    return kParseUploadRefused;
  }
  uploadSpace_ = announced;
  if (!Reserve(kUploadWindowBytes)) return kParseBusy;
  spoolTarget_ = UploadTarget(&spoolController_);
  spool_ = spoolTarget_.empty() ? Spool::kFailed : Spool::kFindFilename;
  // Body bytes that came with the head go the way of the rest of the body.
  std::string early = rawText.substr(length);
  rawText.resize(length);
  rawText.shrink_to_fit();
  received = static_cast<int32_t>(length);
  return FeedMultipart(early.data(), early.size());
}

int HttpRequest::FeedMultipart(const char* data, size_t length) {
  const size_t have = static_cast<size_t>(received - headerLength);
  const size_t want = static_cast<size_t>(contentLength) - std::min(have, static_cast<size_t>(contentLength));
  const size_t take = std::min(length, want);
  if (take > 0) SpoolBytes(data, take);
  received += static_cast<int32_t>(take);
  if (length > take) surplus_.append(data + take, length - take);
  if (received - headerLength < contentLength) return kParseMoreData;
  return FinishMultipart();
}

int HttpRequest::FinishMultipart() {
  if (spool_ == Spool::kDone) {
    DiscardUpload();
    pendingUpload = PendingUpload{spoolPath_, spoolTarget_, spoolController_};
    spoolPath_.clear();
  }
  DropSpool();
  ReleaseReserved();
  return Finish(rawText.substr(0, static_cast<size_t>(headerLength)));
}

void HttpRequest::TakeHead(const std::string& headerText) {
  if (headTaken_) return;
  headTaken_ = true;
  controllerIndex = targetController_;
  UrlDecodeString(&path);
  if (method == kMethodPost && targetHadPrefix_) {
    // The path alone: the query of the target may carry a session id.
    std::printf("%s\n", EscapeControlCharacters(path).c_str());
    std::fflush(stdout);
  }
  // Each request carries its own headers: nothing of an earlier request on the same connection.
  userAgent.clear();
  host.clear();
  cookieHeader.clear();
  std::string value;
  if (GetHeader(headerText, "User-Agent", &value)) {
    UrlDecodeString(&value);
    userAgent = value;
  }
  if (GetHeader(headerText, "Host", &value)) host = value;
  if (GetHeader(headerText, "Cookie", &value)) cookieHeader = value;
  ParseCookies(cookieHeader, &cookies);
  keepAlive = headerText.find("\nConnection: Keep-Alive") != std::string::npos ||
              headerText.find("\nKeep-Alive:") != std::string::npos;
}

int HttpRequest::Finish(const std::string& headerText) {
  TakeHead(headerText);
  controllerIndex = targetController_;
  if (headLimitHit_) return kParseHeadTooLarge;
  if (bodyLimitHit_) return kParseBodyTooLarge;
  complete = true;
  return kParseComplete;
}

}  // namespace zb
