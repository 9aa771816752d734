#include "server/core/web/page_answer.h"

#include <vector>

#include "platform/folders.h"
#include "server/core/http/http_response.h"
#include "server/core/render/accept_header.h"
#include "server/core/render/page_renderer.h"

namespace {

constexpr const char* kHtmlType = "text/html; charset=UTF-8";

// The renderer of this process's web root (never destroyed: connection threads may outlive main).
zb::render::PageRenderer& Renderer() {
  static auto* renderer =
      new zb::render::PageRenderer(zb::platform::JoinPath(zb::platform::ProgramDir(), "webguiroot"));
  return *renderer;
}

bool SendHtml(CommClient* client, const std::string& status, const std::string& html, bool keepAlive) {
  return HttpSendBody(client, status, kHtmlType, html, keepAlive, true) == 0 && keepAlive;
}

// The request path for a console line: control bytes become '?'.
std::string Printable(const std::string& text) {
  std::string out = text.empty() ? std::string("/") : text.substr(0, 200);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

}  // namespace

bool AnswerPage(CommClient* client, const HttpRequest& request, const std::string& xmlPath, ConsoleLogger* logger) {
  if (!zb::render::RequestAcceptsHtml(request.rawText)) return ServeFile(client, xmlPath, request.keepAlive, true);

  std::vector<unsigned char> xml;
  if (ReadWholeFile(xmlPath, &xml) == 0) return ServeFile(client, xmlPath, request.keepAlive, true);  // the 404 answer
  zb::render::RenderResult result =
      Renderer().Render(std::string_view(reinterpret_cast<const char*>(xml.data()), xml.size()));
  switch (result.outcome) {
    case zb::render::RenderResult::Outcome::kRendered:
      return SendHtml(client, "200 OK", result.html, request.keepAlive);
    case zb::render::RenderResult::Outcome::kNoStylesheet:
      return ServeFile(client, xmlPath, request.keepAlive, true);
    case zb::render::RenderResult::Outcome::kFailed:
      break;
  }
  const std::string line = "Stylesheet " + (result.stylesheet.empty() ? std::string("(none)") : result.stylesheet) +
                           " failed for " + Printable(request.path) + ": " + result.reason;
  ConsoleLogger fallback;
  (logger != nullptr ? logger : &fallback)->Log(kLogError, line.c_str());
  return SendHtml(client, "500 Internal Server Error", zb::render::ErrorPageHtml(result.stylesheet), false);
}
