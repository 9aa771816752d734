#include "shell/client/shell_app.h"

#include <cstring>
#include <string>
#include <vector>

#include "shell/client/default_account.h"
#include "shell/client/options.h"
#include "shell/client/server_session.h"
#include "platform/program_info.h"
#include "platform/standard_output.h"
#include "shell/http/server_port.h"

namespace zb::shell {
namespace {

constexpr int kDefaultPort = 7402;
constexpr int kExitFailed = 1;         // a command failed, or its answer reports an error
constexpr int kExitLoginRefused = 2;   // the server refused the login (or ended the session)
constexpr int kExitUnreachable = 3;    // the server could not be reached
constexpr int kExitInterrupted = 130;
constexpr int kExitUsage = 255;
const char kPrompt[] = "NVL CLI > ";
// The user of a login without -u.
const char kDefaultUser[] = "RAID";

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while ((at = line.find_first_not_of(" \t", at)) != std::string::npos) {
    size_t end = line.find_first_of(" \t", at);
    words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  return words;
}

bool Contains(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

class Shell {
 public:
  Shell(Console& console, const ShellOptions& options, ServerSession& session)
      : console_(console), options_(options), session_(session) {}

  int Run();
  // True when the command's run was done and only the logout passed the deadline.
  bool LogoutStalled() const { return logoutStalled_; }

 private:
  enum class Action { kNext, kRelogin, kExit };

  // Decides how this run logs in: the -p password, else the default account (when neither -u
  // nor -p was given), and prompts only on a terminal without -p. False (*code set, message
  // printed) when there is nothing to log in with.
  bool ChooseCredentials(int* code);
  // Logs in: first without asking (the -p password or the default account), then, where a
  // prompt is allowed, with typed passwords. True once a login succeeds; false (*code set) when the
  // ways to log in or the input end.
  bool LoginLoop(int* code);
  // The interactive loop; returns kRelogin or kExit (*code set).
  Action Interactive(int* code);
  Action HandleLine(const std::string& raw, bool oneShot, int* code);
  Action Switch(const std::string& line, bool oneShot, int* code);
  void SaveHistory();
  void Logout();

  Console& console_;
  const ShellOptions& options_;
  ServerSession& session_;
  DefaultAccount account_;
  bool hasSilentLogin_ = false;  // the -p password or the default account
  bool silentTried_ = false;     // in the current login round
  bool canPrompt_ = false;
  bool oneShotPending_ = false;
  int failures_ = 0;             // failed prompted logins
  bool historyLoaded_ = false;
  bool anyFailed_ = false;
  bool logoutStalled_ = false;
  Outcome lostBy_ = Outcome::kOk;  // why the last login was lost
  std::string historyPath_;
};

void Shell::SaveHistory() {
  History* history = console_.LineHistory();
  if (!history || history->Size() == 0) return;
  if (!history->Save(historyPath_)) {
    console_.PrintError("The command history could not be saved" + (historyPath_.empty() ? "" : " to " + historyPath_) +
                   ".\n");
  }
}

void Shell::Logout() {
  const bool pastBefore = session_.DeadlinePassed();
  Reply r = session_.Logout();
  if (!pastBefore && session_.DeadlinePassed()) {
    logoutStalled_ = true;  // the command itself is done: RunShell keeps its status
    return;
  }
  if (r.outcome == Outcome::kTransport) console_.Print(r.text);
  if (r.outcome == Outcome::kProtocol) console_.PrintError(r.text);
}

bool Shell::ChooseCredentials(int* code) {
  canPrompt_ = console_.CanPrompt() && !options_.havePassword;
  hasSilentLogin_ = options_.havePassword;
  if (!options_.haveUser && !options_.havePassword) {
    std::string error;
    AccountStatus status = LoadDefaultAccount(DefaultAccountPath(), &account_, &error);
    hasSilentLogin_ = status == AccountStatus::kFound;
    if (status == AccountStatus::kRefused || status == AccountStatus::kInvalid) {
      console_.PrintError("The default account is not used: " + error + "\n");
    }
  }
  if (hasSilentLogin_ || canPrompt_) return true;
  // Lines read from a script are commands: none of them is ever taken for a password.
  console_.PrintError("No username or password!\n");
  *code = kExitUsage;
  return false;
}

bool Shell::LoginLoop(int* code) {
  for (;;) {
    Reply r;
    bool quiet = false;
    bool prompted = false;
    if (hasSilentLogin_ && !silentTried_) {
      silentTried_ = true;
      if (options_.havePassword) {
        r = session_.Login(options_.haveUser ? options_.user : kDefaultUser, options_.password);
      } else {
        quiet = canPrompt_;  // a refusal is told at the prompt that follows
        r = session_.Login(account_.user, account_.password);
      }
    } else if (canPrompt_) {
      prompted = true;
      console_.PrintError("Norvale Windows CLI, Please Input\n");
      console_.PrintError("\tPassword:");
      std::string password;
      LineStatus status = console_.ReadPassword(&password);
      if (status != LineStatus::kLine) {
        *code = status == LineStatus::kInterrupted ? kExitInterrupted : kExitFailed;
        console_.PrintError("\nNo password given, exit.\n");
        return false;
      }
      r = session_.Login(options_.haveUser ? options_.user : kDefaultUser, password);
    } else {
      *code = kExitLoginRefused;
      console_.PrintError("Login failed, exit.\n");
      return false;
    }
    if (r.outcome == Outcome::kOk) {
      silentTried_ = false;  // a later login round starts again without asking
      return true;
    }
    if (r.outcome == Outcome::kTransport) {
      // Asking for a password again cannot help: the server is not there.
      console_.Print(r.text);
      *code = console_.EndRequested() ? kExitInterrupted : kExitUnreachable;
      return false;
    }
    if (!quiet || r.outcome != Outcome::kNotLoggedIn) console_.PrintError(r.text);
    if (console_.EndRequested()) {
      *code = kExitInterrupted;
      return false;
    }
    if (prompted && ++failures_ >= 3) {
      console_.PrintError("\nLogin failed for 3 times, exit.\n");
      *code = kExitLoginRefused;
      return false;
    }
  }
}

Shell::Action Shell::Switch(const std::string& line, bool oneShot, int* code) {
  console_.EndTypedLine();
  std::vector<std::string> words = SplitWords(line);
  Action action = Action::kNext;
  std::string text;
  bool error = false;  // the text goes to standard error
  if (words.size() == 2) {
    const std::string& id = words[1];
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
      text = "CardId Invaild!";
      error = true;
    } else {
      size_t position = id.size() > 9 ? static_cast<size_t>(-1) : std::stoul(id);
      Reply r = session_.SwitchCard(position);
      text = r.text;
      // The exchange's own failure texts stay with the answers; every other failure is an error.
      error = r.outcome != Outcome::kTransport &&
              (r.outcome != Outcome::kOk || r.commandFailed || position >= session_.Cards().size());
      if (r.outcome != Outcome::kOk || r.commandFailed || position >= session_.Cards().size()) anyFailed_ = true;
      if (r.outcome == Outcome::kTransport || r.outcome == Outcome::kNotLoggedIn) {
        action = Action::kRelogin;
        lostBy_ = r.outcome;
      }
    }
  } else if (words.size() > 2) {
    text = "Param too many!";
    error = true;
  }
  if (error) {
    anyFailed_ = true;
    console_.PrintError(text + "\n");
  } else {
    console_.Print(text + "\n");
  }
  if (action == Action::kRelogin && oneShot) {
    *code = lostBy_ == Outcome::kTransport ? kExitUnreachable : kExitLoginRefused;
    return Action::kExit;
  }
  return action;
}

Shell::Action Shell::HandleLine(const std::string& raw, bool oneShot, int* code) {
  std::string line = TrimLineEnds(raw);
  History* history = console_.LineHistory();
  if (!oneShot && history) history->Add(line);
  if (line == "exit" || line == "quit") {
    console_.EndTypedLine();
    if (!oneShot) SaveHistory();
    *code = anyFailed_ ? kExitFailed : 0;
    return Action::kExit;
  }
  if (line == "cls" || line == "clr" || line == "clear") {
    console_.ClearScreen();
    if (oneShot) {
      *code = 0;
      return Action::kExit;
    }
    return Action::kNext;
  }
  if (line == "lscard") {
    console_.EndTypedLine();
    Reply r = session_.RefreshCards();
    if (r.outcome == Outcome::kTransport) {
      console_.Print(r.text);
      anyFailed_ = true;
    } else if (r.outcome != Outcome::kOk) {
      console_.PrintError(r.text);
      anyFailed_ = true;
    } else if (session_.Cards().empty()) {
      // The server lists the cards of its drivers: without one there is nothing to show.
      console_.PrintError(kNoDriverText);
      anyFailed_ = true;
    } else {
      console_.Print(FormatCardList(session_.Cards()));
    }
    return Action::kNext;
  }
  if (Contains(line, "help") && Contains(line, "lscard")) {
    console_.EndTypedLine();
    console_.Print("Lscard Command\n\tThis command show your card(s).\nSyntax:\n\tlscard\n");
    return Action::kNext;
  }
  if (line == "switch" || (Contains(line, "help") && Contains(line, "switch"))) {
    console_.EndTypedLine();
    console_.Print("Swicth Command\n\tThis command allows you switch card.\nSyntax:\n\tswitch {card_id}\n");
    return Action::kNext;
  }
  if (line.rfind("switch ", 0) == 0) return Switch(line, oneShot, code);

  console_.EndTypedLine();
  Reply r = session_.Command(line);
  switch (r.outcome) {
    case Outcome::kOk:
      console_.Print(r.text + "\n");
      if (r.commandFailed) anyFailed_ = true;
      break;
    case Outcome::kProtocol:
    case Outcome::kNoDriver:
      console_.PrintError(r.text);
      anyFailed_ = true;
      break;
    case Outcome::kTransport:
    case Outcome::kNotLoggedIn:
      if (r.outcome == Outcome::kTransport) {
        if (!r.text.empty()) console_.Print(r.text + "\n");
      } else {
        console_.PrintError(r.text);
        console_.PrintError("\n");
      }
      anyFailed_ = true;
      lostBy_ = r.outcome;
      if (oneShot) {
        // A command is sent at most once: it may have run although its answer was lost.
        *code = r.outcome == Outcome::kTransport ? kExitUnreachable : kExitLoginRefused;
        return Action::kExit;
      }
      return Action::kRelogin;
  }
  if (oneShot) {
    *code = anyFailed_ ? kExitFailed : 0;
    return Action::kExit;
  }
  return Action::kNext;
}

Shell::Action Shell::Interactive(int* code) {
  for (;;) {
    std::string line;
    LineStatus status = console_.ReadLine(kPrompt, &line);
    if (status == LineStatus::kInterrupted || console_.EndRequested()) {
      console_.EndTypedLine();
      SaveHistory();
      *code = kExitInterrupted;
      return Action::kExit;
    }
    if (status == LineStatus::kEof) {
      console_.EndTypedLine();
      SaveHistory();
      *code = anyFailed_ ? kExitFailed : 0;
      return Action::kExit;
    }
    if (line.size() > History::kMaxLine) {
      console_.EndTypedLine();
      console_.PrintError("Command too long!\n");
      anyFailed_ = true;
      continue;
    }
    if (line.find('\0') != std::string::npos) {
      // The server would take the line up to the NUL byte: another command than the one typed.
      console_.EndTypedLine();
      console_.PrintError("Command refused: the line holds a NUL byte.\n");
      anyFailed_ = true;
      continue;
    }
    if (TrimLineEnds(line).empty()) {
      console_.EndTypedLine();
      continue;
    }
    Action action = HandleLine(line, false, code);
    if (action != Action::kNext) return action;
  }
}

int Shell::Run() {
  oneShotPending_ = options_.hasOneShot;
  int start = 0;
  if (!ChooseCredentials(&start)) return start;
  historyPath_ = HistoryFilePath();
  Reply cards = session_.RefreshCards();
  // An unreachable server is told by the login that follows.
  if (cards.outcome != Outcome::kOk && cards.outcome != Outcome::kTransport) console_.PrintError(cards.text);
  for (;;) {
    int code = 0;
    if (!LoginLoop(&code)) return code;
    if (oneShotPending_) {
      if (HandleLine(options_.oneShot, true, &code) == Action::kNext) code = anyFailed_ ? kExitFailed : 0;
      // Past the deadline the logout would wait again; the server ends the session by itself.
      if (!session_.DeadlinePassed()) Logout();
      return code;
    }
    console_.ClearScreen();
    History* history = console_.LineHistory();
    if (history && !historyLoaded_) {
      history->Load(historyPath_);
      historyLoaded_ = true;
    }
    Action action = Interactive(&code);
    if (action == Action::kExit) {
      if (code != kExitInterrupted) Logout();
      return code;
    }
    if (console_.EndRequested()) {
      // A signal cut the exchange short: end now, keeping what was typed.
      SaveHistory();
      return kExitInterrupted;
    }
  }
}

}  // namespace

int RunShell(int argc, char** argv, Console& console) {
  ShellOptions options;
  switch (ParseShellOptions(argc, argv, &options)) {
    case OptionsResult::kOk:
      break;
    case OptionsResult::kOptionError:
      console.PrintError("option error!\n");
      return kExitUsage;
    case OptionsResult::kHelp:
      console.Print(ShellUsage());
      return zb::platform::FinishOutputWithError("nvlshell", 0, console.OutputError());
    case OptionsResult::kVersion:
      console.Print(zb::platform::VersionLine("nvlshell"));
      return zb::platform::FinishOutputWithError("nvlshell", 0, console.OutputError());
    case OptionsResult::kCommandTooLong:
      console.PrintError("Command too long!\n");
      return kExitUsage;
  }
  zb::client::ExchangeOptions exchange;
  exchange.connectTimeoutMs = 5000;
  exchange.maxBody = 8 * 1024 * 1024;
  if (options.hasOneShot) {
    // A one-shot run (a script, a cron job) ends within its bound, however the server stalls.
    const int seconds = options.timeoutSeconds != 0 ? options.timeoutSeconds : kDefaultOneShotSeconds;
    exchange.receiveTimeoutMs = seconds * 1000;
    exchange.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  } else {
    // A command may wait while a long page action holds the server.
    exchange.receiveTimeoutMs = (options.timeoutSeconds != 0 ? options.timeoutSeconds : kDefaultAnswerSeconds) * 1000;
  }
  Console* c = &console;
  exchange.cancelled = [c] { return c->EndRequested(); };
  std::string portWarning;
  const int port = zb::client::ReadServerPort(zb::client::DefaultSettingsFile(), kDefaultPort, &portWarning);
  if (!portWarning.empty()) console.PrintError(portWarning);
  ServerSession session(port, exchange);
  Shell shell(console, options, session);
  int code = shell.Run();
  if (shell.LogoutStalled()) {
    console.PrintError("nvlshell: the logout did not finish within " + std::to_string(exchange.receiveTimeoutMs / 1000) +
                       " s; the server ends the session by itself.\n");
  } else if (session.DeadlinePassed()) {
    console.PrintError("nvlshell: no whole answer from the server within " +
                       std::to_string(exchange.receiveTimeoutMs / 1000) + " s (-t sets the time); ended.\n");
    code = kExitUnreachable;
  }
  // As the standard tools do: lost output is a failure, whatever the server answered.
  if (console.OutputError() != 0 && code == 0) code = kExitFailed;
  return zb::platform::FinishOutputWithError("nvlshell", code, console.OutputError());
}

}  // namespace zb::shell
