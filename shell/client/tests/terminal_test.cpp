// nvlshell on a pseudo-terminal: password without echo, the line editor, the history file, and the
// terminal's modes after exit, Ctrl-Z and signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "shell/client/tests/shell_runner.h"
#include "shell/testing/pty_child.h"
#include "shell/testing/scripted_server.h"

namespace zb::shell {
namespace {

using zb::test::PtyChild;
using zb::test::ScriptedServer;

// Each scripted server here opens with this page. It answers the card list, and because it says
// login no, it also counts as a refusal when it answers a login.
const std::string kPage = "<nvl_keepwell_page><session><login>no</login></session></nvl_keepwell_page>";
// The S1 handed out here must come back as userid=S1 in the commands and the logout that follow.
const std::string kLoginOk =
    "<nvl_keepwell_page><session><login>yes</login><session_id>S1</session_id></session></nvl_keepwell_page>";
// &#x0A; is an XML line feed. The tests look for "done" to know that a command's answer has been
// printed.
const std::string kReply =
    "<nvl_keepwell_page><nvl_cli><res>done&#x0A;</res></nvl_cli><session><login>yes</login>"
    "<session_id>S1</session_id></session></nvl_keepwell_page>";

// Returns what follows the first blank line of the HTTP request. Without a blank line the result
// is empty, so a comparison with an expected body fails.
std::string Body(const std::string& request) {
  size_t at = request.find("\r\n\r\n");
  return at == std::string::npos ? "" : request.substr(at + 4);
}

// Both flags are required: reading keys raw clears ICANON and ECHO, so a terminal with only one of
// them back does not count as restored.
bool Cooked(const termios& t) { return (t.c_lflag & ICANON) && (t.c_lflag & ECHO); }

class TerminalTest : public zb::test::TempFolderTest {
 protected:
  // Replies are used in request order and the last one repeats, so these three entries also serve
  // the six requests of the first test.
  void SetUp() override {
    TempFolderTest::SetUp();
    server.Then(ScriptedServer::Reply(kPage));     // card list
    server.Then(ScriptedServer::Reply(kLoginOk));  // login
    server.Then(ScriptedServer::Reply(kReply));    // every command, and the logout
  }
  bool Start(bool jobControl = false) {
    // With 80 columns the short lines typed here stay on one row, so no wrap sequence splits the
    // texts searched for.
    return pty.Start(zb::test::BinaryPath("nvlshell"), {}, test::ShellEnvironment(folder, server.Port()), 80,
                     jobControl);
  }
  // Logs in through the password prompt.
  void LogIn() {
    ASSERT_TRUE(pty.WaitFor("\tPassword:")) << pty.Output();
    // A visible prompt does not prove that raw mode is on: ReadCommandLine, for one, writes its
    // prompt first. Keys typed too early would be echoed by the terminal itself, password
    // included.
    ASSERT_TRUE(WaitRaw());
    ASSERT_TRUE(pty.Type("nvl\r"));
    ASSERT_TRUE(pty.WaitFor("NVL CLI > ")) << pty.Output();
  }
  // Waits until the shell reads keys in raw mode.
  bool WaitRaw() {
    // 250 polls 20 ms apart give the shell about 5 seconds.
    for (int i = 0; i < 250; ++i) {
      termios t{};
      if (pty.Modes(&t) && !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO)) return true;
      usleep(20000);
    }
    return false;
  }
  // Must agree with HistoryFilePath: ShellEnvironment sets XDG_STATE_HOME to home/state, and the
  // shell adds nvlshell/nvlcli_history.
  std::string HistoryFile() const { return folder.Sub("home/state/nvlshell/nvlcli_history"); }

  ScriptedServer server;
  PtyChild pty;
};

TEST_F(TerminalTest, EditingHistoryAndExit) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(pty.WaitFor("\tPassword:")) << pty.Output();
  ASSERT_TRUE(WaitRaw());
  // The DEL byte removes the x, so the password sent is "nvl". On the screen that is three stars,
  // one star rubbed out by "\b \b", then a fourth star.
  ASSERT_TRUE(pty.Type("nvx\x7fl\r"));
  ASSERT_TRUE(pty.WaitFor("NVL CLI > ")) << pty.Output();
  EXPECT_NE(pty.Output().find("\tPassword:***\b \b*\r\n"), std::string::npos) << pty.Output();
  // The search is case-sensitive, so the "NVL CLI > " prompt does not match.
  EXPECT_EQ(pty.Output().find("nvl"), std::string::npos) << "the password is never shown";
  ASSERT_TRUE(WaitRaw());

  // Searches start at this mark, so that earlier output cannot satisfy them.
  size_t mark = pty.Output().size();
  // Tab turns "qu" into "query", the only command word beginning that way, and the rest is typed
  // behind it.
  ASSERT_TRUE(pty.Type("qu\t devices\r"));
  ASSERT_TRUE(pty.WaitFor("done", 5000, mark)) << pty.Output();
  EXPECT_NE(pty.Output().find("query devices", mark), std::string::npos);
  // Waiting for the prompt that follows the answer makes sure the next keys go to a new line.
  ASSERT_TRUE(pty.WaitFor("NVL CLI > ", 5000, pty.Output().find("done", mark)));
  ASSERT_TRUE(WaitRaw());
  // This line is sent like any other command, as request 4 after the card list, the login and the
  // query, but LineCarriesPassword keeps it out of the history.
  ASSERT_TRUE(pty.Type("mail server set h 25 0 e a@b u secret\r"));
  ASSERT_TRUE(server.WaitRequests(4));
  ASSERT_TRUE(pty.WaitFor("NVL CLI > ", 5000, pty.Output().rfind("done")));
  ASSERT_TRUE(WaitRaw());
  ASSERT_TRUE(pty.Type("\x1b[A\r"));  // the newest line kept: the password line never is
  ASSERT_TRUE(server.WaitRequests(5));
  ASSERT_TRUE(WaitRaw());
  ASSERT_TRUE(pty.Type("exit\r"));
  ASSERT_TRUE(pty.Wait(10000)) << pty.Output();
  EXPECT_EQ(pty.ExitCode(), 0) << pty.Output();

  std::vector<std::string> req = server.Requests();
  // Card list, login, query, mail, recalled query and logout. "exit" itself is not sent as a
  // command.
  ASSERT_EQ(req.size(), 6u);
  // Without -u the login goes out as user RAID.
  EXPECT_EQ(Body(req[1]), "func=Auth&user=RAID&pwd=nvl&submit=Login");
  EXPECT_EQ(Body(req[2]), "userid=S1&func=Sendcmd&cmd=query%20devices");
  EXPECT_EQ(Body(req[4]), "userid=S1&func=Sendcmd&cmd=query%20devices");
  EXPECT_EQ(Body(req[5]), "userid=S1&func=Logout");
  // The pseudo-terminal outlives the shell, so its modes can still be read after the exit.
  termios t{};
  ASSERT_TRUE(pty.Modes(&t));
  EXPECT_TRUE(Cooked(t)) << "modes restored after exit";
  std::string history;
  ASSERT_TRUE(zb::test::ReadWholeFileText(HistoryFile(), &history));
  // Repeated lines are kept twice, and the mail line is missing.
  EXPECT_EQ(history, "query devices\nquery devices\nexit\n");
  struct stat st {};
  ASSERT_EQ(stat(HistoryFile().c_str(), &st), 0);
  // The mask leaves only the permission bits, without the file type. The file must be readable by
  // its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The next run starts with that history: Up shows the newest line.
  PtyChild again;
  ScriptedServer s2;
  s2.Then(ScriptedServer::Reply(kPage));
  s2.Then(ScriptedServer::Reply(kLoginOk));
  s2.Then(ScriptedServer::Reply(kReply));
  ASSERT_TRUE(again.Start(zb::test::BinaryPath("nvlshell"), {}, test::ShellEnvironment(folder, s2.Port())));
  ASSERT_TRUE(again.WaitFor("\tPassword:"));
  ASSERT_TRUE(again.Type("nvl\r"));
  ASSERT_TRUE(again.WaitFor("NVL CLI > "));
  size_t at = again.Output().size();
  // The first Up shows "exit", the second "query devices", which Enter then sends as request 3.
  ASSERT_TRUE(again.Type("\x1b[A\x1b[A\r"));
  ASSERT_TRUE(s2.WaitRequests(3));
  EXPECT_TRUE(again.WaitFor("query devices", 5000, at)) << again.Output();
  EXPECT_EQ(Body(s2.Requests()[2]), "userid=S1&func=Sendcmd&cmd=query%20devices");
}

TEST_F(TerminalTest, PromptsLogInAsTheUserGivenAndEndAfterThreeFailures) {
  ScriptedServer refusing;
  refusing.Then(ScriptedServer::Reply(kPage));  // the card list, and every login refused
  ASSERT_TRUE(pty.Start(zb::test::BinaryPath("nvlshell"), {"-u", "admin"},
                        test::ShellEnvironment(folder, refusing.Port()), 80, false));
  // Before attempt i the server has seen i requests: the card list and i - 1 refused logins.
  // Waiting for that count keeps a password from being typed into the previous prompt.
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(refusing.WaitRequests(static_cast<size_t>(i)));
    ASSERT_TRUE(WaitRaw()) << pty.Output();
    ASSERT_TRUE(pty.Type("p" + std::to_string(i) + "\r"));
  }
  ASSERT_TRUE(pty.Wait(10000)) << pty.Output();
  EXPECT_EQ(pty.ExitCode(), 2) << "a refused login\n" << pty.Output();
  EXPECT_NE(pty.Output().find("Login failed for 3 times, exit."), std::string::npos) << pty.Output();
  std::vector<std::string> req = refusing.Requests();
  // The card list and three logins; no logout follows, since no session was opened.
  ASSERT_EQ(req.size(), 4u);
  EXPECT_EQ(Body(req[1]), "func=Auth&user=admin&pwd=p1&submit=Login");
  EXPECT_EQ(Body(req[3]), "func=Auth&user=admin&pwd=p3&submit=Login");

  // With -p a refused login ends the run, also on a terminal: nothing is asked.
  PtyChild given;
  ScriptedServer s2;
  s2.Then(ScriptedServer::Reply(kPage));
  ASSERT_TRUE(given.Start(zb::test::BinaryPath("nvlshell"), {"-u", "admin", "-p", "bad"},
                          test::ShellEnvironment(folder, s2.Port())));
  ASSERT_TRUE(given.Wait(10000)) << given.Output();
  EXPECT_EQ(given.ExitCode(), 2) << given.Output();
  EXPECT_EQ(given.Output().find("Password:"), std::string::npos) << given.Output();
  EXPECT_NE(given.Output().find("Login failed, exit."), std::string::npos) << given.Output();
  // The card list and the single login with the given password.
  EXPECT_EQ(s2.Requests().size(), 2u);
}

// Ctrl-D ends the input as at a shell's prompt: on an empty line the client ends (0) after saving
// the history and logging out; inside a line it deletes the character under the cursor; at the
// password prompt it ends the client without a login (1).
TEST_F(TerminalTest, CtrlDEndsTheClient) {
  ASSERT_TRUE(Start());
  LogIn();
  ASSERT_TRUE(WaitRaw());
  size_t mark = pty.Output().size();
  // After Left the cursor is at position 5 of "queryx". The line is not empty, so Ctrl-D acts as
  // Delete and leaves "query".
  ASSERT_TRUE(pty.Type("queryx\x1b[D\x04\r"));  // Left onto the x, Ctrl-D deletes it
  ASSERT_TRUE(pty.WaitFor("done", 5000, mark)) << pty.Output();
  ASSERT_TRUE(pty.WaitFor("NVL CLI > ", 5000, pty.Output().find("done", mark)));
  ASSERT_TRUE(WaitRaw());
  // Now the line is empty, so the same key ends the input.
  ASSERT_TRUE(pty.Type("\x04"));
  ASSERT_TRUE(pty.Wait(10000)) << pty.Output();
  EXPECT_EQ(pty.ExitCode(), 0) << pty.Output();
  std::vector<std::string> req = server.Requests();
  ASSERT_EQ(req.size(), 4u);
  EXPECT_EQ(Body(req[2]), "userid=S1&func=Sendcmd&cmd=query");
  EXPECT_EQ(Body(req[3]), "userid=S1&func=Logout");
  std::string history;
  ASSERT_TRUE(zb::test::ReadWholeFileText(HistoryFile(), &history));
  // Ending with Ctrl-D adds no "exit" entry, unlike typing the command.
  EXPECT_EQ(history, "query\n");
  termios t{};
  ASSERT_TRUE(pty.Modes(&t));
  EXPECT_TRUE(Cooked(t));

  // Unlike on a command line, text already typed does not turn Ctrl-D into a delete here: both
  // cases must end the client.
  for (const char* typed : {"\x04", "se\x04"}) {  // at the password prompt, typed or not
    SCOPED_TRACE(typed);
    PtyChild at;
    ScriptedServer s;
    s.Then(ScriptedServer::Reply(kPage));
    ASSERT_TRUE(at.Start(zb::test::BinaryPath("nvlshell"), {}, test::ShellEnvironment(folder, s.Port())));
    ASSERT_TRUE(at.WaitFor("\tPassword:")) << at.Output();
    // WaitRaw watches the fixture's pty, so this second terminal needs its own loop. In canonical
    // mode the terminal driver would handle Ctrl-D itself instead of passing the byte on.
    for (int i = 0; i < 250; ++i) {
      termios m{};
      if (at.Modes(&m) && !(m.c_lflag & ICANON)) break;
      usleep(20000);
    }
    ASSERT_TRUE(at.Type(typed));
    ASSERT_TRUE(at.Wait(10000)) << at.Output();
    EXPECT_EQ(at.ExitCode(), 1) << at.Output();
    EXPECT_NE(at.Output().find("No password given, exit."), std::string::npos) << at.Output();
    EXPECT_EQ(s.Requests().size(), 1u) << "no login sent";
  }
}

TEST_F(TerminalTest, CtrlZRestoresTheTerminalAndComesBackRaw) {
  // Started with job control, so that the shell can be stopped and continued like a job.
  ASSERT_TRUE(Start(true));
  LogIn();
  ASSERT_TRUE(WaitRaw());
  ASSERT_TRUE(pty.Type("ab"));
  ASSERT_TRUE(pty.WaitFor("NVL CLI > ab"));
  ASSERT_TRUE(pty.Type("\x1a"));  // Ctrl-Z
  ASSERT_TRUE(pty.WaitFor("[job stopped]")) << pty.Output();
  termios t{};
  ASSERT_TRUE(pty.Modes(&t));
  EXPECT_TRUE(Cooked(t)) << "the stopped shell left the terminal as it found it";
  // "NVL CLI > ab" is already in the output from before the stop; only a match after this point
  // shows that Redraw wrote it again.
  size_t at = pty.Output().size();
  pty.ContinueJob();
  ASSERT_TRUE(pty.WaitFor("NVL CLI > ab", 5000, at)) << "the line is shown again: " << pty.Output();
  ASSERT_TRUE(WaitRaw());
  // Getting "abc" at the server shows that the text and the cursor position survived the stop.
  ASSERT_TRUE(pty.Type("c\r"));
  ASSERT_TRUE(server.WaitRequests(3));
  EXPECT_EQ(Body(server.Requests()[2]), "userid=S1&func=Sendcmd&cmd=abc");
  ASSERT_TRUE(pty.WaitFor("done", 5000, at));
  ASSERT_TRUE(WaitRaw());
  ASSERT_TRUE(pty.Type("exit\r"));
  ASSERT_TRUE(pty.Wait(10000));
  EXPECT_EQ(pty.ExitCode(), 0);
}

TEST_F(TerminalTest, SignalsRestoreTheTerminalAndKeepTheHistory) {
  struct Case {
    const char* name;
    bool typed;  // Ctrl-C typed, else SIGTERM sent
  } cases[] = {{"Ctrl-C", true}, {"SIGTERM", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each run loads the history and saves it again. With the file of the first case left in
    // place, the second would end with "rescan" twice.
    unlink(HistoryFile().c_str());
    ScriptedServer s;
    s.Then(ScriptedServer::Reply(kPage));
    s.Then(ScriptedServer::Reply(kLoginOk));
    s.Then(ScriptedServer::Reply(kReply));
    PtyChild p;
    ASSERT_TRUE(p.Start(zb::test::BinaryPath("nvlshell"), {}, test::ShellEnvironment(folder, s.Port())));
    ASSERT_TRUE(p.WaitFor("\tPassword:"));
    ASSERT_TRUE(p.Type("nvl\r"));
    ASSERT_TRUE(p.WaitFor("NVL CLI > "));
    ASSERT_TRUE(p.Type("rescan\r"));
    ASSERT_TRUE(p.WaitFor("done"));
    // The prompt after the answer must be there first, so that "half" becomes an unfinished line
    // of its own.
    ASSERT_TRUE(p.WaitFor("NVL CLI > ", 5000, p.Output().find("done")));
    ASSERT_TRUE(p.Type("half"));
    ASSERT_TRUE(p.WaitFor("half"));
    if (c.typed) {
      ASSERT_TRUE(p.Type("\x03"));
    } else {
      ASSERT_EQ(kill(p.Pid(), SIGTERM), 0);
    }
    ASSERT_TRUE(p.Wait(10000)) << p.Output();
    // Both ways of ending give 130, the usual shell code for Ctrl-C (128 + 2), also for SIGTERM.
    EXPECT_EQ(p.ExitCode(), 130);
    termios t{};
    ASSERT_TRUE(p.Modes(&t));
    EXPECT_TRUE(Cooked(t));
    std::string history;
    ASSERT_TRUE(zb::test::ReadWholeFileText(HistoryFile(), &history));
    // The unfinished "half" is not saved; only lines that were entered are.
    EXPECT_EQ(history, "rescan\n");
  }
}

TEST_F(TerminalTest, PasswordIsHiddenWhenOnlyTheInputIsATerminal) {
  std::string out = folder.Sub("stdout.txt");
  // Standard output goes to a file here, while input stays on the terminal.
  ASSERT_TRUE(pty.Start(zb::test::BinaryPath("nvlshell"), {}, test::ShellEnvironment(folder, server.Port()), 80, false,
                        out));
  ASSERT_TRUE(WaitRaw());
  // The literal is split because a hex escape takes every hex digit that follows: "\x7fec" would
  // be read as one escape. The keys give "secret" after the x is removed.
  ASSERT_TRUE(pty.Type("sx\x7f" "ecret\r"));
  ASSERT_TRUE(server.WaitRequests(2));
  ASSERT_TRUE(pty.Type("exit\n"));
  ASSERT_TRUE(pty.Wait(10000));
  EXPECT_EQ(pty.ExitCode(), 0);
  EXPECT_EQ(pty.Output().find("ecret"), std::string::npos) << pty.Output();
  // Two stars for "sx", one rubbed out, then five for "ecret".
  EXPECT_NE(pty.Output().find("**\b \b*****"), std::string::npos) << pty.Output();
  EXPECT_EQ(Body(server.Requests()[1]), "func=Auth&user=RAID&pwd=secret&submit=Login");
  std::string printed;
  ASSERT_TRUE(zb::test::ReadWholeFileText(out, &printed));
  EXPECT_EQ(printed.find("Password:"), std::string::npos) << "the output keeps only answers: " << printed;
  EXPECT_EQ(printed.find("Norvale Windows CLI"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("NVL CLI > "), std::string::npos) << "the output keeps only answers: " << printed;
  EXPECT_NE(pty.Output().find("Norvale Windows CLI, Please Input\r\n\tPassword:"), std::string::npos)
      << "the banner and the prompt show on the terminal: " << pty.Output();
  EXPECT_NE(pty.Output().find("NVL CLI > "), std::string::npos) << "the prompt shows on the terminal";
  termios t{};
  ASSERT_TRUE(pty.Modes(&t));
  EXPECT_TRUE(Cooked(t));
}

TEST_F(TerminalTest, BackspaceAcrossAWrappedRowOnARealTerminal) {
  // The prompt takes 10 columns, so in a 20-column terminal the tenth typed character fills the
  // row.
  ASSERT_TRUE(pty.Start(zb::test::BinaryPath("nvlshell"), {}, test::ShellEnvironment(folder, server.Port()), 20));
  LogIn();
  ASSERT_TRUE(WaitRaw());
  size_t at = pty.Output().size();
  ASSERT_TRUE(pty.Type("0123456789"));  // the prompt and ten characters fill the 20-column row
  ASSERT_TRUE(pty.WaitFor("0123456789\r\r\n", 5000, at)) << pty.Output();  // CR, then LF as CR LF
  ASSERT_TRUE(pty.Type("\x7f"));
  // From the start of the second row the editor goes up one row and to column 20, writes a blank
  // over the 9, and returns to column 20.
  ASSERT_TRUE(pty.WaitFor("\x1b[A\x1b[20G \x1b[20G", 5000, at)) << pty.Output();
  ASSERT_TRUE(pty.Type("x\r"));
  ASSERT_TRUE(server.WaitRequests(3));
  // The x takes the place of the erased 9, so screen and line agree again after the wrap.
  EXPECT_EQ(Body(server.Requests()[2]), "userid=S1&func=Sendcmd&cmd=012345678x");
}

TEST_F(TerminalTest, CtrlCWhileWaitingForTheServer) {
  ScriptedServer s;
  s.Then(ScriptedServer::Reply(kPage));
  s.Then(ScriptedServer::Reply(kLoginOk));
  // Holds the request for up to 20 seconds without a reply, well beyond the 5 seconds allowed for
  // the exit below, so the exit cannot come from an answer.
  s.Then([&s](int, const std::string&) { s.WaitStop(20000); });  // never answers
  PtyChild p;
  ASSERT_TRUE(p.Start(zb::test::BinaryPath("nvlshell"), {}, test::ShellEnvironment(folder, s.Port())));
  ASSERT_TRUE(p.WaitFor("\tPassword:"));
  ASSERT_TRUE(p.Type("nvl\r"));
  ASSERT_TRUE(p.WaitFor("NVL CLI > "));
  ASSERT_TRUE(p.Type("query devices\r"));
  // Ctrl-C may only be typed once the command has reached the server; earlier it would test the
  // prompt instead of the wait.
  ASSERT_TRUE(s.WaitRequests(3));
  ASSERT_TRUE(p.Type("\x03"));
  ASSERT_TRUE(p.Wait(5000)) << "Ctrl-C ends the wait for the answer";
  EXPECT_EQ(p.ExitCode(), 130) << p.Output();
  termios t{};
  ASSERT_TRUE(p.Modes(&t));
  EXPECT_TRUE(Cooked(t));
  std::string history;
  ASSERT_TRUE(zb::test::ReadWholeFileText(HistoryFile(), &history));
  // The command is in the saved history although it was never answered.
  EXPECT_EQ(history, "query devices\n");
}

}  // namespace
}  // namespace zb::shell
