// The nvlshell program against a scripted server on loopback: what it sends, what it prints, and
// how it ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/folders.h"
#include "shell/client/tests/shell_runner.h"
#include "shell/testing/scripted_server.h"
#include "tests/support/free_port.h"

namespace zb::shell {
namespace {

using test::RunShellProgram;
using zb::test::ScriptedServer;

// Builds the session block that closes a scripted page. With `in` true it reads login "yes" and
// `sid` becomes the id that later requests must carry as userid; the logged-out pages here pass
// "administrator" instead. `sid` goes in unescaped.
std::string Session(bool in, const std::string& sid) {
  return std::string("<session><login>") + (in ? "yes" : "no") + "</login><session_id>" + sid +
         "</session_id><server_version>2.14.0</server_version></session>";
}
// Wraps `content` and then the session block in the root element. Both are pasted in as raw XML,
// so a caller can also build a page that lacks what the client looks for, such as one without a
// command reply.
std::string Page(const std::string& content, const std::string& session) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n<nvl_keepwell_page>\r\n" + content +
         session + "</nvl_keepwell_page>\r\n";
}
// The second entry carries active="1", so a client that starts from this list has to address its
// command to /1/cli.cgi.
const std::string kTwoCards =
    "<Drivers><DriverName id2=\"0\" count=\"1\" name=\"nvliop\" id=\"1\" did=\"0\">Enclosure(1): ZB5805A</DriverName>"
    "<DriverName id2=\"1\" count=\"1\" name=\"zbsas\" id=\"2\" did=\"1\" active=\"1\">Enclosure(2): ZB5862T"
    "</DriverName></Drivers>";
const std::string kSecondActive =
    "<Drivers><DriverName id2=\"0\" count=\"1\" name=\"nvliop\" id=\"1\" did=\"0\">Enclosure(1): ZB5805A</DriverName>"
    "<DriverName id2=\"1\" count=\"1\" name=\"zbsas\" id=\"2\" did=\"1\" active=\"1\">Enclosure(2): ZB5862T"
    "</DriverName></Drivers>";
// Card 0 is the active one here, so commands go to /0/cli.cgi. Given as the answer to a switch to
// card 1, the same list means that the switch did not happen.
const std::string kFirstActive =
    "<Drivers><DriverName id2=\"0\" count=\"1\" name=\"nvliop\" id=\"1\" did=\"0\" active=\"1\">Enclosure(1): "
    "ZB5805A</DriverName><DriverName id2=\"1\" count=\"1\" name=\"zbsas\" id=\"2\" did=\"1\">Enclosure(2): ZB5862T"
    "</DriverName></Drivers>";
const std::string kLoginFailed =
    "<messages><message type=\"error\">Login failed. Make sure that CAPS Lock key is not accidently on.</message>"
    "</messages>";
// Serves as the card list for the start and for lscard, and also as the answer to a logout, since
// its session block says login "no".
const std::string kCardsPage = Page(kFirstActive, Session(false, "administrator"));
// Hands out the session id S1, which is why the command and logout bodies checked below begin with
// userid=S1.
const std::string kLoginOk = Page("<autoskip><name>login.cgi</name></autoskip>", Session(true, "S1"));
const std::string kLoginRefused = Page(kLoginFailed, Session(false, "administrator"));
// What a server without its driver answers to every page: its offline page.
std::string OfflinePage() {
  // The session block still says "yes" with S1, so this page tests a missing driver and not a lost
  // login; the client is expected to log out normally after it.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\r\n<nvl_keepwell_page title=\"offline\">"
         "<nvl_raid><Info>nvliop</Info></nvl_raid>" +
         Session(true, "S1") + "</nvl_keepwell_page>\r\n";
}
// Wraps a command's output as the server would. `res` is inserted as it stands, so markup
// characters and line ends must be written as XML references by the caller: "&#x0A;" for a line
// feed, "&lt;" for "<".
std::string CliReply(const std::string& res) {
  return Page("<nvl_cli><res>" + res + "</res></nvl_cli>", Session(true, "S1"));
}

// Returns what follows the blank line that ends the HTTP headers, or an empty string if there is
// no blank line. The 4 skips the two CR LF pairs themselves.
std::string Body(const std::string& request) {
  size_t at = request.find("\r\n\r\n");
  return at == std::string::npos ? "" : request.substr(at + 4);
}
// Cuts at the first CR LF. If there is none, find gives npos and substr returns the whole text.
std::string RequestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }
// Counts the places where `what` starts in `text`. The search resumes one character after each
// hit, so overlapping matches count separately: "aa" is found twice in "aaa".
int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// gtest builds a new fixture for each test, so every test starts with its own folder and an unused
// server. Tests that loop over cases and need scripted answers make a ScriptedServer per case
// instead, so that leftover replies and recorded requests do not pass from one case to the next.
class ShellProgramTest : public zb::test::TempFolderTest {
 protected:
  // Runs the program to its end against the fixture's server, with `input` piped to it. Called
  // this way, `output` holds standard output and standard error together; tests that need them
  // apart call RunShellProgram directly with its split argument set to true and read `errors`.
  test::RunResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    return RunShellProgram(args, test::ShellEnvironment(folder, server.Port()), input, folder);
  }
  ScriptedServer server;
};

TEST_F(ShellProgramTest, OneShotSendsEncodedFormsAndPrintsTheReplyAsWritten) {
  server.Then(ScriptedServer::Reply(Page(kTwoCards, Session(false, "administrator"))));
  server.Then(ScriptedServer::Reply(kLoginOk));
  // The line end is written as character references because an XML parser turns a literal CR LF
  // into a single LF, while references keep the CR. The reply thus checks that the client passes
  // both bytes on unchanged.
  server.Then(ScriptedServer::Reply(CliReply("a&#x09;b&apos;c&#x0D;&#x0A;line2 &lt;&amp;&gt;&quot;&#x0A;")));
  server.Then(ScriptedServer::Reply(kCardsPage));
  test::RunResult r = Run({"-u", "RA&ID", "-p", "p&w=d%+ x", "query", "devices"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // The reply already ends in a line feed and the client adds one of its own, hence the two at the
  // end. A reply without one, such as "listed" further down, comes out as "listed\n".
  EXPECT_EQ(r.output, "a\tb'c\r\nline2 <&>\"\n\n") << "piped output: no leading blank line";
  std::vector<std::string> req = server.Requests();
  // A fatal check, because the lines below index the vector; going on with fewer requests would
  // read past its end.
  ASSERT_EQ(req.size(), 4u);
  EXPECT_EQ(RequestLine(req[0]), "GET /global.cgi HTTP/1.1");
  EXPECT_EQ(RequestLine(req[1]), "POST /login.cgi HTTP/1.1");
  // Each character that has a meaning in a form body must be escaped: & becomes %26, = becomes
  // %3D, % becomes %25 and + becomes %2B. The space is sent as %20, not as +. An unescaped & in
  // the password would end the pwd field early.
  EXPECT_EQ(Body(req[1]), "func=Auth&user=RA%26ID&pwd=p%26w%3Dd%25%2B%20x&submit=Login");
  EXPECT_EQ(RequestLine(req[2]), "POST /1/cli.cgi HTTP/1.1");  // the active card's controller
  EXPECT_EQ(Body(req[2]), "userid=S1&func=Sendcmd&cmd=query%20devices");
  EXPECT_EQ(RequestLine(req[3]), "POST /login.cgi HTTP/1.1");
  EXPECT_EQ(Body(req[3]), "userid=S1&func=Logout");
  EXPECT_NE(req[1].find("Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"), std::string::npos);
}

// Each case replaces only the third answer, the one to the command, and leaves the card list,
// login and logout alone. The replies are consumed in order, so a client that sent the command
// again would use up the logout's answer and show up in the counts below.
TEST_F(ShellProgramTest, OneShotFailuresEndNonZeroAndTheCommandGoesOnce) {
  // The status tells the kinds apart: 1 the command failed, 2 the login is gone, 3 no server.
  struct Case {
    const char* name;
    ScriptedServer::Handler commandReply;
    // Only has to occur somewhere in the output, so a case may give just the start of a message,
    // as the XML and connection cases do.
    std::string printed;
    bool logout;  // a logout follows (the session was not ended by the server)
    int exitCode;
  } cases[] = {
      {"error output", ScriptedServer::Reply(CliReply("ERROR: Unknown command foo .&#x0A;")),
       "ERROR: Unknown command foo .\n", true, 1},
      {"session ended",
       ScriptedServer::Reply(Page("<messages><message type=\"error\">Time out. Please login again.</message>"
                                  "</messages>",
                                  Session(false, "administrator"))),
       "Time out. Please login again.", false, 2},
      {"no session block", ScriptedServer::Reply("<nvl_keepwell_page><nvl_cli><res>x</res></nvl_cli></nvl_keepwell_page>"),
       "Protocol error: the answer has no session block.", true, 1},
      {"no command reply", ScriptedServer::Reply(Page("<nvl_raid/>", Session(true, "S1"))),
       "Protocol error: the answer holds no command reply.", true, 1},
      {"driver gone", ScriptedServer::Reply(OfflinePage()),
       "The server has no driver: nothing can be done on the controller.\n", true, 1},
      {"not XML", ScriptedServer::Reply("<html>"), "Protocol error: the answer is not well-formed XML", true, 1},
      {"connection dropped", [](int, const std::string&) {}, "Received Error:", true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer s;
    s.Then(ScriptedServer::Reply(kCardsPage));
    s.Then(ScriptedServer::Reply(kLoginOk));
    s.Then(c.commandReply);
    // Meant for the logout. In the "session ended" case it stays unused, since the client must not
    // log out of a session the server has already closed.
    s.Then(ScriptedServer::Reply(kCardsPage));
    test::RunResult r =
        RunShellProgram({"-u", "RAID", "-p", "nvl", "query"}, test::ShellEnvironment(folder, s.Port()), "", folder);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_NE(r.output.find(c.printed), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Password:"), std::string::npos) << "no new login: " << r.output;
    std::vector<std::string> req = s.Requests();
    int commands = 0;
    // The comparison adds 1 or 0. The path starts with /0/ because the card list marks card 0 as
    // active.
    for (const std::string& q : req) commands += RequestLine(q) == "POST /0/cli.cgi HTTP/1.1";
    EXPECT_EQ(commands, 1);
    // Card list, login and command make three requests; the logout is the fourth where one is due.
    // The check must be fatal because req[3] is read next.
    ASSERT_EQ(req.size(), c.logout ? 4u : 3u);
    if (c.logout) {
      EXPECT_EQ(Body(req[3]), "userid=S1&func=Logout");
    }
  }
}

TEST_F(ShellProgramTest, PasswordIsNotInTheProcessList) {
  server.Then(ScriptedServer::Reply(kCardsPage));
  // Holds the login's answer back so that the program is still running, in the middle of its
  // login, while the test reads its command line.
  server.Then([this](int fd, const std::string&) {
    server.WaitStop(3000);
    ScriptedServer::SendAll(fd, ScriptedServer::Header(kLoginRefused.size()) + kLoginRefused);
  });
  // Started directly and not through RunShellProgram, because the test needs the process id while
  // the program is still alive.
  zb::test::Program shell;
  ASSERT_TRUE(shell.Start(zb::test::BinaryPath("nvlshell"), {"-u", "RAID", "-p", "Very$ecret1", "query"},
                          test::ShellEnvironment(folder, server.Port()), folder.Sub("p.out")));
  // The second request is the login. Once it has arrived the program has taken the password from
  // its arguments, so a look at the command line from here on shows what remains there during the
  // run.
  ASSERT_TRUE(server.WaitRequests(2));
  std::string cmdline;
  // The kernel separates the arguments in this file with NUL bytes. The searches below work across
  // them because they run on a std::string, not on a C string.
  ASSERT_TRUE(zb::test::ReadWholeFileText("/proc/" + std::to_string(shell.Pid()) + "/cmdline", &cmdline));
  // Shows that the command line was really read; without this, an empty text would also pass the
  // check that the password is absent.
  EXPECT_NE(cmdline.find("RAID"), std::string::npos);
  // Looks for a part of the password only, so a program that blanked just its first characters
  // would still fail.
  EXPECT_EQ(cmdline.find("ecret"), std::string::npos) << cmdline;
  shell.Kill();
}

// Only four of the piped lines reach the server: lscard, switch 1, query and the logout that exit
// brings. The empty line, help and the refused switch lines are handled in the client, so together
// with the start and the login there are six requests.
TEST_F(ShellProgramTest, PipedSessionWithCardsAndSwitching) {
  server.Then(ScriptedServer::Reply(kCardsPage));                        // start: card list
  server.Then(ScriptedServer::Reply(kLoginOk));                          // login
  server.Then(ScriptedServer::Reply(kCardsPage));                        // lscard
  // The answer to a switch lists the cards again. Card 1 is marked active in it, and that is how
  // the client can tell that the switch took effect.
  server.Then(ScriptedServer::Reply(Page(kSecondActive, Session(true, "S1"))));  // switch 1
  server.Then(ScriptedServer::Reply(CliReply("ok")));                    // query
  server.Then(ScriptedServer::Reply(kCardsPage));                        // logout
  test::RunResult r = Run({"-u", "RAID", "-p", "nvl"},
                          "lscard\n\nhelp lscard\nswitch\nswitch 1 2\nswitch x\nswitch 7\nswitch 1\nquery\nexit\n");
  EXPECT_EQ(r.exitCode, 1) << "the refused switch lines count as failures\n" << r.output;
  // Piped output holds the answers only: no prompts, no line ends for the lines read.
  std::string want =
      "CARD_ID   \tNAME                               \tACTIVED   \n" + std::string(65, '-') +
      "\n0         \tEnclosure(1): ZB5805A              \tActive    \n"
      "1         \tEnclosure(2): ZB5862T              \tInactive  \n"
      "Lscard Command\n\tThis command show your card(s).\nSyntax:\n\tlscard\n"
      "Swicth Command\n\tThis command allows you switch card.\nSyntax:\n\tswitch {card_id}\n"
      "Param too many!\n"
      "CardId Invaild!\n"
      "Invaild Card Id!\n"
      "\n"
      "ok\n";
  EXPECT_EQ(r.output, want);
  std::vector<std::string> req = server.Requests();
  ASSERT_EQ(req.size(), 6u);
  EXPECT_EQ(RequestLine(req[3]), "POST /1/Switch.cgi HTTP/1.1");
  // The name comes from the name attribute of the chosen card in the list, here zbsas for card 1.
  EXPECT_EQ(Body(req[3]), "switchname=zbsas&switchid=1&userid=S1");
  // The query after the switch goes to card 1, although the list fetched at the start and by
  // lscard had card 0 as active.
  EXPECT_EQ(RequestLine(req[4]), "POST /1/cli.cgi HTTP/1.1");
  EXPECT_EQ(Body(req[4]), "userid=S1&func=Sendcmd&cmd=query");
  EXPECT_EQ(Body(req[5]), "userid=S1&func=Logout");
}

TEST_F(ShellProgramTest, ASwitchTheServerDidNotMakeIsReported) {
  server.Then(ScriptedServer::Reply(kCardsPage));
  server.Then(ScriptedServer::Reply(kLoginOk));
  server.Then(ScriptedServer::Reply(Page(kFirstActive, Session(true, "S1"))));  // still the first card
  server.Then(ScriptedServer::Reply(CliReply("ok")));
  server.Then(ScriptedServer::Reply(kCardsPage));
  // The input stops without an exit line. The end of the input ends the run as well, and a fifth
  // request still follows the query.
  test::RunResult r = Run({"-u", "RAID", "-p", "nvl"}, "switch 1\nquery\n");
  // The query after it succeeds, but the failed switch still decides the exit status.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("The server did not switch to card 1."), std::string::npos) << r.output;
  std::vector<std::string> req = server.Requests();
  ASSERT_EQ(req.size(), 5u);
  // The client stays with the card the server reports as active, not the one it asked for;
  // otherwise the query would go to /1/ and to the wrong controller.
  EXPECT_EQ(RequestLine(req[3]), "POST /0/cli.cgi HTTP/1.1");
}

// Puts the default account file in place with the given permissions, or makes sure there is none
// when `text` is null. The fatal assertions need a function that returns void, and they leave only
// this function: the calling test runs on after a failure here.
void WriteAccount(const zb::test::TempFolder& folder, const char* text, unsigned mode) {
  std::string dir = folder.Sub("home/config/nvlshell");
  ASSERT_TRUE(zb::platform::MakeDirs(dir, 0700));
  // Clears what an earlier case in a loop left behind. The result is ignored because the file may
  // well not exist yet.
  unlink((dir + "/account").c_str());
  if (!text) return;
  ASSERT_TRUE(folder.WriteFile(dir + "/account", text));
  // chmod sets exactly this mode, whatever the umask of the test run is. The mode matters: the
  // client uses the file at 0600 and turns it down at 0644.
  ASSERT_EQ(chmod((dir + "/account").c_str(), mode), 0);
}

// The piped input starts with "nvl", a line that could pass for a password, and the server would
// accept a second login. If the client took the line as a password after a refusal, a third
// request would appear and the count of two would fail.
TEST_F(ShellProgramTest, PipedLinesAreNeverReadAsPasswords) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* account;  // file text, or nullptr
    unsigned mode;
    int exitCode;
    std::string printed;
    std::string loginBody;  // "" when nothing may be sent
  } cases[] = {
      {"wrong -p, commands piped", {"-u", "RAID", "-p", "WRONG"}, nullptr, 0, 2,
       "Login failed. Make sure that CAPS Lock key is not accidently on.\nLogin failed, exit.\n",
       "func=Auth&user=RAID&pwd=WRONG&submit=Login"},
      {"wrong -p, one-shot", {"-u", "RAID", "-p", "WRONG", "delete", "1"}, nullptr, 0, 2,
       "Login failed. Make sure that CAPS Lock key is not accidently on.\nLogin failed, exit.\n",
       "func=Auth&user=RAID&pwd=WRONG&submit=Login"},
      {"-p alone logs in as RAID", {"-p", "WRONG"}, nullptr, 0, 2,
       "Login failed. Make sure that CAPS Lock key is not accidently on.\nLogin failed, exit.\n",
       "func=Auth&user=RAID&pwd=WRONG&submit=Login"},
      {"refused default account", {}, "user=admin\npassword=x&y\n", 0600, 2,
       "Login failed. Make sure that CAPS Lock key is not accidently on.\nLogin failed, exit.\n",
       "func=Auth&user=admin&pwd=x%26y&submit=Login"},
      {"no credentials", {}, nullptr, 0, 255, "No username or password!\n", ""},
      {"-u without -p", {"-u", "admin"}, nullptr, 0, 255, "No username or password!\n", ""},
      {"readable default account", {}, "user=admin\npassword=xy\n", 0644, 255,
       "No username or password!\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAccount(folder, c.account, c.mode);
    ScriptedServer s;
    s.Then(ScriptedServer::Reply(kCardsPage));
    s.Then(ScriptedServer::Reply(kLoginRefused));
    // Not to be reached: it makes a second login attempt succeed, so that one would lead on to
    // running the piped commands instead of failing quietly.
    s.Then(ScriptedServer::Reply(kLoginOk));
    test::RunResult r =
        RunShellProgram(c.args, test::ShellEnvironment(folder, s.Port()), "nvl\nquery arrays\nlscard\n", folder);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_NE(r.output.find(c.printed), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Password:"), std::string::npos) << r.output;
    // The notice must appear for the account file that others can read, and in no other case; the
    // comparison checks both directions at once.
    EXPECT_EQ(r.output.find("default account is not used") != std::string::npos, c.mode == 0644) << r.output;
    std::vector<std::string> req = s.Requests();
    // Without usable credentials the client stops before it connects, so even the card list is not
    // requested.
    if (c.loginBody.empty()) {
      EXPECT_TRUE(req.empty()) << req.size();
      continue;
    }
    ASSERT_EQ(req.size(), 2u) << "one login, nothing else";
    EXPECT_EQ(Body(req[1]), c.loginBody);
  }
}

// The connection drops on "second". The client tries one login with the credentials it already
// has, and when that fails too it stops. The lines "nvl" and "delete 1" must be neither used as a
// password nor sent as commands.
TEST_F(ShellProgramTest, AServerGoneMidPipeEndsTheRunWithoutAskingForAPassword) {
  server.Then(ScriptedServer::Reply(kCardsPage));
  server.Then(ScriptedServer::Reply(kLoginOk));
  server.Then(ScriptedServer::Reply(CliReply("first done")));
  server.Then([](int, const std::string&) {});  // gone: the connection closes without an answer
  server.Then([](int, const std::string&) {});  // and the login again fails the same way
  // A further login would succeed here. The count of five requests shows that none was made.
  server.Then(ScriptedServer::Reply(kLoginOk));
  test::RunResult r = Run({"-u", "RAID", "-p", "nvl"}, "first\nsecond\nnvl\ndelete 1\n");
  EXPECT_EQ(r.exitCode, 3) << "the server cannot be reached\n" << r.output;
  EXPECT_NE(r.output.find("first done\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("Password:"), std::string::npos) << r.output;
  std::vector<std::string> req = server.Requests();
  ASSERT_EQ(req.size(), 5u);
  EXPECT_EQ(Body(req[3]), "userid=S1&func=Sendcmd&cmd=second");
  EXPECT_EQ(Body(req[4]), "func=Auth&user=RAID&pwd=nvl&submit=Login");
}

TEST_F(ShellProgramTest, OneShotUsesTheDefaultAccount) {
  WriteAccount(folder, "user=admin\npassword=pw\n", 0600);
  server.Then(ScriptedServer::Reply(kCardsPage));
  server.Then(ScriptedServer::Reply(kLoginOk));
  server.Then(ScriptedServer::Reply(CliReply("listed")));
  server.Then(ScriptedServer::Reply(kCardsPage));
  test::RunResult r = Run({"query", "devices"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output, "listed\n");
  std::vector<std::string> req = server.Requests();
  ASSERT_EQ(req.size(), 4u);
  EXPECT_EQ(Body(req[1]), "func=Auth&user=admin&pwd=pw&submit=Login");
  EXPECT_EQ(Body(req[2]), "userid=S1&func=Sendcmd&cmd=query%20devices");
}

// The session ends on "first". The client logs in again by itself and goes on with the next line;
// "first" is not repeated, since the client cannot know whether the command had an effect. The
// requests are card list, login, first, login, second and logout.
TEST_F(ShellProgramTest, ALostSessionLogsInAgainWithoutResending) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int prompts;
  } cases[] = {
      {{"-u", "RAID", "-p", "nvl"}, "first\nsecond\nexit\n", 0},
      {{}, "first\nsecond\nexit\n", 0},  // the default account, again without asking
  };
  // Holds the same credentials as the options in the first case, so both cases must send the same
  // requests.
  WriteAccount(folder, "user=RAID\npassword=nvl\n", 0600);
  for (const Case& c : cases) {
    ScriptedServer s;
    s.Then(ScriptedServer::Reply(kCardsPage));
    s.Then(ScriptedServer::Reply(kLoginOk));
    s.Then(ScriptedServer::Reply(
        Page("<messages><message type=\"error\">Time out. Please login again.</message></messages>",
             Session(false, "administrator"))));
    s.Then(ScriptedServer::Reply(kLoginOk));
    s.Then(ScriptedServer::Reply(CliReply("second done")));
    s.Then(ScriptedServer::Reply(kCardsPage));
    test::RunResult r = RunShellProgram(c.args, test::ShellEnvironment(folder, s.Port()), c.input, folder);
    // The lost command counts as a failure even though the new login and "second" both succeed.
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("Time out. Please login again.\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("second done\n"), std::string::npos) << r.output;
    EXPECT_EQ(Count(r.output, "\tPassword:"), c.prompts);
    std::vector<std::string> req = s.Requests();
    ASSERT_EQ(req.size(), 6u);
    // The new login comes straight after the lost command, without another fetch of the card list.
    EXPECT_EQ(RequestLine(req[3]), "POST /login.cgi HTTP/1.1");
    EXPECT_EQ(Body(req[4]), "userid=S1&func=Sendcmd&cmd=second");
    EXPECT_EQ(Body(req[5]), "userid=S1&func=Logout");
  }
}

// The shell's own commands also work as command words on the command line. Even those that need
// nothing from the server, such as help and exit, go through login and logout.
TEST_F(ShellProgramTest, OneShotShellCommands) {
  struct Case {
    std::vector<std::string> words;
    int exitCode;
    std::string output;
  } cases[] = {
      {{"lscard"}, 0,
       "CARD_ID   \tNAME                               \tACTIVED   \n" + std::string(65, '-') +
           "\n0         \tEnclosure(1): ZB5805A              \tActive    \n"
           "1         \tEnclosure(2): ZB5862T              \tInactive  \n"},
      {{"switch", "9"}, 1, "Invaild Card Id!\n"},
      {{"help", "switch"}, 0, "Swicth Command\n\tThis command allows you switch card.\nSyntax:\n\tswitch {card_id}\n"},
      {{"exit"}, 0, ""},
  };
  for (const Case& c : cases) {
    ScriptedServer s;
    s.Then(ScriptedServer::Reply(kCardsPage));
    s.Then(ScriptedServer::Reply(kLoginOk));
    s.Then(ScriptedServer::Reply(kCardsPage));
    std::vector<std::string> args = {"-u", "RAID", "-p", "nvl"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    test::RunResult r = RunShellProgram(args, test::ShellEnvironment(folder, s.Port()), "", folder);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_EQ(r.output, c.output);
    std::vector<std::string> req = s.Requests();
    ASSERT_FALSE(req.empty());
    // Looks at the last request only, because the number of requests before it is not what this
    // test fixes.
    EXPECT_EQ(Body(req.back()), "userid=S1&func=Logout") << "every one-shot run logs out";
  }
}

// These runs must end with status 255 before any connection is made. The server has no replies
// scripted, and one check after the loop covers all the cases. No account file is written, so the
// lines without a password have nothing to fall back on.
TEST_F(ShellProgramTest, BadCommandLinesSendNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string printed;
  } cases[] = {
      {{"-x"}, "option error!\n"},
      {{"-u"}, "option error!\n"},
      {{"query", "devices"}, "No username or password!\n"},
      {{"-u", "RAID", "query"}, "No username or password!\n"},
      {{"-u", "RAID", "-p", "nvl", std::string(400, 'q')}, "Command too long!\n"},
  };
  for (const Case& c : cases) {
    test::RunResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 255) << r.output;
    EXPECT_EQ(r.output, c.printed);
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ShellProgramTest, HelpPrintsTheUsage) {
  for (const char* option : {"-h", "--help"}) {
    test::RunResult r = Run({option});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // rfind with position 0 can match only at the very start, so this tests that the output begins
    // with the usage line, whatever follows it.
    EXPECT_EQ(r.output.rfind("Usage: nvlshell [-u user] [-p password] [-t seconds] [command words...]\n", 0), 0u) << r.output;
  }
  EXPECT_TRUE(server.Requests().empty());
}

// Uses a free port on which nothing listens, so each connection is refused at once. The three
// cases cover one-shot, piped and default-account runs, which must all end with status 3.
TEST_F(ShellProgramTest, NoServer) {
  int port = zb::test::FindFreePort();
  // Zero means that no free port was found, and the test cannot go on without one.
  ASSERT_NE(port, 0);
  WriteAccount(folder, "user=RAID\npassword=nvl\n", 0600);
  struct Case {
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {{"-u", "RAID", "-p", "nvl", "query"}, ""},
      {{"-u", "RAID", "-p", "nvl"}, "query\nexit\n"},
      {{}, "query\n"},  // the default account
  };
  for (const Case& c : cases) {
    test::RunResult r = RunShellProgram(c.args, test::ShellEnvironment(folder, port), c.input, folder);
    EXPECT_EQ(r.exitCode, 3);
    std::string refused = "Can not connect to server 127.0.0.1:" + std::to_string(port) +
                          " (Connection refused), please check nvlsvc !\n";
    EXPECT_EQ(Count(r.output, refused), 1) << "said once, by the login\n" << r.output;
  }
}

// Redirected output keeps the answers only: errors, refusals and the lines the client will not send
// go to standard error. A NUL byte anywhere in a line refuses the line (the server would cut it
// there and run another command); lscard says when the server lists no driver at all.
TEST_F(ShellProgramTest, AnswersOnStandardOutputEverythingElseOnStandardError) {
  server.Then(ScriptedServer::Reply(kCardsPage));
  server.Then(ScriptedServer::Reply(kLoginOk));
  server.Then(ScriptedServer::Reply(CliReply("listed")));
  server.Then(ScriptedServer::Reply(Page("", Session(false, "administrator"))));  // lscard: no driver listed
  server.Then(ScriptedServer::Reply(kCardsPage));                                  // logout
  // The lengths are needed because a std::string built from a plain literal would stop at the
  // first NUL. They count the NUL and the line feed: 1+5+1 = 7, then 6+1+6+1 = 14, then 5+1+1 = 7.
  // The NUL thus stands at the start, in the middle and at the end of a line.
  const std::string input = std::string("query\nswitch x\n") + std::string("\0query\n", 7) +
                            std::string("query \0arrays\n", 14) + std::string("query\0\n", 7) + "lscard\nexit\n";
  test::RunResult r = RunShellProgram({"-u", "RAID", "-p", "nvl"}, test::ShellEnvironment(folder, server.Port()), input,
                                      folder, 20000, true);
  EXPECT_EQ(r.exitCode, 1) << r.output << r.errors;
  EXPECT_EQ(r.output, "listed\n");
  EXPECT_NE(r.errors.find("CardId Invaild!"), std::string::npos) << r.errors;
  EXPECT_EQ(Count(r.errors, "Command refused: the line holds a NUL byte.\n"), 3) << r.errors;
  EXPECT_NE(r.errors.find("The server has no driver: nothing can be done on the controller.\n"), std::string::npos)
      << r.errors;
  std::vector<std::string> req = server.Requests();
  // Card list, login, query, lscard and logout. The bad switch and the three lines with a NUL add
  // no request.
  ASSERT_EQ(req.size(), 5u);
  EXPECT_EQ(Body(req[2]), "userid=S1&func=Sendcmd&cmd=query");
  EXPECT_EQ(RequestLine(req[3]), "GET /global.cgi HTTP/1.1");
  EXPECT_EQ(Body(req[4]), "userid=S1&func=Logout");

  // A refused login: its message on standard error, nothing on standard output, status 2.
  ScriptedServer refusing;
  refusing.Then(ScriptedServer::Reply(kCardsPage));
  refusing.Then(ScriptedServer::Reply(kLoginRefused));
  r = RunShellProgram({"-u", "RAID", "-p", "WRONG", "query"}, test::ShellEnvironment(folder, refusing.Port()), "",
                      folder, 20000, true);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errors, "Login failed. Make sure that CAPS Lock key is not accidently on.\nLogin failed, exit.\n");
}

// A one-shot run ends within its bound (-t) whatever step the server stalls at, with status 3 and a
// message on standard error; the command is never sent again and nothing waits for a logout.
TEST_F(ShellProgramTest, OneShotEndsWithinItsBoundOnAStalledServer) {
  struct Case {
    const char* name;
    size_t answered;  // requests answered before the server stalls
    int commands;     // command requests the server sees
  } cases[] = {{"card list", 0, 0}, {"login", 1, 0}, {"command", 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer s;
    const std::vector<ScriptedServer::Handler> replies = {ScriptedServer::Reply(kCardsPage),
                                                          ScriptedServer::Reply(kLoginOk)};
    for (size_t i = 0; i < c.answered; ++i) s.Then(replies[i]);
    // The handler refers to `s` itself so that it can wait on the server's stop. `s` is declared
    // in the loop body, so each case has a server of its own to stall.
    s.Then([&s](int, const std::string&) { s.WaitStop(600000); });
    const auto start = std::chrono::steady_clock::now();
    test::RunResult r = RunShellProgram({"-t", "2", "-u", "RAID", "-p", "nvl", "query"},
                                        test::ShellEnvironment(folder, s.Port()), "", folder, 120000, true);
    EXPECT_EQ(r.exitCode, 3) << r.output << r.errors;
    // Far above the 2 s asked for, which leaves room for a slow machine but still catches a client
    // that waits without a limit. The steady clock is not disturbed if the system time is changed
    // during the run.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_NE(r.errors.find("nvlshell: no whole answer from the server within 2 s"), std::string::npos) << r.errors;
    EXPECT_EQ(r.output, "");
    int commands = 0;
    // Zero is expected when the stall comes before the command, and exactly one when the command
    // itself stalls, since it may already have run on the server.
    for (const std::string& q : s.Requests()) commands += RequestLine(q) == "POST /0/cli.cgi HTTP/1.1";
    EXPECT_EQ(commands, c.commands);
  }
  // The command ran and its answer was printed; only the logout stalls: the command's status stands.
  {
    ScriptedServer s;
    s.Then(ScriptedServer::Reply(kCardsPage));
    s.Then(ScriptedServer::Reply(kLoginOk));
    s.Then(ScriptedServer::Reply(CliReply("the answer")));
    s.Then([&s](int, const std::string&) { s.WaitStop(600000); });
    test::RunResult r = RunShellProgram({"-t", "2", "-u", "RAID", "-p", "nvl", "query"},
                                        test::ShellEnvironment(folder, s.Port()), "", folder, 120000, true);
    EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
    EXPECT_NE(r.output.find("the answer"), std::string::npos) << r.output;
    EXPECT_NE(r.errors.find("nvlshell: the logout did not finish within 2 s"), std::string::npos) << r.errors;
  }
  // -t takes a whole number of seconds from 1 to one day.
  for (const char* bad : {"0", "-1", "x", "1.5", "86401", ""}) {
    test::RunResult r = Run({"-t", bad, "query"});
    EXPECT_EQ(r.exitCode, 255) << bad << r.output;
    EXPECT_EQ(r.output, "option error!\n") << bad;
  }
  EXPECT_TRUE(server.Requests().empty());
}

// An answer that cannot be written (a full disk) ends the run with status 1 and "write error" on
// standard error, after the logout, as the standard tools do.
TEST_F(ShellProgramTest, AnAnswerThatCannotBeWrittenEndsNonZero) {
  // On Linux, writes to this device fail with "No space left on device", which gives the effect of
  // a full disk without filling one. Systems without it skip the test.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  server.Then(ScriptedServer::Reply(kCardsPage));
  server.Then(ScriptedServer::Reply(kLoginOk));
  server.Then(ScriptedServer::Reply(CliReply("the answer")));
  server.Then(ScriptedServer::Reply(kCardsPage));
  // The last argument sends the program's standard output to the full device; standard error is
  // still captured, so the message can be checked.
  test::RunResult r = RunShellProgram({"-u", "RAID", "-p", "nvl", "query", "devices"},
                                      test::ShellEnvironment(folder, server.Port()), "", folder, 20000, true,
                                      "/dev/full");
  EXPECT_EQ(r.exitCode, 1) << r.errors;
  EXPECT_NE(r.errors.find("nvlshell: write error: No space left on device\n"), std::string::npos) << r.errors;
  std::vector<std::string> req = server.Requests();
  ASSERT_EQ(req.size(), 4u);
  EXPECT_EQ(Body(req[3]), "userid=S1&func=Logout");
}

// A DrvSvr.ini that exists but cannot be read is said, with the port taken instead, before the
// client goes on.
TEST_F(ShellProgramTest, AnUnreadableSettingsFileIsSaid) {
  // Must come before the unlink below, which requires that the settings file is already there.
  std::vector<std::string> env = test::ShellEnvironment(folder, server.Port());
  const std::string ini = folder.ProgramDir() + "/DrvSvr.ini";
  ASSERT_EQ(unlink(ini.c_str()), 0);
  // The relative target is looked up in the link's own directory, so the link points to itself and
  // opening it fails with ELOOP. Taking away read permission would not do, because root can read
  // such a file anyway.
  ASSERT_EQ(symlink("DrvSvr.ini", ini.c_str()), 0);  // a loop: unreadable, also for root
  test::RunResult r = RunShellProgram({"-t", "5", "-u", "RAID", "-p", "nvl", "query"}, env, "", folder, 60000, true);
  // The client falls back to port 7402, not the scripted server's port. Whatever may listen there
  // is outside the test's control, so neither the exit status nor standard output is checked.
  EXPECT_NE(r.errors.find("Warning: " + ini + " cannot be read (Too many levels of symbolic links): the server is "
                          "looked for on port 7402.\n"),
            std::string::npos)
      << r.errors;
  // A missing file is no warning.
  ASSERT_EQ(unlink(ini.c_str()), 0);
  r = RunShellProgram({"-t", "5", "-u", "RAID", "-p", "nvl", "query"}, env, "", folder, 60000, true);
  EXPECT_EQ(r.errors.find("Warning:"), std::string::npos) << r.errors;
}

}  // namespace
}  // namespace zb::shell
