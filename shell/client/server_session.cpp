#include "shell/client/server_session.h"

#include "shell/http/form_encoding.h"
#include "shell/http/request_text.h"
#include "shell/http/server_port.h"

namespace zb::shell {

using zb::client::FormBody;
using zb::client::Method;
using zb::client::PageReply;

namespace {

Reply Make(Outcome outcome, const std::string& text) {
  Reply r;
  r.outcome = outcome;
  r.text = text;
  return r;
}

// Only the start of a line counts, after blanks, tabs and carriage returns: "done\n  ERROR: x" is
// a failure, "no ERROR: here" is not.
bool ReportsError(const std::string& output) {
  size_t at = 0;
  while (at < output.size()) {
    size_t b = output.find_first_not_of(" \t\r", at);
    if (b != std::string::npos && output.compare(b, 6, "ERROR:") == 0) return true;
    size_t eol = output.find('\n', at);
    if (eol == std::string::npos) break;
    at = eol + 1;
  }
  return false;
}

}  // namespace

// Messages with empty text are skipped, so a page holding nothing else also yields the fallback.
// The fallback is returned as given and must bring its own newline.
std::string MessagesText(const PageReply& page, const std::string& fallback) {
  std::string text;
  for (const zb::client::ServerMessage& m : page.Messages()) {
    if (!m.text.empty()) text += m.text + "\n";
  }
  return text.empty() ? fallback : text;
}

Reply ServerSession::Exchange(Method method, const std::string& path, const std::string& body, PageReply* page) {
  std::string request = zb::client::BuildFormRequest(method, path, zb::client::HostText(port_), body);
  zb::client::ExchangeResult r = zb::client::Exchange("127.0.0.1", port_, request, options_);
  if (r.error == zb::client::ExchangeError::kDeadline) {
    // Nothing in this class resets the flag, so one missed deadline marks the whole session
    // object.
    deadlinePassed_ = true;
    return Make(Outcome::kTransport, "");
  }
  if (!r.Ok()) return Make(Outcome::kTransport, r.Describe(options_));
  std::string error;
  if (!page->Parse(r.body, &error)) return Make(Outcome::kProtocol, "Protocol error: " + error + ".\n");
  return Make(Outcome::kOk, "");
}

Reply ServerSession::Login(const std::string& user, const std::string& password) {
  // Forgetting the old id first means that a failed login leaves LoggedIn() false, even if an
  // earlier session existed.
  sessionId_.clear();
  PageReply page;
  Reply r = Exchange(Method::kPost, "/login.cgi",
                     FormBody({{"func", "Auth"}, {"user", user}, {"pwd", password}, {"submit", "Login"}}), &page);
  if (r.outcome != Outcome::kOk) return r;
  // Tested before LoggedIn(), so a page without the block is a protocol error and not a refused
  // login.
  if (!page.HasSession()) return Make(Outcome::kProtocol, "Protocol error: the login answer has no session block.\n");
  if (!page.LoggedIn()) return Make(Outcome::kNotLoggedIn, MessagesText(page, "Login failed.\n"));
  sessionId_ = page.SessionId();
  return r;
}

Reply ServerSession::Logout() {
  if (sessionId_.empty()) return Make(Outcome::kOk, "");
  // The body must be built before the id is cleared, or the logout would name no session.
  std::string body = FormBody({{"userid", sessionId_}, {"func", "Logout"}});
  sessionId_.clear();
  PageReply page;
  return Exchange(Method::kPost, "/login.cgi", body, &page);
}

Reply ServerSession::RefreshCards() {
  PageReply page;
  Reply r = Exchange(Method::kGet, "/global.cgi", "", &page);
  if (r.outcome != Outcome::kOk) return r;
  // Reached only after kOk, so a failed read keeps the old list together with its matching path.
  cards_ = ParseCardList(page);
  commandPath_ = CommandPath(cards_);
  return r;
}

Reply ServerSession::SwitchCard(size_t position) {
  // This returns kOk without commandFailed, so a caller must compare the position with
  // Cards().size() itself, as Shell::Switch does.
  if (position >= cards_.size()) return Make(Outcome::kOk, "Invaild Card Id!");
  // A copy, because cards_ may be replaced below while the old entry is still needed for the
  // comparison.
  const CardEntry card = cards_[position];
  // The path counts from 0 and the ids from 1: id 2 posts to "/1/Switch.cgi". The did travels
  // separately, as switchid.
  std::string path = "/" + std::to_string(card.id - 1) + "/Switch.cgi";
  std::string body =
      FormBody({{"switchname", card.name}, {"switchid", std::to_string(card.did)}, {"userid", sessionId_}});
  PageReply page;
  Reply r = Exchange(Method::kPost, path, body, &page);
  if (r.outcome != Outcome::kOk) return r;
  if (!page.HasSession()) return Make(Outcome::kProtocol, "Protocol error: the answer has no session block.\n");
  if (!page.LoggedIn()) {
    sessionId_.clear();
    return Make(Outcome::kNotLoggedIn, MessagesText(page, "The server ended the session.\n"));
  }
  bool listed = false;
  std::vector<CardEntry> now = ParseCardList(page, &listed);
  if (listed && !now.empty()) {
    // The server's own list after the switch tells whether it serves the card now.
    cards_ = now;
    commandPath_ = CommandPath(cards_);
    for (const CardEntry& c : cards_) {
      // Matched by name and did, not by position, since the new list need not keep the old order.
      if (c.active && c.name == card.name && c.did == card.did) return r;
    }
    // The exchange itself worked, so the outcome stays kOk. The list and path already follow the
    // server's answer, not the card asked for.
    r.commandFailed = true;
    r.text = "The server did not switch to card " + std::to_string(position) + ".";
    return r;
  }
  // Without a usable list in the answer, the old one is kept and marked by hand, leaving exactly
  // one card active.
  for (CardEntry& c : cards_) c.active = false;
  cards_[position].active = true;
  commandPath_ = "/" + std::to_string(card.id - 1) + "/cli.cgi";
  return r;
}

Reply ServerSession::Command(const std::string& line) {
  PageReply page;
  Reply r = Exchange(Method::kPost, commandPath_, FormBody({{"userid", sessionId_}, {"func", "Sendcmd"}, {"cmd", line}}),
                     &page);
  if (r.outcome != Outcome::kOk) return r;
  if (!page.HasSession()) return Make(Outcome::kProtocol, "Protocol error: the answer has no session block.\n");
  if (!page.LoggedIn()) {
    // With the id gone, a later Logout sends nothing for a session that the server has already
    // ended.
    sessionId_.clear();
    return Make(Outcome::kNotLoggedIn, MessagesText(page, "The server ended the session.\n"));
  }
  const tinyxml2::XMLElement* cli = page.Root()->FirstChildElement("nvl_cli");
  const tinyxml2::XMLElement* res = cli ? cli->FirstChildElement("res") : nullptr;
  if (!res) {
    // Without its driver the server answers every page with its offline page.
    const char* title = page.Root() ? page.Root()->Attribute("title") : nullptr;
    if (title != nullptr && std::string(title) == "offline") return Make(Outcome::kNoDriver, kNoDriverText);
    return Make(Outcome::kProtocol, "Protocol error: the answer holds no command reply.\n");
  }
  r.text = zb::client::ElementText(res);
  // An error line leaves the outcome at kOk: outcome describes the exchange, commandFailed the
  // command.
  r.commandFailed = ReportsError(r.text);
  return r;
}

}  // namespace zb::shell
