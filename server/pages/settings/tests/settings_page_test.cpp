// setting.cgi against the simulated controller: the page and its sections, the rights, the system
// settings written to the driver, the security actions and the mail settings actions with their
// refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nvlio/nvlio.h"
#include "platform/folders.h"
#include "platform/profile.h"
#include "server/core/access/session_manager.h"
#include "server/core/access/user_file.h"
#include "server/core/access/user_record.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/server_settings.h"
#include "server/core/runtime/server_state.h"
#include "server/core/web/page_document.h"
#include "server/core/web/web_gui_handler.h"
#include "server/events/log/event_log.h"
#include "server/events/mail/mail_hooks.h"
#include "server/events/mail/store/mail_records.h"
#include "server/model/raid_system.h"
#include "server/model/tests/model_test_env.h"
#include "server/model/tests/sim_session.h"
#include "server/pages/settings/settings_page.h"
#include "server/pages/settings/system_settings.h"
#include "server/pages/settings/tests/settings_fixture.h"

namespace zb {

namespace {

// Sends form parameters, rights, a user name and a peer address through the fixture's Manage, then
// compares the answered page with the settings read back from the model and the parameters the
// simulated driver holds. Several tests walk a table of cases on one fixture instance, so a case
// starts from what the cases before it left behind. Row order therefore matters, and the refusal
// tables depend on a known baseline that must still be there afterwards. The constant itself is
// unused; its initializer registers the folder environment during static initialization, before a
// test needs the folders.
const bool registered = model_test::RegisterFolderEnvironment();

using namespace settings_test;
using SettingsPageTest = SettingsTest;

TEST_F(SettingsPageTest, PageShowsOneSectionAndTheStoredValues) {
  Doc page = Manage({});
  // The four numbers stand for the enclosure, e-mail, security and system sections in that order;
  // 0 marks the one that is open and -1 the ones that are not.
  EXPECT_EQ(Sections(page.get()), "-1 -1 -1 0") << "the page opens on System";
  EXPECT_STREQ(page->root->Attribute("title"), "Setting");
  // 7402 is the port the fixture starts with. The refusal tests below compare against the same
  // number, so changing it in the fixture means changing it there too.
  EXPECT_EQ(Text(page.get(), "server_port"), "7402");
  EXPECT_EQ(Setting(page.get())->FirstChildElement("server_port")->IntAttribute("modify"), 1);
  EXPECT_EQ(Text(page.get(), "remote_access"), "0");
  EXPECT_EQ(Text(page.get(), "alarm_disabled"), "0");
  EXPECT_EQ(Text(page.get(), "auto_rebuild"), "1");
  EXPECT_EQ(Text(page.get(), "rebcononerr"), "0");
  EXPECT_EQ(Text(page.get(), "RebuildPriority"), "50");
  // Only the presence of the mail settings is checked here: Text answers "<missing>" for an absent
  // element, and the same text is expected below for a caller without the mail right.
  EXPECT_NE(Text(page.get(), "smtp"), "<missing>");
  EXPECT_NE(page->root->FirstChildElement("nvl_raid"), nullptr);
  EXPECT_NE(page->root->FirstChildElement("Drivers"), nullptr);

  // A func that names no action is not an error: "nonsense" opens the system section, just as a
  // request without func does.
  const struct {
    const char* func;
    const char* sections;
  } cases[] = {{"ShowEmail", "-1 0 -1 -1"}, {"ShowSecurity", "-1 -1 0 -1"}, {"ShowSystem", "-1 -1 -1 0"},
               {"ShowEnc", "0 -1 -1 -1"}, {"nonsense", "-1 -1 -1 0"}};
  // The temporary document lives until the end of the full expression, so the raw pointer from
  // get() is still valid while Sections reads it.
  for (const auto& c : cases) EXPECT_EQ(Sections(Manage({{"func", c.func}}).get()), c.sections) << c.func;

  // Without the task and mail rights: the port cannot be changed and the mail settings are hidden.
  Doc plain = Manage({}, ArrayRights);
  EXPECT_EQ(Setting(plain.get())->FirstChildElement("server_port")->IntAttribute("modify"), 0);
  EXPECT_EQ(Text(plain.get(), "smtp"), "<missing>");
  EXPECT_EQ(Text(plain.get(), "recipients"), "<missing>");
}

// Each of the first five rows carries some right, but not one that its action accepts. The last
// three actions are refused even with kAll, so no combination of rights opens them on this page.
TEST_F(SettingsPageTest, RefusalsChangeNothing) {
  const struct {
    Params params;
    uint32_t rights;
  } cases[] = {
      {{{"func", "SetSmtp"}, {"smtpadd", "a"}, {"fromadd", "b"}, {"lognamedd", ""}, {"passdd", ""}}, ArrayRights},
      {{{"func", "SetSecurity"}, {"port", "8000"}}, MailRight},
      {{{"func", "SetSys"}, {"RebuildPriority", "100"}}, MailRight | TaskRight},
      {{{"func", "UpdateFW"}}, MailRight},
      {{{"func", "SetSAFTE"}}, MailRight},
      {{{"func", "AddUser"}}, kAll},
      {{{"func", "DeleteUser"}}, kAll},
      {{{"func", "SetPrivilege"}}, kAll},
  };
  for (const auto& c : cases) {
    Doc doc = Manage(c.params, c.rights);
    EXPECT_EQ(Messages(doc.get()), "error: Insufficient privilege!\n") << c.params.begin()->second;
    // A refusal for lack of rights opens the enclosure section whatever the action was. SetSmtp,
    // for example, does not come back on the e-mail section, unlike the errors about field values
    // in the tests below.
    EXPECT_EQ(Sections(doc.get()), "0 -1 -1 -1");
  }
  // The rows above asked for port 8000 and priority 100, so the untouched 7402 and 50 show that
  // the rights are checked before anything is written.
  EXPECT_EQ(Stored().webPort, 7402);
  EXPECT_EQ(Parameter("Rebuild Priority"), 50);
  MailSettings mail{};
  // The model answers non-zero as long as no mail settings were ever stored, which makes the
  // return value the proof that SetSmtp wrote nothing.
  EXPECT_NE(RaidSystem::GetInstance()->GetSmtpSettings(&mail), 0);  // never written
  // With a device right the front-panel actions run; this controller has no LCD module (and no
  // image was uploaded), so each answers its failure on the enclosure section.
  const std::pair<const char*, const char*> lcd[] = {{"UpdateFW", "error: Failed to update LCD Firmware.\n"},
                                                     {"UpdateMes", "error: Failed to update screen message\n"}};
  for (const auto& [func, message] : lcd) {
    Doc doc = Manage({{"func", func}}, DeviceRights);
    EXPECT_EQ(Messages(doc.get()), message) << func;
    EXPECT_EQ(Sections(doc.get()), "0 -1 -1 -1");
  }
}

TEST_F(SettingsPageTest, SettingsThatCannotBeStoredAreReportedWithTheModelsText) {
  // Without the stored event port the connection options cannot be written back whole.
  const std::string ini = zb::platform::JoinPath(zb::platform::ProgramDir(), "DrvSvr.ini");
  // A null value removes the key from the ini file; an empty string would be a different case, a
  // key that is present without a value.
  ASSERT_TRUE(zb::platform::ProfileWriteString("Connection Options", "Event Port", nullptr, ini.c_str()));
  Doc doc = Manage({{"func", "SetSecurity"}, {"port", "8000"}}, TaskRight);
  // The caller has the right and 8000 is a valid port, so the refusal can only come from the
  // attempt to store. It is reported on the security section, where the form was.
  EXPECT_EQ(Messages(doc.get()), "error: Failed to set system configuration.\n");
  EXPECT_EQ(Sections(doc.get()), "-1 -1 0 -1");
  // The port is read straight from the ini file, so this check does not depend on the model
  // reading a section that now lacks a key.
  EXPECT_EQ(zb::platform::ProfileGetString("Connection Options", "System Port", "", ini), "7402");
}

TEST_F(SettingsPageTest, SystemSettingsReachTheDriver) {
  const char* saved = "info: The system settings have been saved.\n";
  // The priority is rounded to the nearest multiple of 25 before it is written. 40 is past the
  // midpoint 37.5 and becomes 50, 12 is below 12.5 and becomes 0, 13 becomes 25, 68 is past 62.5
  // and becomes 75, and 88 is past 87.5 and becomes 100.
  const struct {
    const char* value;
    int written;
  } priorities[] = {{"40", 50}, {"12", 0}, {"88", 100}, {"13", 25}, {"68", 75}, {"100", 100}, {"0", 0}};
  // The first row expects the value the driver already has, 50. From the second row on, each
  // expected value differs from the one before it, so a write that did not reach the driver would
  // show.
  for (const auto& p : priorities) {
    Doc doc = Manage({{"func", "SetSys"}, {"RebuildPriority", p.value}});
    EXPECT_EQ(Sections(doc.get()), "-1 -1 -1 0");
    EXPECT_EQ(Messages(doc.get()), saved) << p.value;
    EXPECT_EQ(Parameter("Rebuild Priority"), p.written) << p.value;
    // The page answers with the rounded step and not with the number that was typed: after "40" it
    // shows 50.
    EXPECT_EQ(Text(doc.get(), "RebuildPriority"), std::to_string(p.written)) << p.value;
  }
  // The alarm field has the opposite sense of the driver's parameter: alarm=1 disables the alarm,
  // so "Audible Alarm" becomes 0. The two rebuild fields are passed on with their sense unchanged.
  Doc doc = Manage({{"func", "SetSys"}, {"autorebuild", "0"}, {"rebcononerr", "1"}, {"MAID", "30"}, {"alarm", "1"}});
  EXPECT_EQ(Messages(doc.get()), saved);
  EXPECT_EQ(Parameter("Auto Rebuild"), 0);
  EXPECT_EQ(Parameter("Continue Rebuilding on Error"), 1);
  EXPECT_EQ(Parameter("Audible Alarm"), 0);
  EXPECT_EQ(Text(doc.get(), "alarm_disabled"), "1");
  EXPECT_EQ(Text(doc.get(), "auto_rebuild"), "0");
  EXPECT_EQ(Text(doc.get(), "rebcononerr"), "1");
  // Fields that are not sent stay as they were.
  Manage({{"func", "SetSys"}, {"alarm", "0"}});
  EXPECT_EQ(Parameter("Audible Alarm"), 1);
  // The request before last set this to 1 and the last one did not mention it. A missing field
  // means "leave alone", not "unticked", which differs from the enable field of the mail form.
  EXPECT_EQ(Parameter("Continue Rebuilding on Error"), 1);
  // These are the whole numbers next to the midpoints 37.5 and 87.5. No whole number falls on a
  // midpoint, so there is no tie to decide.
  EXPECT_EQ(RebuildPriorityStep(37), 25);
  EXPECT_EQ(RebuildPriorityStep(38), 50);
  EXPECT_EQ(RebuildPriorityStep(87), 75);
}

TEST_F(SettingsPageTest, SystemValuesOutOfRangeAreRefusedWholeAndNamed) {
  // Sets a baseline that differs from the good values sent in the loop (100, 60 and 1). Without
  // that difference a form that was written in part could not be told from one that was refused.
  ASSERT_EQ(Messages(Manage({{"func", "SetSys"}, {"RebuildPriority", "50"}, {"MAID", "30"}, {"rebcononerr", "0"}}).get()),
            "info: The system settings have been saved.\n");
  // Each bad field refuses the whole form, even beside good ones: nothing changes.
  const struct {
    const char* field;
    const char* value;
    const char* message;
  } cases[] = {
      {"MAID", "-5", "error: Spin-down time must be a whole number from 0 to 255; nothing was changed.\n"},
      {"MAID", "256", "error: Spin-down time must be a whole number from 0 to 255; nothing was changed.\n"},
      {"MAID", "", "error: Spin-down time must be a whole number from 0 to 255; nothing was changed.\n"},
      {"MAID", "3x", "error: Spin-down time must be a whole number from 0 to 255; nothing was changed.\n"},
      {"RebuildPriority", "300", "error: Rebuild priority must be a whole number from 0 to 100; nothing was changed.\n"},
      {"RebuildPriority", "-5", "error: Rebuild priority must be a whole number from 0 to 100; nothing was changed.\n"},
      {"RebuildPriority", "abc", "error: Rebuild priority must be a whole number from 0 to 100; nothing was changed.\n"},
      {"RebuildPriority", " 75", "error: Rebuild priority must be a whole number from 0 to 100; nothing was changed.\n"},
      {"RebuildPriority", "4294967371", "error: Rebuild priority must be a whole number from 0 to 100; nothing was changed.\n"},
      {"rebcononerr", "2", "error: Continue rebuilding on error must be 0 or 1; nothing was changed.\n"},
      {"autorebuild", "-1", "error: Auto rebuild must be 0 or 1; nothing was changed.\n"},
      {"alarm", "on", "error: Audible alarm must be 0 or 1; nothing was changed.\n"},
      {"reportCriticalRAIDtoOS", "01x", "error: Report critical arrays must be 0 or 1; nothing was changed.\n"},
  };
  // Several rows catch a lenient conversion: "3x" and "01x" begin with valid digits, " 75" has a
  // leading blank, and 4294967371 is 2^32 + 75, which would become an acceptable 75 if it were cut
  // to 32 bits. An empty value is refused as well, although leaving the field out is allowed.
  for (const auto& c : cases) {
    Params params{{"func", "SetSys"}, {"RebuildPriority", "100"}, {"MAID", "60"}, {"rebcononerr", "1"}};
    // Replaces the good value when the row's field is already in the form, as with MAID, and adds
    // the field when it is not, as with alarm. Either way at least two good fields stand beside
    // the bad one.
    params[c.field] = c.value;
    Doc doc = Manage(params);
    EXPECT_EQ(Messages(doc.get()), c.message) << c.field << "=" << c.value;
    EXPECT_EQ(Sections(doc.get()), "-1 -1 -1 0");
    EXPECT_EQ(Parameter("Rebuild Priority"), 50) << c.field << "=" << c.value;
    EXPECT_EQ(Parameter("Continue Rebuilding on Error"), 0) << c.field << "=" << c.value;
  }
}

TEST_F(SettingsPageTest, PortAndRemoteAccess) {
  // Two different texts cover bad ports. "0", "abc" and the empty value are called invalid, while
  // numbers that are too large get the range text, including 4294967297, which is 2^32 + 1 and
  // would wrap to port 1. 7403 is the stored event port, and sending the values already stored
  // produces no message at all.
  const struct {
    Params params;
    const char* message;
    int port;  // stored afterwards
  } cases[] = {
      {{{"port", "0"}}, "error: Invalid port '0': a whole number from 1 to 65535 is allowed.\n", 7402},
      {{{"port", "abc"}}, "error: Invalid port 'abc': a whole number from 1 to 65535 is allowed.\n", 7402},
      {{{"port", ""}}, "error: Invalid port '': a whole number from 1 to 65535 is allowed.\n", 7402},
      {{{"port", "65536"}}, "error: Port number should be in the range 1 to 65535.\n", 7402},
      {{{"port", "4294967297"}}, "error: Port number should be in the range 1 to 65535.\n", 7402},
      {{{"port", "7403"}}, "error: System Port can't be the same as Event Port.\n", 7402},
      {{{"port", "7402"}, {"localhost", "0"}}, "", 7402},
      {{{"localhost", "2"}}, "error: Invalid localhost '2': a whole number from 0 to 1 is allowed.\n", 7402},
      {{{"localhost", "1x"}}, "error: Invalid localhost '1x': a whole number from 0 to 1 is allowed.\n", 7402},
      {{{"port", "65535"}},
       "info: System configuration changed, but it will not take effect until you restart its Web RAID "
       "Management Service.\n",
       65535},
  };
  // The row that succeeds must stay last: it stores 65535, and each row before it expects 7402 to
  // be still in place.
  for (const auto& c : cases) {
    Params params = c.params;
    params["func"] = "SetSecurity";
    Doc doc = Manage(params, TaskRight);
    EXPECT_EQ(Messages(doc.get()), c.message) << params.begin()->second;
    EXPECT_EQ(Sections(doc.get()), "-1 -1 0 -1");
    EXPECT_EQ(Stored().webPort, c.port);
  }
  // Despite its name, localhost=1 switches remote access on. The form carries no port here, and
  // the request is accepted without one.
  Doc on = Manage({{"func", "SetSecurity"}, {"localhost", "1"}}, TaskRight);
  EXPECT_EQ(Stored().remoteAccess, 1);
  EXPECT_EQ(Text(on.get(), "remote_access"), "1");
}

// Walks through the refusals first and the one accepted change last, because that change ends the
// session which the earlier requests use.
TEST_F(SettingsPageTest, PasswordOfTheOwnUserOnly) {
  InitUserFile();  // the default user RAID; its prompt is pending
  // Makes sure the prompt is pending at the start; otherwise the check for 0 after the change
  // would prove nothing.
  ASSERT_NE(PasswordPromptState.load(), 0);
  // The session that asks; a refused change leaves it as it was, a done one ends it.
  auto* own = new LoginSession();
  ASSERT_EQ(Handler()->sessionManager->Login("RAID", "nvl", own), kLoginOk);
  // The id is copied now because the accepted change ends the session, after which it should not
  // be read through the pointer.
  const std::string ownId = own->sessionId;
  // Looks the session up by its id alone, with a fresh probe for each call, so no result of an
  // earlier lookup is carried over.
  const auto sessionState = [&ownId] {
    SessionInfo probe;
    probe.sessionId = ownId;
    return Handler()->sessionManager->FindSession(&probe);
  };
  // 63 characters is the longest password that is accepted. One more is refused in the table, and
  // exactly 63 go through at the end.
  const std::string long63(63, 'p');
  // The rows also fix the order of the checks. The first one lacks the current password but is
  // refused for its remote address, so the address is looked at earlier. The row without a
  // confirmation also lacks the current password and reports the mismatch, so the comparison comes
  // before the current password. Two blanks count as an empty password.
  const struct {
    Params params;
    const char* user;
    const char* peer;
    const char* message;
  } refused[] = {
      {{{"password", "secret1"}, {"confirm", "secret1"}}, "RAID", "192.0.2.7",
       "error: Password can't be changed by remote access, please login by localhost to change password\n"},
      {{{"confirm", "x"}}, "RAID", "127.0.0.1", "error: Parameter error.\n"},
      {{{"password", "  "}, {"confirm", "  "}}, "RAID", "127.0.0.1", "error: The password must not be empty.\n"},
      {{{"password", long63 + "p"}, {"confirm", long63 + "p"}}, "RAID", "127.0.0.1",
       "error: The password length must less than 63.\n"},
      {{{"password", "secret1"}}, "RAID", "127.0.0.1", "error: The passwords you typed do not match.\n"},
      {{{"password", "secret1"}, {"confirm", "Secret1"}}, "RAID", "127.0.0.1",
       "error: The passwords you typed do not match.\n"},
      // Another user cannot set the default user's password while its prompt is pending.
      {{{"password", "secret1"}, {"confirm", "secret1"}, {"current", "nvl"}}, "mallory", "127.0.0.1",
       "error: The current password is not correct.\n"},
      // A session id alone does not change a password: the current one must come with it.
      {{{"password", "secret1"}, {"confirm", "secret1"}}, "RAID", "127.0.0.1",
       "error: The current password is not correct.\n"},
      {{{"password", "secret1"}, {"confirm", "secret1"}, {"current", ""}}, "RAID", "127.0.0.1",
       "error: The current password is not correct.\n"},
      {{{"password", "secret1"}, {"confirm", "secret1"}, {"current", "NVL"}}, "RAID", "127.0.0.1",
       "error: The current password is not correct.\n"},
  };
  for (const auto& c : refused) {
    Params params = c.params;
    params["func"] = "SetPassword";
    // The rights are 0 on purpose: changing one's own password depends on the user, the address
    // and the current password, not on a right.
    Doc doc = Manage(params, 0, c.user, c.peer, ownId);
    EXPECT_EQ(Messages(doc.get()), c.message);
    EXPECT_EQ(Sections(doc.get()), "-1 -1 0 -1");
    EXPECT_EQ(sessionState(), kSessionFound) << c.message;
  }
  // "secret1" is the new password in six of the refused rows, so a failed login with it shows that
  // none of them was stored.
  UserRecord check{};
  std::strcpy(check.name, "RAID");
  std::strcpy(check.password, "secret1");
  EXPECT_FALSE(Handler()->sessionManager->Authenticate(&check));

  // With its two blanks the password is 65 characters long, yet it matches the confirmation and
  // passes the length limit. The blanks are therefore removed before both checks. "::1" is the
  // IPv6 loopback address and counts as local just like 127.0.0.1.
  Doc done = Manage({{"func", "SetPassword"}, {"password", " " + long63 + " "}, {"confirm", long63}, {"current", "nvl"}},
                    0, "RAID", "::1", ownId);
  // The answer is the login page with the note; the session is gone.
  EXPECT_STREQ(done->root->Attribute("title"), "Login");
  EXPECT_EQ(Setting(done.get()), nullptr);
  EXPECT_EQ(Messages(done.get()), "info: The password has been changed. Log in again with the new password.\n");
  EXPECT_EQ(sessionState(), kSessionUnknown);
  EXPECT_EQ(PasswordPromptState.load(), 0);
  // Clears what is left of the earlier attempt, because the memcpy below writes just the 63
  // characters and no terminator.
  check = UserRecord{};
  std::strcpy(check.name, "RAID");
  std::memcpy(check.password, long63.data(), 63);
  EXPECT_TRUE(Handler()->sessionManager->Authenticate(&check));
}

TEST_F(SettingsPageTest, SmtpSettings) {
  // The later requests in this test are copies of this form with single fields changed, so its
  // values are also what the refused requests must leave in place.
  const Params base = {{"func", "SetSmtp"}, {"smtpadd", "127.0.0.1"}, {"fromadd", "raid@example.test"},
                       {"lognamedd", "mailer"}, {"passdd", "pw1"}, {"port", "2525"}, {"enable", "on"}};
  Doc doc = Manage(base);
  EXPECT_EQ(Messages(doc.get()), "info: The mail server settings have been saved.\n");
  EXPECT_EQ(Sections(doc.get()), "-1 0 -1 -1");
  EXPECT_EQ(Text(doc.get(), "smtp", "server"), "127.0.0.1");
  EXPECT_EQ(Text(doc.get(), "smtp", "from"), "raid@example.test");
  EXPECT_EQ(Text(doc.get(), "smtp", "logname"), "mailer");
  EXPECT_EQ(Text(doc.get(), "smtp", "port"), "2525");
  EXPECT_EQ(Text(doc.get(), "smtp", "ssl"), "0");
  EXPECT_STREQ(Setting(doc.get())->FirstChildElement("smtp")->Attribute("enabled"), "1");
  // The password is never sent back to the browser, so the checks on it have to read the model.
  EXPECT_EQ(Text(doc.get(), "smtp", "password"), "<missing>");
  MailSettings stored{};
  ASSERT_EQ(RaidSystem::GetInstance()->GetSmtpSettings(&stored), 0);
  // The flag for authentication follows from the login name not being empty. The flag that turns
  // event mail off stays clear because enable was sent.
  EXPECT_EQ(stored.flags, kMailAuthenticate);
  EXPECT_STREQ(stored.password, "pw1");

  // An empty password with the same login keeps the stored one; with another login it is empty.
  Params keep = base;
  keep["passdd"] = "";
  // An unticked box is not sent by the browser, so a missing enable means off and sets
  // kMailEventMailOff.
  keep.erase("enable");
  keep["ssl"] = "on";
  EXPECT_EQ(Messages(Manage(keep).get()), "info: The mail server settings have been saved.\n");
  ASSERT_EQ(RaidSystem::GetInstance()->GetSmtpSettings(&stored), 0);
  EXPECT_STREQ(stored.password, "pw1");
  EXPECT_EQ(stored.flags, kMailAuthenticate | kMailEventMailOff);
  EXPECT_EQ(stored.tls, 1);
  // The password field is still empty here. The stored password belongs to the login "mailer" and
  // must not be carried over to another account.
  keep["lognamedd"] = "other";
  Manage(keep);
  ASSERT_EQ(RaidSystem::GetInstance()->GetSmtpSettings(&stored), 0);
  EXPECT_STREQ(stored.password, "");

  // Refusals store nothing.
  const std::string long64(64, 'a');
  // Line breaks, blanks and angle brackets are refused because the server name and addresses end
  // up in SMTP commands, where they could end one command and start another. A missing password
  // field is an error, while an empty one was accepted above. The twenty-digit port does not fit
  // 64 bits and still gets the range text.
  const struct {
    const char* field;  // removed when value is null
    const char* value;
    const char* message;
  } refused[] = {
      {"passdd", nullptr, "error: Parameter error.\n"},
      {"smtpadd", long64.c_str(), "error: Parameter error.\n"},
      {"smtpadd", "mail.test\r\nRCPT TO:<x@y>", "error: Parameter error.\n"},
      {"fromadd", "a@b>, <c@d", "error: Parameter error.\n"},
      {"fromadd", "a b@c", "error: Parameter error.\n"},
      {"lognamedd", "u\x01", "error: Parameter error.\n"},
      {"passdd", "p\nq", "error: Parameter error.\n"},
      {"port", "65536", "error: Port number should be in the range 1 to 65535.\n"},
      {"port", "99999999999999999999", "error: Port number should be in the range 1 to 65535.\n"},
  };
  for (const auto& r : refused) {
    Params params = base;
    // Gives the form a server that differs from the stored one, so a write would show. It is set
    // before the row's own field, which lets the smtpadd rows replace it.
    params["smtpadd"] = "changed.test";
    if (r.value == nullptr) {
      params.erase(r.field);
    } else {
      params[r.field] = r.value;
    }
    EXPECT_EQ(Messages(Manage(params).get()), r.message) << r.field;
    ASSERT_EQ(RaidSystem::GetInstance()->GetSmtpSettings(&stored), 0);
    EXPECT_STREQ(stored.server, "127.0.0.1") << r.field;
  }
  Params zero = base;
  // Port 0 is stored as it is for the mail server, whereas the web server's port refuses it.
  zero["port"] = "0";
  zero["lognamedd"] = "";
  Manage(zero);
  ASSERT_EQ(RaidSystem::GetInstance()->GetSmtpSettings(&stored), 0);
  EXPECT_EQ(stored.port, 0);
  // An empty login clears the authentication flag and the enable field keeps event mail on, which
  // leaves no flag set.
  EXPECT_EQ(stored.flags, 0);
}

TEST_F(SettingsPageTest, Recipients) {
  // The rows build on each other: the third is a duplicate only because the first was stored, and
  // the address decides that, not the name. A recipient needs an address and at least one ticked
  // kind, and an address of 64 characters is too long.
  const struct {
    Params params;
    const char* message;
  } adds[] = {
      {{{"email", "ops@example.test"}, {"name", "Ops"}, {"check_warn", "on"}},
       "info: Recipient 'ops@example.test' has been saved.\n"},
      {{{"email", "all@example.test"}, {"name", "All"}, {"check_info", "on"}, {"check_error", "on"}},
       "info: Recipient 'all@example.test' has been saved.\n"},
      {{{"email", "ops@example.test"}, {"name", "Again"}, {"check_warn", "on"}}, "error: E-mail address already exists\n"},
      {{{"email", "none@example.test"}, {"name", "None"}}, "error: Parameter error.\n"},
      {{{"email", "x@y>\r\nDATA"}, {"name", "X"}, {"check_warn", "on"}}, "error: Parameter error.\n"},
      {{{"email", "q@example.test"}, {"name", "Q \"<q@evil>\""}, {"check_warn", "on"}}, "error: Parameter error.\n"},
      {{{"email", std::string(64, 'e')}, {"name", "L"}, {"check_warn", "on"}}, "error: Parameter error.\n"},
      {{{"name", "N"}, {"check_warn", "on"}}, "error: Parameter error.\n"},
  };
  for (const auto& a : adds) {
    Params params = a.params;
    params["func"] = "AddRecipient";
    EXPECT_EQ(Messages(Manage(params).get()), a.message);
  }
  Doc page = Manage({{"func", "ShowEmail"}});
  const tinyxml2::XMLElement* list = Setting(page.get())->FirstChildElement("recipients");
  ASSERT_NE(list, nullptr);
  std::vector<std::string> shown;
  // Flattens each recipient into one line, the address followed by the kinds it has. A kind that
  // was not ticked has no element and adds nothing.
  for (const tinyxml2::XMLElement* r = list->FirstChildElement("recipient"); r; r = r->NextSiblingElement("recipient")) {
    std::string line = r->FirstChildElement("email")->GetText();
    for (const char* kind : {"information", "warning", "error"}) {
      if (const tinyxml2::XMLElement* e = r->FirstChildElement(kind)) line += std::string("|") + e->GetText();
    }
    shown.push_back(line);
  }
  // Recipients are listed in the order they were added. The blank before each kind is part of the
  // page's text.
  EXPECT_EQ(shown, (std::vector<std::string>{"ops@example.test| Warning", "all@example.test| Information| Error"}));

  // The unknown address stands between two known ones, so the empty list below shows that it does
  // not stop the deletion of those after it.
  Doc deleted = Manage({{"func", "DeleteRecipient"}, {"check_a", "ops@example.test"}, {"check_b", "nobody@example.test"},
                        {"check_c", "all@example.test"}});
  EXPECT_NE(Messages(deleted.get()), "");
  // Searching backwards from position 0 can match only at the start, which makes this a test for
  // the prefix.
  EXPECT_EQ(Messages(deleted.get()).rfind("error: ", 0), 0u) << "the unknown address is reported";
  // The recipients element itself must remain on the page when the list is empty, since it is
  // dereferenced here.
  EXPECT_EQ(Setting(deleted.get())->FirstChildElement("recipients")->FirstChildElement("recipient"), nullptr);
  // Nothing ticked: the page says so.
  EXPECT_EQ(Messages(Manage({{"func", "DeleteRecipient"}}).get()), "error: No recipient was selected.\n");
}

}  // namespace

}  // namespace zb
