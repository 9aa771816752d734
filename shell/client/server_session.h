// The console client's conversation with the management server: log in and out, read the card
// list, switch cards and run commands, each request on a connection of its own.
//
// Every answer is read as an XML page. Outcomes keep apart: a transport failure (nothing or no
// whole answer came), a protocol error (the answer is not a page, lacks its session block, or a
// command answer lacks its reply text), and a refused or lost login (the session block says so).
// What the user must see is returned as text; nothing is printed here. One thread; the object
// owns its session id and card list.
#pragma once

#include <string>
#include <vector>

#include "shell/client/card_list.h"
#include "shell/http/exchange.h"
#include "shell/http/request_text.h"

namespace zb::shell {

enum class Outcome {
  kOk,
  kTransport,   // the exchange failed
  kProtocol,    // the answer is not what this request must get
  kNotLoggedIn, // the server refused the login or ended the session
  kNoDriver,    // the server answered that it has no driver to run the request on
};

// What the client says when the server has no driver.
inline constexpr const char* kNoDriverText = "The server has no driver: nothing can be done on the controller.\n";

struct Reply {
  Outcome outcome = Outcome::kOk;
  std::string text;       // what to print: the command's output, or the reason of a failure
  bool commandFailed = false;  // kOk, but the output reports an error ("ERROR: ..." line)
};

class ServerSession {
 public:
  ServerSession(int port, zb::client::ExchangeOptions options) : port_(port), options_(std::move(options)) {}

  // func=Auth with user and pwd. kOk stores the new session id.
  Reply Login(const std::string& user, const std::string& password);
  // func=Logout for the current session (nothing when none); the id is forgotten either way.
  Reply Logout();
  // Reads the card list from "/global.cgi" (no session needed). On failure the old list stays.
  Reply RefreshCards();
  // Switches to the card at `position` of the list (POST "/<id - 1>/Switch.cgi").
  Reply SwitchCard(size_t position);
  // Sends one command line (POST to the command path, func=Sendcmd). kOk: text is the output.
  Reply Command(const std::string& line);

  bool LoggedIn() const { return !sessionId_.empty(); }
  // True once an exchange ended because the options' deadline passed (its reply's text is empty:
  // the caller says it once).
  bool DeadlinePassed() const { return deadlinePassed_; }
  const std::vector<CardEntry>& Cards() const { return cards_; }
  const std::string& CommandPathText() const { return commandPath_; }

 private:
  // One exchange and the parse of its page; on failure the reply says why.
  Reply Exchange(zb::client::Method method, const std::string& path, const std::string& body,
                 zb::client::PageReply* page);

  int port_;
  zb::client::ExchangeOptions options_;
  std::string sessionId_;
  std::vector<CardEntry> cards_;
  std::string commandPath_ = "/0/cli.cgi";
  bool deadlinePassed_ = false;
};

// The server's messages, one per line, or `fallback` when there is none.
std::string MessagesText(const zb::client::PageReply& page, const std::string& fallback);

}  // namespace zb::shell
