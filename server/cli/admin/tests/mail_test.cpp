// "mail": recipients listed, added, deleted and tested; SMTP settings shown and set in both forms;
// ports outside 1 to 65535 refused; the password never echoed; a test mail to a real SMTP server on
// loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "server/cli/core/cli_help.h"
#include "server/cli/tests/cli_sim_fixture.h"
#include "server/core/access/user_record.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/server_state.h"
#include "server/events/log/event_log.h"
#include "server/events/mail/smtp/mail_status.h"
#include "server/events/mail/smtp/tests/smtp_test_support.h"
#include "server/events/mail/store/mail_settings_store.h"

namespace zb {

namespace {

using cli_test::CliSimTest;
using cli_test::Reply;
using cli_test::Value;

// The expected tables are built on kCliRule, the rule constant shared with the command line code,
// so a change of the rule needs no change here.
const std::string kHead = "ID   Name      Mail  Address                           Notify Types\n" + std::string(kCliRule);
const std::string kServerHead =
    "ServerAddress       Port   ssl  Status   Mail From           User Name\n" + std::string(kCliRule);
// Expected after the error line when the full form has too few or too many words. A single wrong
// word gets its own message without this text.
const std::string kSetUsage =
    "Usage: mail server set {server_address} {port} {ssl} {e|d} {from_address} [username] [password]\n";

// Each test starts without a settings file and with the changed flag lowered, so a stored value or
// a raised flag comes from the test's own steps. Most steps send a line through Run, compare the
// reply, and then read the stored record back through Stored to see what was really written.
class MailTest : public CliSimTest {
 protected:
  void SetUp() override {
    CliSimTest::SetUp();
    LoadDisks(1);
    ::unlink(MailSettingsFilePath().c_str());
    ServerFlags::Clear(ServerFlags::MailSettingsChanged);
  }
  static MailSettings Stored() {
    MailSettings s;
    std::memset(&s, 0, sizeof s);
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void. The
    // zeroed record gives the comparisons defined bytes even if the read fails.
    EXPECT_EQ(ReadMailSettings(0, &s), 0);
    return s;
  }
  // Waits (at most 30 s) for the test mail on its way to end.
  static bool WaitForTestMail() {
    // 3000 rounds of 10 ms make the 30 s. It returns true at once when nothing is being sent, so
    // it has to be called after the command that starts the mail.
    for (int i = 0; i < 3000; ++i) {
      if (!GetMailStatus().testSending) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static std::string NewestEvent() {
    EventRecord e;
    std::memset(&e, 0, sizeof e);
    // "none" matches no expected event text, so an empty log fails the comparison with a readable
    // message.
    if (ReadEvent(0, &e, 0) != 0) return "none";
    return std::string(1, e.type) + " " + e.text;
  }
  static std::string Row(int id, const char* name, const char* address, const char* types) {
    char line[256];
    // Name and address are padded to 10 and 40 characters, while the type words run on unpadded,
    // including the blank that follows a lone "Warning ".
    std::snprintf(line, sizeof line, "%-5d%-10s%-40s%s\n", id, name, address, types);
    return line;
  }
};

TEST_F(MailTest, RecipientsAddedListedAndDeleted) {
  // The steps share one settings file and depend on their order. The first full list shows how
  // type words are read: none given means all three types, "War" sets one, "Bogus" is passed over
  // beside "Err Inf", and "Warning", which is not the short word, leaves the recipient with all
  // three. After night is deleted the numbers close up, so two moves from 3 to 2.
  struct {
    const char* line;
    int result;
    std::string text;
  } steps[] = {
      {"mail recipient", 0, kHead},
      {"mail recipient add ops ops@x.test", 0, ""},
      {"mail recipient add night night@x.test War", 0, ""},
      {"mail recipient add two two@x.test Err Inf Bogus", 0, ""},
      {"mail recipient add wide wide@x.test Warning", 0, ""},
      {"mail recipient add ops2 ops@x.test", -1, "ERROR: The mail address is already exist. \n"},
      {"mail recipient add lonely", -1, "ERROR: Invaild param! \n"},
      {"mail recipient add ctl a\x01@x.test", -1, "ERROR: Add recipient Error. \n"},
      {"mail recipient", 0,
       kHead + Row(1, "ops", "ops@x.test", "Information Warning Error") + Row(2, "night", "night@x.test", "Warning ") +
           Row(3, "two", "two@x.test", "Information Error") + Row(4, "wide", "wide@x.test", "Information Warning Error")},
      {"mail recipient list", -1, "ERROR: Unknown subcommand list of mail recipient!\n"},
      {"mail recipient foo", -1, "ERROR: Unknown subcommand foo of mail recipient!\n"},
      {"mail recipient delete night", 0, ""},
      {"mail recipient delete night", -1, "ERROR: The recipient is not exist. \n"},
      {"mail recipient delete", -1, "ERROR: Invaild param! \n"},
      {"mail recipient delete a b", -1, "ERROR: Invaild param! \n"},
      {"mail recipient test nobody", -1, "ERROR: The recipient name doesn't exist. \n"},
      {"mail recipient test", -1, "ERROR: Invalid param! \n"},
      {"mail recipient", 0,
       kHead + Row(1, "ops", "ops@x.test", "Information Warning Error") + Row(2, "two", "two@x.test", "Information Error") +
           Row(3, "wide", "wide@x.test", "Information Warning Error")},
  };
  for (const auto& s : steps) {
    const Reply reply = Run(s.line);
    // Only zero against nonzero is compared; the exact failure code is not part of this test.
    EXPECT_EQ(reply.result == 0, s.result == 0) << s.line;
    EXPECT_EQ(reply.text, s.text) << s.line;
  }
  // A stored change tells the mail thread to reload its list.
  EXPECT_TRUE(ServerFlags::Test(ServerFlags::MailSettingsChanged));
}

TEST_F(MailTest, DeleteTakesTheFirstOfTwoEqualNames) {
  ASSERT_EQ(Run("mail recipient add ops first@x.test").result, 0);
  ASSERT_EQ(Run("mail recipient add ops second@x.test").result, 0);
  ASSERT_EQ(Run("mail recipient delete ops").result, 0);
  EXPECT_EQ(Run("mail recipient").text, kHead + Row(1, "ops", "second@x.test", "Information Warning Error"));
}

TEST_F(MailTest, LongNamesAndAddressesAreRefusedNotCut) {
  // One character over the limit of 63. The same line with 63 characters is accepted below, so the
  // pair pins down the edge.
  const std::string longName(64, 'n');
  const Reply reply = Run("mail recipient add " + longName + " a@x.test");
  EXPECT_EQ(reply.result, -1);
  EXPECT_EQ(reply.text, "ERROR: The recipient name and the mail address may have at most 63 characters. \n");
  EXPECT_EQ(Run("mail recipient add " + std::string(63, 'n') + " a@x.test").result, 0);
}

TEST_F(MailTest, ServerSettingsSetInBothFormsAndShown) {
  // With no settings file there is nothing to show, and the one-letter form on the next line fails
  // too, as it changes one field of a stored record. The full form that follows writes a whole
  // record and needs no earlier one.
  EXPECT_EQ(Run("mail server").text, kServerHead + "ERROR: Can't get server informations. \n");
  EXPECT_EQ(Run("mail server set p 25").text, "ERROR: Can't get server informations. \n");

  // The full form with eight words: no user, no password, empty subject, notification on.
  ASSERT_EQ(Run("mail server set smtp.x.test 25 0 e alerts@x.test").result, 0);
  MailSettings s = Stored();
  EXPECT_STREQ(s.server, "smtp.x.test");
  EXPECT_EQ(Value(s.port), 25);
  EXPECT_EQ(s.tls, 0);
  // The stored bit means "off": the word e is kept as 0 and d as kMailEventMailOff.
  EXPECT_EQ(s.flags, 0);
  EXPECT_STREQ(s.sender, "alerts@x.test");
  EXPECT_STREQ(s.user, "");
  EXPECT_STREQ(s.password, "");
  EXPECT_STREQ(s.subject, "");

  ASSERT_EQ(Run("mail server set mx.x.test 465 1 d from@x.test bob s3cret-pw").result, 0);
  s = Stored();
  EXPECT_EQ(Value(s.port), 465);
  EXPECT_EQ(s.tls, 1);
  EXPECT_EQ(s.flags, kMailEventMailOff);
  EXPECT_STREQ(s.user, "bob");
  EXPECT_STREQ(s.password, "s3cret-pw");
  const Reply shown = Run("mail server");
  // The user name is shown but the password is not. The delivery line says off here both because
  // of the word d and because no recipient has been added.
  EXPECT_EQ(shown.text, kServerHead + "mx.x.test           465    1    Disabled from@x.test         bob\n" +
                            "Mail delivery: off (event mail switched off or no recipient)\n");

  // The first six steps each change one field through a one-letter form. The steps after them are
  // refused, and the reads after the loop check that the record is still as those six left it. The
  // ports 0 and 65536 lie just outside the allowed range, and "A" shows that the letters are
  // case-sensitive.
  struct {
    const char* line;
    int result;
    std::string text;
  } steps[] = {
      {"mail server set s e", 0, ""},
      {"mail server set a relay.x.test", 0, ""},
      {"mail server set p 2525", 0, ""},
      {"mail server set m me@x.test", 0, ""},
      {"mail server set u alice", 0, ""},
      {"mail server set t n3w-pass", 0, ""},
      {"mail server set x 1", -1, "ERROR: Invaild param! \n"},
      {"mail server set A relay2", -1, "ERROR: Invaild param! \n"},
      {"mail server set p 0", -1, "ERROR: The port must be a number from 1 to 65535. \n"},
      {"mail server set p 65536", -1, "ERROR: The port must be a number from 1 to 65535. \n"},
      {"mail server set p 70000", -1, "ERROR: The port must be a number from 1 to 65535. \n"},
      {"mail server set p -25", -1, "ERROR: The port must be a number from 1 to 65535. \n"},
      {"mail server set p 25x", -1, "ERROR: The port must be a number from 1 to 65535. \n"},
      {"mail server set h 65536 0 e f@x.test", -1, "ERROR: The port must be a number from 1 to 65535. \n"},
      {"mail server set h 25 0 e", -1, "ERROR: Invaild param! \n" + kSetUsage},
      {"mail server set h 25 0 e f@x.test u pw extra", -1, "ERROR: Invaild param! \n" + kSetUsage},
      {"mail server set h 25 e bob@x.test u s3cretPW", -1, "ERROR: The ssl word must be 0 or 1. \n"},
      {"mail server set h 25 yes e f@x.test", -1, "ERROR: The ssl word must be 0 or 1. \n"},
      {"mail server set h 25 2 e f@x.test", -1, "ERROR: The ssl word must be 0 or 1. \n"},
      {"mail server set h 25 0 x f@x.test", -1, "ERROR: The status word must be e or d. \n"},
      {"mail server set h 25 0 e bob", -1, "ERROR: The sender must be a mail address (with '@'). \n"},
      {"mail server set h 25 0 bob u s3cretPW", -1, "ERROR: The status word must be e or d. \n"},
      {"mail server set m bob", -1, "ERROR: The sender must be a mail address (with '@'). \n"},
  };
  for (const auto& st : steps) {
    const Reply reply = Run(st.line);
    // As in the recipient test, only success or failure is compared, not the code.
    EXPECT_EQ(reply.result == 0, st.result == 0) << st.line;
    EXPECT_EQ(reply.text, st.text) << st.line;
  }
  s = Stored();
  EXPECT_STREQ(s.server, "relay.x.test");
  EXPECT_EQ(Value(s.port), 2525);
  // Still 1 from the earlier full form: none of the one-letter steps touches it, so this shows
  // that they keep the other fields.
  EXPECT_EQ(s.tls, 1);
  EXPECT_EQ(s.flags, 0);
  EXPECT_STREQ(s.sender, "me@x.test");
  EXPECT_STREQ(s.user, "alice");
  EXPECT_STREQ(s.password, "n3w-pass");

  // "s" takes "e" or "d" and replaces the whole byte; any other word is refused as the full form
  // refuses it, and nothing is stored.
  const struct {
    const char* word;
    bool taken;
    uint8_t flags;
  } words[] = {{"d", true, kMailEventMailOff}, {"e", true, 0},       {"E", false, kMailAuthenticate},
               {"enable", false, kMailAuthenticate}, {"D", false, kMailAuthenticate}, {"x", false, kMailAuthenticate},
               {"ed", false, kMailAuthenticate},     {"0", false, kMailAuthenticate}};
  for (const auto& w : words) {
    // Written straight to the store so that the byte holds a bit which neither e nor d sets. A
    // word that is taken makes it disappear ("e" leaves 0), and a refused word such as "E" leaves
    // it in place.
    s.flags = kMailAuthenticate;
    ASSERT_EQ(WriteMailSettings(0, &s), 0);
    // Lowered after the direct write, so that a raised flag at the end of the pass comes from the
    // command.
    ServerFlags::Clear(ServerFlags::MailSettingsChanged);
    const Reply reply = Run(std::string("mail server set s ") + w.word);
    EXPECT_EQ(reply.result == 0, w.taken) << w.word;
    EXPECT_EQ(reply.text, w.taken ? "" : "ERROR: The status word must be e or d. \n") << w.word;
    EXPECT_EQ(Stored().flags, w.flags) << w.word;
    // The flag goes with the store: raised for a word that was taken, still down for one that was
    // refused.
    EXPECT_EQ(ServerFlags::Test(ServerFlags::MailSettingsChanged), w.taken) << w.word;
  }
}

TEST_F(MailTest, ThePasswordIsNeverEchoed) {
  // The first line stores the password, so that "mail server" later has one it could show. The
  // last two lines leave a word out, which moves the password into another word's place; an error
  // that quoted the word it refused could then print it.
  for (const char* line : {"mail server set h 25 0 e f@x.test u Pw-9d7c1", "mail server set t Pw-9d7c1", "mail server",
                           "mail server set t " /* one word short: the full form */,
                           "mail server set h 25 e f@x.test u Pw-9d7c1" /* the ssl word left out */,
                           "mail server set h 25 0 e u Pw-9d7c1" /* the sender left out */}) {
    const Reply reply = Run(line);
    EXPECT_EQ(reply.text.find("Pw-9d7c1"), std::string::npos) << line;
  }
  // Shows that a password really was stored, without which the searches above would prove little,
  // and that the refused lines did not replace it.
  EXPECT_STREQ(Stored().password, "Pw-9d7c1");
}

TEST_F(MailTest, OtherWordsAndRights) {
  EXPECT_EQ(Run("mail").text, GetCliHelpText("mail"));
  // The bare word answers with the help text alone, without an ERROR line, but its result is still
  // -1.
  EXPECT_EQ(Run("mail").result, -1);
  // Subcommands are compared whole: "servera" here and "sett" below begin with a real word and are
  // refused all the same.
  const Reply other = Run("mail servera");
  EXPECT_EQ(other.result, -1);
  EXPECT_EQ(other.text, "ERROR: Unknown subcommand servera of mail!\n");
  const Reply sub = Run("mail server sett h 25 0 e f@x.test");
  EXPECT_EQ(sub.result, -1);
  EXPECT_EQ(sub.text, "ERROR: Unknown subcommand sett of mail server!\n");
  const Reply refused = Run("mail recipient add a a@x.test", ArrayRights);
  EXPECT_EQ(refused.text, "ERROR: Insufficient privilege!\n");
  // The list has its head and no row, so the add without the right stored nothing.
  EXPECT_EQ(Run("mail recipient").text, kHead);
}

// The test mail goes out in the background: the command answers at once, the result follows in
// the event log and in "mail server".
TEST_F(MailTest, TestMailReachesALoopbackServer) {
  // Declared before the peer that uses it, so it is destroyed after the peer.
  zb::test::TempFolder folder;
  mail_test::SmtpPeer peer;
  ASSERT_TRUE(peer.Start(folder, {}));
  // The port is the one the peer reports. Event mail is switched off with d and the recipient
  // added next takes only warnings, yet the test mail is expected to go out, so it depends on
  // neither.
  ASSERT_EQ(Run("mail server set 127.0.0.1 " + std::to_string(peer.Port()) + " 0 d alerts@x.test").result, 0);
  ASSERT_EQ(Run("mail recipient add ops ops@x.test War").result, 0);
  const Reply reply = Run("mail recipient test ops");
  EXPECT_EQ(reply.result, 0);
  EXPECT_EQ(reply.text,
            "Sending a test mail to ops@x.test ... (its result follows in the event log and in \"mail server\")\n");
  // The command has answered before the mail is sent, so the peer's messages and the event log may
  // be read only after this wait.
  ASSERT_TRUE(WaitForTestMail());
  const auto messages = peer.Messages();
  // An ASSERT, because messages[0] below must exist.
  ASSERT_EQ(messages.size(), 1u);
  const std::string dump = messages[0].dump();
  EXPECT_NE(dump.find("ops@x.test"), std::string::npos) << dump;
  EXPECT_NE(dump.find("alerts@x.test"), std::string::npos) << dump;
  EXPECT_NE(dump.find("This is a test mail."), std::string::npos) << dump;
  // The leading letter is the event type: 'I' for a mail that was sent, 'E' for one that failed.
  EXPECT_EQ(NewestEvent(), "I Test mail to ops@x.test has been sent.");
  EXPECT_NE(Run("mail server").text.find(" Test mail to ops@x.test has been sent.\n"), std::string::npos);

  // A server that is gone: the failure with its reason.
  ASSERT_EQ(Run("mail server set p 1").result, 0);
  // The result is 0 although nothing can be delivered: the command only starts the mail, and the
  // failure shows up later as an event.
  EXPECT_EQ(Run("mail recipient test ops").result, 0);
  ASSERT_TRUE(WaitForTestMail());
  EXPECT_EQ(NewestEvent(), "E Test mail to ops@x.test failed: no connection to 127.0.0.1:1");
  // A wrong recipient name, by contrast, is answered in the reply itself, even while the
  // configured server cannot be reached.
  EXPECT_EQ(Run("mail recipient test nobody").text, "ERROR: The recipient name doesn't exist. \n");
}

}  // namespace

}  // namespace zb
