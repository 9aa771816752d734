// The commands on the server's own stores through cli.cgi of a real zbnode: a test mail that reaches
// a real SMTP server on loopback, the event log saved into the export folder, a scheduled task and
// the controller parameters, each posted as the console client posts it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/zbnode_machine.h"

namespace {

using zb::test::HttpResponse;
using zb::test::XmlElementText;

// The reply text with the escapes of the wire undone.
std::string ReplyText(const std::string& body) {
  std::string text = XmlElementText(body, "res");
  static const std::pair<const char*, char> kEscapes[] = {{"&#x0A;", '\n'}, {"&#x09;", '\t'}, {"&lt;", '<'},
                                                          {"&gt;", '>'},    {"&amp;", '&'},   {"&quot;", '"'},
                                                          {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [escape, ch] : kEscapes) {
      const size_t n = std::strlen(escape);
      if (text.compare(i, n, escape) == 0) {
        out += ch;
        i += n;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

using zb::test::ReadAll;

class CliAdminCommandsTest : public zb::test::ZbnodeMachineTest {
 protected:
  void SetUp() override {
    ZbnodeMachineTest::SetUp();
    ASSERT_TRUE(OpenSession());
  }
  void TearDown() override {
    ZbnodeMachineTest::TearDown();
    if (peer_.Running()) {
      peer_.Signal(SIGTERM);
      peer_.Wait(5000);
    }
  }
  std::string Command(const std::string& line) {
    return ReplyText(Post("/0/cli.cgi", "userid=" + sid_ + "&func=Sendcmd&cmd=" + line).body);
  }
  // The SMTP peer of the mail tests on a free loopback port ("serve", or "silent": accepts and never
  // answers), with further options; 0 when it did not start.
  int StartPeer(const char* mode = "serve", const std::vector<std::string>& options = {}) {
    const std::string script = std::string(ZB_SOURCE_DIR) + "/server/events/mail/smtp/tests/smtp_peer.py";
    const std::string ready = folder.Sub("peer.ready");
    record_ = folder.Sub("peer.record");
    std::vector<std::string> args = {script, mode, "--ready", ready, "--record", record_};
    args.insert(args.end(), options.begin(), options.end());
    if (!peer_.Start("/usr/bin/python3", args, {}, folder.Sub("peer.out"))) return 0;
    connections_ = ready + ".conn";
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(ready);
      int port = 0;
      if (in >> port && port > 0) return port;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }

  // Waits up to `ms` for `file` to hold `text`.
  static bool WaitForText(const std::string& file, const std::string& text, int ms) {
    for (int i = 0; i < ms / 20; ++i) {
      if (ReadAll(file).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  zb::test::Program peer_;
  std::string record_;
  std::string connections_;
};

TEST_F(CliAdminCommandsTest, TestMailReachesTheLoopbackServer) {
  const int smtp = StartPeer();
  ASSERT_GT(smtp, 0);
  EXPECT_EQ(Command("mail server set 127.0.0.1 " + std::to_string(smtp) + " 0 e alerts@x.test"), "");
  // A password without a user name: stored, never shown, and no login is tried.
  EXPECT_EQ(Command("mail server set t Pw-e2e-77"), "");
  EXPECT_EQ(Command("mail recipient add ops ops@x.test Err"), "");
  EXPECT_EQ(Command("mail recipient"),
            "ID   Name      Mail  Address                           Notify Types\n" + std::string(78, '-') +
                "\n1    ops       ops@x.test                              Error\n");
  const std::string shown = Command("mail server");
  EXPECT_NE(shown.find("127.0.0.1           " + std::to_string(smtp)), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Pw-e2e-77"), std::string::npos);
  EXPECT_EQ(Command("mail recipient test ops"),
            "Sending a test mail to ops@x.test ... (its result follows in the event log and in \"mail server\")\n");
  ASSERT_TRUE(WaitForText(record_, "This is a test mail.", 20000));
  const std::string record = ReadAll(record_);
  EXPECT_NE(record.find("ops@x.test"), std::string::npos) << record;
  EXPECT_NE(record.find("This is a test mail."), std::string::npos) << record;
  // The password never reaches the server's output.
  EXPECT_EQ((server_.Output() + server_.ErrorOutput()).find("Pw-e2e-77"), std::string::npos);
}

// A relay that accepts the connection and never answers: the test mail answers at once, a command
// sent meanwhile is answered, and the server still stops at once.
TEST_F(CliAdminCommandsTest, SilentRelayHoldsNoCommandAndNoStop) {
  const int smtp = StartPeer("silent");
  ASSERT_GT(smtp, 0);
  EXPECT_EQ(Command("mail server set 127.0.0.1 " + std::to_string(smtp) + " 0 e alerts@x.test"), "");
  EXPECT_EQ(Command("mail recipient add ops ops@x.test Err"), "");
  const auto test = Post("/0/cli.cgi", "userid=" + sid_ + "&func=Sendcmd&cmd=mail recipient test ops", "", 20000);
  ASSERT_TRUE(test.ok) << "the test mail must not wait on the relay";
  EXPECT_EQ(ReplyText(test.body),
            "Sending a test mail to ops@x.test ... (its result follows in the event log and in \"mail server\")\n");
  ASSERT_TRUE(WaitForText(connections_, "connection", 20000)) << "the test mail reaches the relay";
  const auto arrays = Post("/0/cli.cgi", "userid=" + sid_ + "&func=Sendcmd&cmd=query arrays", "", 20000);
  ASSERT_TRUE(arrays.ok);
  EXPECT_NE(ReplyText(arrays.body).find("Capacity(GB)"), std::string::npos);
  EXPECT_NE(Command("mail server").find("Last test mail: sending ...\n"), std::string::npos);
  EXPECT_TRUE(StopServer());
}

// Events refused by the relay when the server stops are mailed after the restart, once each.
TEST_F(CliAdminCommandsTest, UnsentEventsAreMailedAfterARestart) {
  const std::string refusing = folder.Sub("refusing");
  { std::ofstream(refusing) << ""; }
  const int smtp = StartPeer("serve", {"--reject-rcpt", "*", "--reject-code", "451", "--reject-while", refusing});
  ASSERT_GT(smtp, 0);
  EXPECT_EQ(Command("mail server set 127.0.0.1 " + std::to_string(smtp) + " 0 e alerts@x.test"), "");
  EXPECT_EQ(Command("mail recipient add ops ops@x.test Inf War Err"), "");
  EXPECT_EQ(Command("create RAID1 disks=1/1,1/2 name=Pair"), "");
  ASSERT_TRUE(WaitForText(record_ + ".rcpt", "451", 30000)) << "the event was tried and refused";
  ASSERT_TRUE(StopServer());
  ASSERT_EQ(std::remove(refusing.c_str()), 0);  // the relay takes mail from now on
  ASSERT_TRUE(OpenSession());
  ASSERT_TRUE(WaitForText(record_, "Pair", 30000)) << ReadAll(folder.Sub("zbnode.out"));
  // A later event arrives too; the refused one has come exactly once.
  EXPECT_EQ(Command("delete 1"), "");
  ASSERT_TRUE(WaitForText(record_, " delete RAID", 30000)) << ReadAll(record_);
  // Each event text arrived once (the record holds one JSON line per message).
  std::vector<std::string> texts;
  std::istringstream lines(ReadAll(record_));
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("]: ");
    if (at != std::string::npos) texts.push_back(line.substr(at, line.find("\\r\\n", at) - at));
  }
  std::vector<std::string> unique = texts;
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  EXPECT_EQ(unique.size(), texts.size()) << ReadAll(record_);
}

TEST_F(CliAdminCommandsTest, EventsTasksAndParameters) {
  EXPECT_EQ(Command("create RAID1 disks=1/1,1/2 name=Pair"), "");
  const std::string events = Command("events");
  EXPECT_NE(events.find("1  Inf\t["), std::string::npos) << events;

  const std::string saved = Command("events save e2e.txt");
  const std::string prefix = "The event log ";
  const std::string suffix = "/eventexports/e2e.txt has been saved.\n";
  ASSERT_EQ(saved.rfind(prefix, 0), 0u) << saved;
  ASSERT_GT(saved.size(), prefix.size() + suffix.size());
  EXPECT_EQ(saved.substr(saved.size() - suffix.size()), suffix);
  const std::string path = saved.substr(prefix.size(), saved.size() - prefix.size() - std::string(" has been saved.\n").size());
  const std::string file = ReadAll(path);
  EXPECT_EQ(file.rfind("1  Inf\t[", 0), 0u) << file;
  EXPECT_NE(file.find("\r\n\r\n"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Command("events save e2e.txt"), "ERROR: can't save the log file: a file of that name exists already.\n");

  EXPECT_EQ(Command("task verify 1 weekly=1 interval=2 start=01/15/2030 time=02:30:00"), "");
  const std::string tasks = Command("task");
  EXPECT_NE(tasks.find("\n1              01/15/2030     N/A            E-W\tVerify raid Pair (created by"),
            std::string::npos)
      << tasks;

  EXPECT_EQ(Command("set SD=25 AR=n"), "Message: System set the SD(Spindown Idle Disk) => 30.\n");
  const std::string table = Command("set");
  EXPECT_NE(table.find("[AR] Auto Rebuild                       Disable\n"), std::string::npos) << table;
  EXPECT_NE(table.find("[SD] Spindown Idle Disk (minutes)       30\n"), std::string::npos) << table;
}

}  // namespace
