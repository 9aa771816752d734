#include "server/core/http/http_handler.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "server/core/http/http_response.h"
#include "server/core/runtime/text_utils.h"

namespace zb {

namespace {

// After refusing a request, what the client still sends is read and dropped for a moment, so that
// closing the connection does not reset it before the client has read the answer.
void DrainBriefly(CommClient* client) {
  char buffer[2048];
  int total = 0;
  while (total < HttpRequest::kMaxHeadBytes * 4) {
    int n = client->Receive(buffer, sizeof buffer, 1);
    if (n < 1) break;
    total += n;
  }
}

// True when `path` (relative to the document root) stays inside it: no ".." step, no absolute
// path, no drive and no backslash.
bool StaysInsideRoot(const std::string& path) {
  if (!path.empty() && path[0] == '/') return false;
  if (path.find('\\') != std::string::npos || path.find(':') != std::string::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

void HttpHandler::SetLimits(int headLimitMs, int answerLimitMs) {
  headLimitMs_ = headLimitMs < 1 ? 1 : headLimitMs;
  answerLimitMs_ = answerLimitMs < 1 ? 1 : answerLimitMs;
}

void HttpHandler::SetBodyLimits(int bodyLimitMs, int uploadLimitMs) {
  bodyLimitMs_ = bodyLimitMs < 1 ? 1 : bodyLimitMs;
  uploadLimitMs_ = uploadLimitMs < 1 ? 1 : uploadLimitMs;
}

bool HttpHandler::AdmitUpload(CommClient*, const HttpRequest&) { return true; }

void HttpHandler::AnswerRefusedUpload(CommClient* client, HttpRequest*) {
  HttpSendText(client, "403 Forbidden", "The upload is not allowed.\r\n");
}

void HttpHandler::Serve(CommClient* client) {
  if (client == nullptr) return;
  HttpRequest request;
  request.SetUploadGate([this, client](const HttpRequest& head) { return AdmitUpload(client, head); });
  request.peerAddress = client->GetPeerAddress();  // kept by Reset: one peer per connection
  request.ownerGroup = client->OwnerGroup();
  // Body bytes that do not fit in flight end the largest body of the peer group holding the most.
  request.SetBodyRoomMaker([this, client] { return MakeBodyRoom(client); });
  char buffer[2048];
  std::string next;  // bytes of the next request that came with the previous one
  using Clock = std::chrono::steady_clock;
  // The first head's overall limit runs from the accept: a connection that sends nothing ends there.
  client->SetAwaitingHead(true);
  client->SetDeadline(Clock::now() + std::chrono::milliseconds(headLimitMs_));
  bool headTimed = true;
  bool bodyTimed = false;
  for (;;) {
    std::string chunk;
    if (!next.empty()) {
      chunk.swap(next);
    } else {
      // -1: wait up to the connection's own receive limit; an idle connection ends here.
      int n = client->Receive(buffer, sizeof buffer, -1);
      if (n < 1) break;
      chunk.assign(buffer, static_cast<size_t>(n));
    }
    if (!headTimed && request.received == 0) {
      // The next head of a kept connection: its limit runs from its first byte.
      client->SetDeadline(Clock::now() + std::chrono::milliseconds(headLimitMs_));
      headTimed = true;
    }
    const bool inBody = request.headerLength > 0;
    const int result = request.Parse(chunk.data(), static_cast<int>(chunk.size()));
    if (inBody) client->AddBodyBytes(chunk.size());
    client->SetBodyBytesHeld(request.HeldBodyBytes());
    if (result == HttpRequest::kParseComplete) next = request.TakeSurplus();
    if (headTimed && (request.headerLength > 0 || result != HttpRequest::kParseMoreData)) {
      client->SetAwaitingHead(false);
      if (result == HttpRequest::kParseMoreData) {
        // The head is in, its body follows: the body has a limit of its own, from now.
        const int limit = request.multipart ? uploadLimitMs_ : bodyLimitMs_;
        client->SetDeadline(Clock::now() + std::chrono::milliseconds(limit));
        client->SetAwaitingBody(true);
        // An upload names its session in its head: from now it counts with that session's group.
        if (request.multipart) SetGroupOf(client, request);
        bodyTimed = true;
      } else {
        client->SetDeadline(CommClient::NoDeadline());
      }
      headTimed = false;
    }
    if (result == HttpRequest::kParseMoreData) continue;
    if (bodyTimed) {
      client->SetDeadline(CommClient::NoDeadline());  // answers have limits of their own
      client->SetAwaitingBody(false);
      bodyTimed = false;
    }
    if (result == HttpRequest::kParseComplete) {
      SetGroupOf(client, request);
      if (!Respond(client, &request)) break;
      request.Reset();
      client->SetBodyBytesHeld(0);
      client->SetAwaitingHead(true);  // a kept connection waits for its next head
      continue;
    }
    if (result == HttpRequest::kParseHeadTooLarge) {
      HttpSendText(client, "431 Request Header Fields Too Large", "The request header is too large.\r\n");
      DrainBriefly(client);
    } else if (result == HttpRequest::kParseBodyTooLarge) {
      HttpSendText(client, "413 Request Entity Too Large", "The request body is too large.\r\n");
      DrainBriefly(client);
    } else if (result == HttpRequest::kParseLengthRequired) {
      HttpSendText(client, "411 Length Required", "A request body needs a Content-Length.\r\n");
      DrainBriefly(client);
    } else if (result == HttpRequest::kParseBusy) {
      HttpSendText(client, "503 Service Unavailable", "The server is busy. Try again later.\r\n");
      DrainBriefly(client);
    } else if (result == HttpRequest::kParseUploadRefused) {
      request.keepAlive = false;
      AnswerRefusedUpload(client, &request);
      DrainBriefly(client);
    }
    break;  // malformed or refused: the connection ends
  }
  client->SetDeadline(CommClient::NoDeadline());
}

std::string HttpHandler::PeerGroupOf(const HttpRequest&) { return std::string(); }

void HttpHandler::SetGroupOf(CommClient* client, const HttpRequest& request) {
  // A narrower group stays inside the group of who is asking.
  const std::string group = PeerGroupOf(request);
  if (!group.empty()) client->SetPeerGroup(client->OwnerGroup() + " " + group);
}

void HttpHandler::Admitted(CommClient* client) {
  if (client != nullptr) client->SetAwaitingHead(true);
}

bool HttpHandler::Accepts(CommClient* client) {
  if (client == nullptr) return false;
  char head[4];
  if (client->Peek(head, sizeof head, 1) != 4) return false;
  return std::memcmp(head, "GET ", 4) == 0 || std::memcmp(head, "POST", 4) == 0;
}

bool HttpHandler::Respond(CommClient* client, HttpRequest* request) {
  if (request == nullptr) return false;
  if (!request->path.empty()) request->path.erase(0, 1);
  try {
    if (request->method != HttpRequest::kMethodGet && request->method != HttpRequest::kMethodPost) {
      HttpSendFile(client, ErrorPagePath("mna.html"), "501 Not Implemented", false);
      return false;
    }
    if (!StaysInsideRoot(request->path)) {
      SectionLockGuard guard(&FileSendLock());
      HttpSendFile(client, ErrorPagePath("fnf.html"), "404 Resource not found", false);
      return request->keepAlive;
    }
    ServeFile(client, documentRoot + request->path, request->keepAlive);
    return request->keepAlive;
  } catch (const std::exception&) {
    std::printf("Exception ocurred when response Method=%d,File Name=%s\n", request->method,
                EscapeControlCharacters(request->path).c_str());
    std::fflush(stdout);
    return request->keepAlive;
  }
}

}  // namespace zb
