// The simulated machine with a running zbnode, for end-to-end tests.
//
// ZbnodeMachineTest is a GoogleTest fixture built on TempFolderTest. Each test gets:
//   - env_: the environment handed to zbnode and nvlsim; SetUp fills it with the temporary
//     folder's overrides, the test adds its own entries (UseScenario, AddEnvironment, or env_
//     directly) before it resets the simulator or starts the server; UseEnclosureScript puts the
//     shipped enclosure script in the program folder;
//   - Sim / Show: nvlsim run with env_ (no shell), its output in the test's folder;
//   - StartServer: zbnode started as "0 new PORT EVENTPORT <remoteAccess_> nvliop" on two free loopback ports,
//     waited for until it accepts connections; LogIn: the session of the built-in administrator;
//     StartMachine: "nvlsim reset", then both;
//   - Post / Get / Upload: one request each on a new loopback connection ("Connection: close"),
//     the whole answer returned (ok false, status 0 when no complete answer came in time);
//   - WaitForSlowCall: waits until the simulator inside the server says it holds a device call;
//   - TearDown: SIGTERM to a server still running, and a wait for its end.
// The fixture owns the server process (killed and reaped when the fixture is destroyed while it
// still runs) and the temporary folder (removed after the test). The helpers that start things
// report a failure through ADD_FAILURE with what the server printed and return false, so a test
// writes ASSERT_TRUE(StartMachine()). Only the test's own thread may call these.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/page_text.h"
#include "tests/support/program_launcher.h"
#include "tests/support/temp_folder.h"

namespace zb::test {

class ZbnodeMachineTest : public TempFolderTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Adds "NVLIO_SCENARIO=<path>" (an absolute path; see RepoPath for the shipped scenarios).
  void UseScenario(const std::string& path);
  // Adds one "NAME=value" entry.
  void AddEnvironment(const std::string& entry);
  // Writes the shipped enclosure script (bayctl/samples/bayctl.conf) as "bayctl.conf" in the
  // program folder, where zbnode loads it at its start. False (and a test failure) when it cannot.
  bool UseEnclosureScript();

  // Runs nvlsim with args and env_, waiting up to 20 s; its exit code, or -1 when it could not be
  // started or did not end. Its standard output goes to *output when given.
  int Sim(const std::vector<std::string>& args, std::string* output = nullptr);
  // "nvlsim show"'s output; a non-zero exit is a test failure.
  std::string Show();

  // "nvlsim reset"; false (and a test failure) when it does not exit 0.
  bool ResetSimulator();
  // Starts zbnode on free ports and waits up to 15 s for its web port. False on failure.
  bool StartServer();
  // Logs in as the administrator; sid_ holds the session id. False when the answer has none.
  bool LogIn();
  // ResetSimulator, StartServer and LogIn.
  bool StartMachine();
  // StartServer, LogIn (a session id of 32 characters) and the session's first page, global.cgi,
  // on which the server opens the driver again. False (and a test failure) when a step fails.
  bool OpenSession();
  // SIGTERM and up to 20 s for the end; true when no server runs afterwards.
  bool StopServer();
  // Waits up to 60 s until the server's output (standard or error) holds the simulator's line
  // "nvlsim: <call> waits", said when it begins to hold a call that NVLIO_SLOW_CALLS names. False
  // when it does not come.
  bool WaitForSlowCall(const std::string& call = "nvl_i2c_transaction");

  // The console's answer (the page's <res>) to `line`, posted to cli.cgi in the session sid_.
  std::string Command(const std::string& line);
  // "nvlsim show" without its clock line (the clock runs in real time).
  std::string Machine();
  // The id ("0x...") of the array named `name` as "nvlsim show" lists it; empty when there is none.
  std::string ArrayId(const std::string& name);

  // A form post (application/x-www-form-urlencoded); extraHeaders are whole "Name: value\r\n" lines.
  HttpResponse Post(const std::string& target, const std::string& body, const std::string& extraHeaders = "",
                    int timeoutMs = 20000);
  HttpResponse Get(const std::string& target, int timeoutMs = 20000);
  // A file posted as a form's file field posts it (multipart/form-data, one part).
  HttpResponse Upload(const std::string& target, const std::string& field, const std::string& fileName,
                      const std::string& content, int timeoutMs = 30000);

  Program server_;
  std::vector<std::string> env_;
  int port_ = 0;
  int eventPort_ = 0;
  std::string remoteAccess_ = "0";  // StartServer's remote-access argument: "1" listens on every interface
  std::string sid_;
};

}  // namespace zb::test
