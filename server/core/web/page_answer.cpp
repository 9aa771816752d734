/*
 * Sends a page document either as XML or as HTML rendered in this process. AnswerPage first asks
 * whether the request accepts HTML, then goes by the render outcome: a rendered page is sent as
 * HTML, a page without a stylesheet as XML, and a failure is logged and answered with an error
 * page.
 */
#include "server/core/web/page_answer.h"

#include "platform/folders.h"
#include "server/core/http/http_response.h"
#include "server/core/render/accept_header.h"
#include "server/core/render/page_renderer.h"

namespace zb {

namespace {

constexpr const char* kHtmlType = "text/html; charset=UTF-8";

// The renderer of this process's web root (never destroyed: connection threads may outlive main).
zb::render::PageRenderer& Renderer() {
  // Built by the first call; the language makes this initialisation happen once even when several
  // threads arrive together.
  static auto* renderer =
      new zb::render::PageRenderer(zb::platform::JoinPath(zb::platform::ProgramDir(), "webguiroot"));
  return *renderer;
}

bool SendHtml(CommClient* client, const std::string& status, const std::string& html, bool keepAlive) {
  // The connection stays open only if the send returned 0 and the caller asked for it.
  return HttpSendBody(client, status, kHtmlType, html, keepAlive, true) == 0 && keepAlive;
}

// The request path for a console line: control bytes become '?'.
std::string Printable(const std::string& text) {
  // Cut to 200 bytes, so a very long path cannot flood the log.
  std::string out = text.empty() ? std::string("/") : text.substr(0, 200);
  for (char& c : out) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
    // turn into '?'.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

}  // namespace

bool AnswerPage(CommClient* client, const HttpRequest& request, const std::string& xml,
                const std::string& contentType, ConsoleLogger* logger) {
  const auto sendXml = [&] {
    return HttpSendBody(client, "200 OK", contentType, xml, request.keepAlive, true) == 0 && request.keepAlive;
  };
  if (!zb::render::RequestAcceptsHtml(request.rawText)) return sendXml();

  zb::render::RenderResult result = Renderer().Render(std::string_view(xml));
  switch (result.outcome) {
    case zb::render::RenderResult::Outcome::kRendered:
      return SendHtml(client, "200 OK", result.Html(), request.keepAlive);
    case zb::render::RenderResult::Outcome::kNoStylesheet:
      return sendXml();
    case zb::render::RenderResult::Outcome::kFailed:
      break;
  }
  const std::string line = "Stylesheet " + (result.stylesheet.empty() ? std::string("(none)") : result.stylesheet) +
                           " failed for " + Printable(request.path) + ": " + result.reason;
  ConsoleLogger fallback;
  (logger != nullptr ? logger : &fallback)->Log(kLogError, line.c_str());
  // Passing false closes the connection after an error page, whatever the request asked for.
  return SendHtml(client, "500 Internal Server Error", zb::render::ErrorPageHtml(result.stylesheet), false);
}

}  // namespace zb
