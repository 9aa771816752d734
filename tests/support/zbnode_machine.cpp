/*
 * Drives a simulated machine from a test: it runs nvlsim as a short-lived program and zbnode as a
 * long-lived server, then talks to the server over loopback HTTP. Both programs get env_, so
 * entries must be added before the program that needs them starts. StartServer sets port_, which
 * the request helpers use, and LogIn sets sid_, which Command and OpenSession send as userid.
 * State is checked from the simulator's side by parsing the text of "nvlsim show".
 */
#include "tests/support/zbnode_machine.h"

#include <signal.h>

#include <cctype>
#include <chrono>

#include "tests/support/eventually.h"
#include "tests/support/free_port.h"
#include "tests/support/page_text.h"
#include "tests/support/stylesheet_forms.h"

namespace zb::test {

namespace {

constexpr int kProgramWaitMs = 20000;
constexpr int kPortWaitMs = 60000;

// A multipart boundary that does not occur in `content`.
std::string BoundaryFor(const std::string& content) {
  // Each pass adds one "x", so content holding "ZbTestBoundary7" but not "ZbTestBoundary7x" gets
  // the latter. The loop ends at the latest when the boundary is longer than the content.
  std::string boundary = "ZbTestBoundary7";
  while (content.find(boundary) != std::string::npos) boundary += "x";
  return boundary;
}

}  // namespace

void ZbnodeMachineTest::SetUp() {
  TempFolderTest::SetUp();
  // A copy taken once: later changes to the process environment do not reach the programs.
  env_ = folder.Environment();
}

// Runs before the fixture's members are destroyed, so the server gets its chance to end while its
// folders still exist.
void ZbnodeMachineTest::TearDown() { StopServer(); }

void ZbnodeMachineTest::UseScenario(const std::string& path) { env_.push_back("NVLIO_SCENARIO=" + path); }

void ZbnodeMachineTest::AddEnvironment(const std::string& entry) { env_.push_back(entry); }

bool ZbnodeMachineTest::UseEnclosureScript() {
  std::string script;
  if (!ReadWholeFileText(RepoPath("bayctl/samples/bayctl.conf"), &script)) {
    ADD_FAILURE() << "the shipped enclosure script cannot be read";
    return false;
  }
  if (!folder.WriteFile(folder.ProgramDir() + "/bayctl.conf", script)) {
    ADD_FAILURE() << "the enclosure script cannot be written to the program folder";
    return false;
  }
  return true;
}

int ZbnodeMachineTest::Sim(const std::vector<std::string>& args, std::string* output) {
  Program sim;
  if (!sim.Start(BinaryPath("nvlsim"), args, env_, folder.Sub("nvlsim.out"))) return -1;
  if (!sim.Wait(kProgramWaitMs)) return -1;
  if (output != nullptr) *output = sim.Output();
  return sim.ExitCode();
}

// EXPECT_EQ does not stop the test, so callers still receive the text, which is empty when nvlsim
// could not be run to its end.
std::string ZbnodeMachineTest::Show() {
  std::string out;
  EXPECT_EQ(Sim({"show"}, &out), 0);
  return out;
}

bool ZbnodeMachineTest::ResetSimulator() {
  std::string out;
  const int code = Sim({"reset"}, &out);
  if (code != 0) ADD_FAILURE() << "nvlsim reset exited with " << code << ": " << out;
  return code == 0;
}

bool ZbnodeMachineTest::StartServer() {
  if (!FindFreePorts(&port_, &eventPort_)) {
    ADD_FAILURE() << "no free loopback ports";
    return false;
  }
  if (!server_.Start(BinaryPath("zbnode"),
                     {"0", "new", std::to_string(port_), std::to_string(eventPort_), remoteAccess_, "nvliop"}, env_,
                     folder.Sub("zbnode.out"))) {
    ADD_FAILURE() << "zbnode could not be started";
    return false;
  }
  // A started process may not be listening yet. On a timeout the server is left as it is, and
  // TearDown stops it if it still runs.
  if (!WaitForPort(port_, kPortWaitMs)) {
    ADD_FAILURE() << "zbnode does not answer on port " << port_ << ": " << server_.Output() << server_.ErrorOutput();
    return false;
  }
  return true;
}

bool ZbnodeMachineTest::LogIn() {
  const HttpResponse login = Post("/login.cgi", "func=Auth&user=RAID&pwd=nvl");
  // Overwrites sid_ even on failure, so an old session id does not survive a failed login.
  sid_ = XmlElementText(login.body, "session_id");
  if (sid_.empty()) ADD_FAILURE() << "no session id in the login answer: " << login.head << login.body;
  return !sid_.empty();
}

// The order matters and && keeps it: the simulator is reset before the server starts, and a failed
// step skips the rest.
bool ZbnodeMachineTest::StartMachine() { return ResetSimulator() && StartServer() && LogIn(); }

// Unlike StartMachine this does not reset the simulator, so a test can start the server on the
// state it has already built up.
bool ZbnodeMachineTest::OpenSession() {
  if (!StartServer() || !LogIn()) return false;
  EXPECT_EQ(sid_.size(), 32u) << sid_;
  if (sid_.size() != 32) return false;
  // Posted for its effect on the server; the answer is not checked.
  Post("/0/global.cgi", "userid=" + sid_);
  return true;
}

bool ZbnodeMachineTest::StopServer() {
  if (!server_.Running()) return true;
  server_.Signal(SIGTERM);
  return server_.Wait(kProgramWaitMs);
}

std::string ZbnodeMachineTest::Command(const std::string& line) {
  // The line is encoded because a raw '&' or '=' in it would be read as form syntax.
  return XmlElementText(Post("/0/cli.cgi", "userid=" + sid_ + "&func=Sendcmd&cmd=" + UrlEncode(line)).body, "res");
}

std::string ZbnodeMachineTest::Machine() {
  const std::string show = Show();
  const size_t lineEnd = show.find('\n');
  // rfind with position 0 tests only the start of the text. "clock 5\nrest" gives "rest"; text
  // without a leading clock line is returned whole.
  return show.rfind("clock ", 0) == 0 && lineEnd != std::string::npos ? show.substr(lineEnd + 1) : show;
}

// In `array 0x1f "data"` the id starts at 6, the digit scan runs from 8 to 10, and ` "data"` must
// follow there, giving "0x1f". The quotes in the pattern keep "data" from matching "data2". Only
// lowercase hex digits are accepted, and an id without digits is skipped.
std::string ZbnodeMachineTest::ArrayId(const std::string& name) {
  const std::string show = Show();
  const std::string named = " \"" + name + "\"";
  for (size_t at = show.find("array 0x"); at != std::string::npos; at = show.find("array 0x", at + 1)) {
    const size_t id = at + 6;
    size_t end = id + 2;
    while (end < show.size() && std::isxdigit(static_cast<unsigned char>(show[end])) != 0 &&
           !std::isupper(static_cast<unsigned char>(show[end])))
      ++end;
    if (end == id + 2 || show.compare(end, named.size(), named) != 0) continue;
    return show.substr(id, end - id);
  }
  return "";
}

bool ZbnodeMachineTest::WaitForSlowCall(const std::string& call) {
  const std::string line = "nvlsim: " + call + " waits";
  const auto said = [&] {
    return server_.ErrorOutput().find(line) != std::string::npos || server_.Output().find(line) != std::string::npos;
  };
  return Eventually(said, std::chrono::seconds(60), std::chrono::milliseconds(20));
}

HttpResponse ZbnodeMachineTest::Post(const std::string& target, const std::string& body,
                                     const std::string& extraHeaders, int timeoutMs) {
  // extraHeaders is inserted as is, so each line in it must end with "\r\n" or it would run into
  // Content-Type.
  const std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders +
                              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return HttpExchange(port_, request, timeoutMs);
}

HttpResponse ZbnodeMachineTest::Get(const std::string& target, int timeoutMs) {
  return HttpExchange(port_, BuildGet(target, false, "Connection: close\r\n"), timeoutMs);
}

HttpResponse ZbnodeMachineTest::Upload(const std::string& target, const std::string& field,
                                       const std::string& fileName, const std::string& content, int timeoutMs) {
  const std::string boundary = BoundaryFor(content);
  // field and fileName go in unescaped, so neither may hold a quote or a line break.
  const std::string part = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field +
                           "\"; filename=\"" + fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                           content + "\r\n--" + boundary + "--\r\n";
  // Content-Length covers the whole part with its boundary lines, not just the file's content.
  const std::string request = "POST " + target +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=" +
                              boundary + "\r\nContent-Length: " + std::to_string(part.size()) +
                              "\r\nConnection: close\r\n\r\n" + part;
  return HttpExchange(port_, request, timeoutMs);
}

}  // namespace zb::test
