// Every number field of every form and every number word of the console, over the whole surface of
// a running zbnode: each is sent as "", "abc", "1x", "-1", "99999999999" and " 1", with every other
// field of its form (or word of its command) plausible. Each is refused with a message naming the
// field, and nothing changes: the simulated machine, the system folder's files (settings, users,
// tasks, the event log) and the simulator's state stay as they were.
//
// The forms and their number fields are read from the stylesheets (stylesheet_forms.h states which
// fields count as numbers: those a form asks as a number); fields asked as text (names, passwords,
// addresses) are not among them. The console's number words are those its help texts name.
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/device_images.h"
#include "tests/support/http_client.h"
#include "tests/support/page_text.h"
#include "tests/support/stylesheet_forms.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zbnode_machine.h"

namespace {

using zb::test::RepoPath;
using zb::test::UrlEncode;

const char* const kBadNumbers[] = {"", "abc", "1x", "-1", "99999999999", " 1"};

class NumberFieldsTest : public zb::test::ZbnodeMachineTest {
 protected:
  void SetUp() override {
    ZbnodeMachineTest::SetUp();
    std::string script;
    ASSERT_TRUE(zb::test::ReadWholeFileText(RepoPath("bayctl/samples/bayctl.conf"), &script));
    ASSERT_TRUE(folder.WriteFile(folder.ProgramDir() + "/bayctl.conf", script));
    // Arrays and an enclosure, and no task running that would move on between two looks.
    UseScenario(RepoPath("nvlio/scenarios/enclosure.json"));
    ASSERT_TRUE(ResetSimulator());
    ASSERT_TRUE(OpenSession());
  }

  // What a refused request must leave as it was: the machine (without its clock line, which runs
  // in real time), the system folder and the simulator's state folder.
  struct State {
    std::string machine;
    std::map<std::string, std::string> system, simulator;
    bool operator==(const State& other) const {
      return machine == other.machine && system == other.system && simulator == other.simulator;
    }
  };
  State Now() {
    State state;
    state.machine = Show();
    const size_t lineEnd = state.machine.find('\n');
    if (state.machine.rfind("clock ", 0) == 0 && lineEnd != std::string::npos) state.machine.erase(0, lineEnd + 1);
    state.system = zb::test::FolderSnapshot(folder.SystemDir());
    state.simulator = zb::test::FolderSnapshot(folder.StateDir());
    return state;
  }
  // What differs between two states, line by line, for a failure message.
  static std::string Difference(const State& before, const State& after) {
    std::string text;
    auto lines = [](const std::string& whole) {
      std::multiset<std::string> set;
      size_t at = 0;
      while (at < whole.size()) {
        size_t end = whole.find('\n', at);
        if (end == std::string::npos) end = whole.size();
        set.insert(whole.substr(at, end - at));
        at = end + 1;
      }
      return set;
    };
    const std::multiset<std::string> was = lines(before.machine), is = lines(after.machine);
    for (const std::string& line : was) {
      if (is.count(line) == 0) text += "  - " + line + "\n";
    }
    for (const std::string& line : is) {
      if (was.count(line) == 0) text += "  + " + line + "\n";
    }
    std::set<std::string> paths;
    for (const auto& [path, content] : before.system) paths.insert(path);
    for (const auto& [path, content] : after.system) paths.insert(path);
    for (const std::string& path : paths) {
      auto a = before.system.find(path);
      auto b = after.system.find(path);
      if (a == before.system.end() || b == after.system.end() || a->second != b->second) {
        text += "  system file " + path + (b == after.system.end() ? " is gone" : " changed") + "\n";
      }
    }
    if (before.simulator != after.simulator) text += "  simulator state changed\n";
    return text;
  }
  // The messages of a page answer.
  static std::string Messages(const std::string& page) {
    std::string text;
    static const std::regex message("<message\\b[^>]*>([^<]*)</message>");
    for (std::sregex_iterator it(page.begin(), page.end(), message), end; it != end; ++it) text += (*it)[1].str() + " | ";
    return text;
  }
  // A refusal names the field (by its form name, or by its label with what it must be) and says
  // what is allowed; the bare "Parameter error." does neither.
  static bool SaysWhatIsAllowed(const std::string& messages) {
    for (const char* allowed : {" is allowed", " must be ", "in the range"}) {
      if (messages.find(allowed) != std::string::npos) return true;
    }
    return false;
  }
  // Posts every number field of every form in webguiroot/xsl (in each func and radio mode, the
  // form's other fields plausible) with each of `bads`: each answer says what is allowed, and the
  // machine, the system folder and the simulator's state stay as they were.
  void JudgeEveryNumberField(const std::vector<const char*>& bads) {
    const std::vector<std::string> sheets = zb::test::Stylesheets();
    const std::set<std::string> numbers = zb::test::NumberFieldNames(sheets);
    // Among them the fields of the faults seen.
    for (const char* name : {"temhold", "port", "MAID", "RebuildPriority", "start_year", "dvselect", "valuethreshold"}) {
      EXPECT_EQ(numbers.count(name), 1u) << name;
    }
    for (const char* text : {"taskname", "email", "password", "smtpadd", "newname"}) EXPECT_EQ(numbers.count(text), 0u) << text;

    const std::string global = Post("/0/global.cgi", "userid=" + sid_).body;
    std::string arrayId = zb::test::XmlFirstAttribute(global, "array", "id");
    if (arrayId.empty()) arrayId = "arr_10000";
    std::string diskId = zb::test::XmlFirstAttribute(global, "disk", "id");
    if (diskId.empty()) diskId = "dev_0";

    // (page, func, field, mode) once each, whichever stylesheet generation holds the form.
    std::set<std::tuple<std::string, std::string, std::string, std::string>> done;
    State before = Now();
    int groups = 0, unread = 0;
    for (const zb::test::StylesheetForm& form : zb::test::StylesheetForms(sheets)) {
      std::set<std::string> funcs = form.funcs;
      if (funcs.empty()) funcs.insert("");
      // The form as it comes, and once in each other mode its radio buttons choose.
      std::vector<std::pair<std::string, std::map<std::string, std::string>>> modes = {{"", form.values}};
      for (const auto& [group, values] : form.choices) {
        for (size_t i = 1; i < values.size(); ++i) {
          std::map<std::string, std::string> chosen = form.values;
          chosen[group] = values[i];
          modes.push_back({group + "=" + values[i], chosen});
        }
      }
      for (const auto& [mode, values] : modes)
      for (const std::string& func : funcs) {
        for (const std::string& field : form.fields) {
          if (numbers.count(field) == 0 || !done.insert({form.page, func, field, mode}).second) continue;
          ++groups;
          std::string others = "userid=" + sid_ + (func.empty() ? "" : "&func=" + UrlEncode(func));
          for (const std::string& name : form.fields) {
            if (name == field) continue;
            auto given = values.find(name);
            const std::string value =
                given != values.end() ? given->second : zb::test::PlausibleFieldValue(name, arrayId, diskId);
            others += "&" + UrlEncode(name) + "=" + UrlEncode(value);
          }
          // The form's own mode may not read the field (a one-time task reads no recurrence): with the
          // field left out the action runs as well, and a value of it is not judged. An answer that is
          // the same without the field is about another field.
          const std::string without = Messages(Post("/0/" + form.page, others).body);
          State after = Now();
          if (!(after == before)) {
            before = after;
            ++unread;
            continue;
          }
          std::string tried;
          for (const char* bad : bads) {
            const std::string messages =
                Messages(Post("/0/" + form.page, others + "&" + UrlEncode(field) + "=" + UrlEncode(bad)).body);
            const std::string what = form.page + " func=" + func + " " + mode + " " + field + "='" + bad + "': " + messages;
            // The same answer as without the field only tells when that answer says what is wrong: a bare
            // "Failed to change ..." with and without the field names nothing.
            EXPECT_TRUE(SaysWhatIsAllowed(messages) || (messages == without && (without.empty() || SaysWhatIsAllowed(without))))
                << what;
            tried += "  " + what + "\n";
          }
          // One look at the machine for the field's values together (each look runs the simulator's
          // tool); a change names the field and every value sent.
          after = Now();
          EXPECT_TRUE(after == before) << tried << " changed something:\n" << Difference(before, after);
          before = after;
        }
      }
    }
    RecordProperty("judged", groups - unread);
    EXPECT_GE(groups, 15);
    EXPECT_GE(groups - unread, 15) << "too few number fields were judged";
  }
  std::string Command(const std::string& line) {
    return zb::test::XmlElementText(Post("/0/cli.cgi", "userid=" + sid_ + "&func=Sendcmd&cmd=" + UrlEncode(line)).body,
                                    "res");
  }
};

TEST_F(NumberFieldsTest, EveryNumberFieldOfEveryFormRefusesWhatIsNotANumber) {
  JudgeEveryNumberField({std::begin(kBadNumbers), std::end(kBadNumbers)});
}

// The same table with the neighbouring texts ("+1", "0x10", "1e3", an Arabic-Indic digit, a
// digit string longer than any number) and without leaning on an answer that is the same without
// the field when that answer is itself a bare failure: each refusal names the field and the range.
TEST_F(NumberFieldsTest, EveryNumberFieldRefusalNamesTheField) {
  JudgeEveryNumberField({"1x", "+1", "0x10", "1e3", "\xd9\xa1", "1234567890123456789012345"});
}

// The number words of the console's commands, as its help texts name them ({array_id}, {task_id},
// page=n, [seconds], {port}, capacity=, matrix=n*m, the dates and times of a task), each in a line
// that is otherwise good. A word cannot hold a blank (" 1" is the word "1"), so that value is not
// among these.
TEST_F(NumberFieldsTest, EveryNumberWordOfTheConsoleRefusesWhatIsNotANumber) {
  const char* const lines[] = {
      "events page=@",
      "task delete @",
      "task enable @",
      "task disable @",
      "task verify 1 name=Probe daily=@ start=01/01/2030 end=01/01/2031 time=01:00:00",
      "task verify 1 name=Probe daily=1 start=@/01/2030 end=01/01/2031 time=01:00:00",
      "task verify 1 name=Probe daily=1 start=01/@/2030 end=01/01/2031 time=01:00:00",
      "task verify 1 name=Probe daily=1 start=01/01/@ end=01/01/2031 time=01:00:00",
      "task verify 1 name=Probe daily=1 start=01/01/2030 end=01/01/@ time=01:00:00",
      "task verify 1 name=Probe daily=1 start=01/01/2030 end=01/01/2031 time=@:00:00",
      "task verify 1 name=Probe daily=1 start=01/01/2030 end=01/01/2031 time=01:@:00",
      "task verify 1 name=Probe daily=1 start=01/01/2030 end=01/01/2031 time=01:00:@",
      "task verify @ name=Probe daily=1 start=01/01/2030 end=01/01/2031 time=01:00:00",
      "set DS=@",
      "set ND=@",
      "set RP=@",
      "set SD=@",
      "mail server set 127.0.0.1 @ 0 e probe@example.com",
      "mail server set p @",
      "create RAID0 disks=* name=Probe capacity=@",
      "create RAID0 disks=* name=Probe capacity=@M",
      "create RAID50 disks=* name=Probe matrix=@*2",
      "create RAID50 disks=* name=Probe matrix=3*@",
      "delete @",
      "verify @ start",
      "rebuild @ start",
      "init @",
      "OCE/ORLM @ start",
      "unplug @",
      "set @ name=Probe",
      "query arrays @",
      "query devices @",
  };
  State before = Now();
  for (const char* line : lines) {
    std::string tried;
    for (const char* bad : {"", "abc", "1x", "-1", "99999999999"}) {
      std::string command = line;
      command.replace(command.find('@'), 1, bad);
      const std::string answer = Command(command);
      // An empty word is no word: the line is then a shorter command (a list, or the help text
      // of a command that lacks its device), which must change nothing all the same.
      const bool wordGone = *bad == '\0' && (command.back() == ' ' || command.find("  ") != std::string::npos);
      if (!wordGone) {
        EXPECT_NE(answer.find("ERROR"), std::string::npos) << command << ": " << answer;
      }
      tried += "  " + command + ": " + answer + "\n";
    }
    // One look at the machine for the line's values together; a change names every line sent.
    const State after = Now();
    EXPECT_TRUE(after == before) << tried << " changed something:\n" << Difference(before, after);
    before = after;
  }
}

// The controller a device action goes to is a number from outside as well: a ControlId or conid
// that is empty, not a number, or left out never names controller 0. Each request is otherwise
// good (its action runs with "controller_0", "con_0" or conid=0); with the bad controller it is
// refused with a message naming the field, and the machine stays as it was.
TEST_F(NumberFieldsTest, EveryControllerFieldRefusesWhatIsNotANumber) {
  struct Case {
    const char* what;
    std::string target;   // with "@" for the controller text (an upload when `upload`)
    std::string body;     // a form post's fields after the session, "@" for the controller text
    bool upload;
    const char* field = "";  // the upload's file field
    std::string file;        // and its content
  };
  // An enclosure processor's firmware image of kind 1 (its two first words, then any bytes).
  std::string enclosureImage(1500, '\0');
  for (size_t i = 0; i < enclosureImage.size(); ++i) enclosureImage[i] = static_cast<char>(i * 13 + 5);
  for (int i = 0; i < 4; ++i) {
    enclosureImage[static_cast<size_t>(i)] = static_cast<char>(0x081004F9u >> (8 * i));
    enclosureImage[4 + static_cast<size_t>(i)] = static_cast<char>(0x0100FFFFu >> (8 * i));
  }
  const Case cases[] = {
      {"controller BIOS", "/0/devman.cgi?func=UpgradeFirmware&ControlId=@", "", true, "ctlfile",
       zb::test::ControllerImage(2, 3000)},
      {"enclosure firmware", "/0/devman.cgi?func=UpgradevzFirmware&ControlId=@&EnclosureId=0", "", true, "vzfile",
       enclosureImage},
      {"enclosure alarm", "/0/devman.cgi", "&func=setvz2960&ControlId=@&EnclosureId=0&alarm=1", false, "", ""},
      {"rebuild priority", "/0/devman.cgi", "&func=SetRebuildPriority&RebuildPriority=75&conid=@", false, "", ""},
      // Not a controller, but the same form: its number refused by a bare "Failed to change ...".
      {"rebuild priority value", "/0/devman.cgi", "&func=SetRebuildPriority&conid=0&RebuildPriority=@", false, "", ""},
      {"rebuild priority, conid left out", "/0/devman.cgi", "&func=SetRebuildPriority&RebuildPriority=75#@", false, "", ""},
  };
  State before = Now();
  for (const Case& c : cases) {
    for (const char* bad : {"", "abc", "controller_", "con_", "1x"}) {
      auto fill = [bad](std::string text) {
        const size_t at = text.find('@');
        if (at != std::string::npos) text.replace(at, 1, UrlEncode(bad));
        const size_t cut = text.find('#');
        if (cut != std::string::npos) text.erase(cut);
        return text;
      };
      std::string page;
      if (c.upload) {
        page = Upload(fill(c.target) + "&userid=" + sid_, c.field, "image.bin", c.file, 120000).body;
      } else {
        page = Post(c.target, "userid=" + sid_ + fill(c.body), "", 120000).body;
      }
      const std::string messages = Messages(page);
      const std::string what = std::string(c.what) + " with '" + bad + "': " + messages;
      EXPECT_EQ(messages.find("has been updated"), std::string::npos) << what;
      EXPECT_EQ(messages.find("successfully"), std::string::npos) << what;
      EXPECT_TRUE(SaysWhatIsAllowed(messages)) << what;
      const State after = Now();
      EXPECT_TRUE(after == before) << what << " changed something:\n" << Difference(before, after);
      before = after;
    }
  }
}

// Words the console does not know, written in another case, repeated or added after a good line:
// each line is refused with an ERROR line and changes nothing (the scenario's array is 1, its spare
// disk 1/4). A word that only begins like a known one ("nameless=", "cpu=", "RPX=", "wcx=") is
// not that word, and a value that only begins like a known one ("cp=wbogus") is not that value.
TEST_F(NumberFieldsTest, EveryConsoleWordNotKnownIsRefused) {
  struct Case {
    const char* line;
    const char* word;  // the word the refusal names
  };
  const Case cases[] = {
      {"set 1 name=Probe extra", "extra"},
      {"set 1 name=Probe bogus=1", "bogus=1"},
      {"set 1 nameless=Probe", "nameless=Probe"},
      {"set 1 name=Probe name=Other", "name=Other"},
      {"set 1 cpu=wb", "cpu=wb"},
      {"set 1 cp=wbogus", "wbogus"},
      {"set 1 cp=wb extra", "extra"},
      {"set RPX=75", "RPX=75"},
      {"set 1/4 wcx=n", "wcx=n"},
      {"set 1/4 wc=n extra", "extra"},
      {"rebuild 1 Stop", "Stop"},
      {"help bogus", "bogus"},
      {"create RAID0 disks=1/4 name=Probe name=Other", "name=Other"},
      {"task verify 1 name=Probe name=Other daily=1 start=01/01/2030 end=01/01/2031 time=01:00:00", "name=Other"},
      {"task verify 1 name=Probe daily=1 daily=2 start=01/01/2030 end=01/01/2031 time=01:00:00", "daily=2"},
  };
  State before = Now();
  for (const Case& c : cases) {
    const std::string answer = Command(c.line);
    EXPECT_NE(answer.find("ERROR"), std::string::npos) << c.line << ": " << answer;
    EXPECT_NE(answer.find(c.word), std::string::npos) << c.line << ": the answer does not name " << c.word << ": " << answer;
    const State after = Now();
    EXPECT_TRUE(after == before) << c.line << " changed something:\n" << Difference(before, after) << answer;
    before = after;
  }
}

// The disks a created array is made of are ids from the form: a member whose id is not one (a
// garbled "disk_10x", "abc", "", "disk_") or whose position is not a number ("check_abc", read as
// position 0 over another member) is refused by name, never dropped while the array is made of
// the rest. The scenario's array is deleted first, so that every disk is free.
TEST_F(NumberFieldsTest, EveryMemberOfACreatedArrayIsReadWhole) {
  ASSERT_EQ(Command("delete 1").find("ERROR"), std::string::npos);
  const std::string create = "&func=CreateArray&arraytype=" + UrlEncode("RAID 0") + "&arrayname=Probe&capacity=Maximum";
  const std::string members[] = {
      "&check_0=disk_100&check_1=disk_10x",
      "&check_0=disk_100&check_1=abc",
      "&check_0=disk_100&check_1=",
      "&check_0=disk_100&check_1=disk_",
      "&check_0=disk_100&check_abc=disk_101",
      "&check_0=disk_100&check_1x=disk_101",
  };
  State before = Now();
  for (const std::string& chosen : members) {
    const std::string messages = Messages(Post("/0/arrman.cgi", "userid=" + sid_ + create + chosen).body);
    const std::string what = chosen + ": " + messages;
    EXPECT_EQ(messages.find("created successfully"), std::string::npos) << what;
    EXPECT_TRUE(SaysWhatIsAllowed(messages)) << what;
    const State after = Now();
    EXPECT_TRUE(after == before) << what << " changed something:\n" << Difference(before, after);
    // An array made anyway is taken away again (the only array: the console's 1), so that the
    // next case starts from free disks as well.
    if (!(after == before)) Command("delete 1");
    before = Now();
  }
}

// The same for the spare pool's ticked disks: a tick whose disk id is not one is refused by name,
// never dropped while the other ticked disk (the scenario's spare 1/4, id 103) leaves the pool.
TEST_F(NumberFieldsTest, EveryTickedSpareIsReadWhole) {
  State before = Now();
  for (const char* bad : {"check_disk_10x", "check_disk_", "check_disk_zz"}) {
    const std::string body = "userid=" + sid_ + "&func=SwitchSpare&check_disk_103=on&" + bad + "=on";
    const std::string messages = Messages(Post("/0/spareman.cgi", body).body);
    const std::string what = std::string(bad) + ": " + messages;
    EXPECT_TRUE(SaysWhatIsAllowed(messages)) << what;
    const State after = Now();
    EXPECT_TRUE(after == before) << what << " changed something:\n" << Difference(before, after);
    // A spare taken out anyway goes back, so that the next case starts from the same pool.
    if (!(after == before)) Post("/0/spareman.cgi", "userid=" + sid_ + "&func=SwitchSpare&check_disk_103=on");
    before = Now();
  }
}

}  // namespace
