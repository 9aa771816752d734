// The one-code array actions through arrman.cgi against the simulated machine: what each func
// calls, the message it leaves on the refreshed page, and the DV margin tables.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nvlio/nvlsim.h"
#include "server/core/access/user_record.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/pages/arrays/array_actions.h"
#include "server/pages/arrays/array_manager.h"
#include "server/pages/arrays/dv_margin.h"
#include "server/pages/arrays/tests/arrays_test_support.h"
#include "server/views/tests/views_test_support.h"

namespace zb {

namespace {

using arrays_test::ArrayNamed;
using arrays_test::Messages;
using Doc = std::unique_ptr<PageDocument>;
using Lines = std::vector<std::string>;

// Each test starts from a freshly loaded machine, because the actions delete, rename and restart
// arrays and the next test must not see that. Within one test the machine carries over from one
// Run to the next, so the order of its requests matters.
class OneCodeActions : public views_test::ModelTest {
 protected:
  const char* Scenario() const override { return "array-states.json"; }
  void SetUp() override {
    Reload();
    ModelTest::SetUp();
  }
  Doc Run(const std::map<std::string, std::string>& params) { return arrays_test::Arrman(params); }
  // Reads the state from the page just returned and not from the model, so a check covers both the
  // change and the redrawn page. An array missing from the list gives "<gone>", which lets a test
  // expect a deletion with the same comparison.
  static std::string State(const PageDocument* doc, const char* name) {
    const tinyxml2::XMLElement* array = ArrayNamed(doc, name);
    if (array == nullptr) return "<gone>";
    return array->FirstChildElement("flags")->Attribute("des");
  }
};

// Ids of the scenario's arrays in their order.
constexpr const char* kNormal = "arr_10000";
constexpr const char* kCritical = "arr_10001";
constexpr const char* kRebuilding = "arr_10002";
constexpr const char* kVerifying = "arr_10003";

TEST_F(OneCodeActions, WithoutAnArrayIdNothingRuns) {
  // Thirteen funcs with four ids make 52 requests, and each must answer with the same single
  // message.
  for (const char* func : {"Delete", "Rename", "UnplugArray", "OnlineArray", "DelCC", "Verify", "Reenable",
                           "Initialize", "ChangeMargin", "Rebuild", "ContinueTransform", "Stop", "ChangeCachePolicy"}) {
    for (const char* devid : {"", "arr_0", "arr_ffffffff", "arr"}) {
      // newname is sent along so that Rename cannot fail for want of a name and hide a missing id
      // check.
      std::map<std::string, std::string> params = {{"func", func}, {"newname", "X"}};
      // The empty entry stands for a request with no devid at all; the others are a zero id, an id
      // with all bits set and a prefix without a number.
      if (*devid != '\0') params["devid"] = devid;
      Doc doc = Run(params);
      EXPECT_EQ(Messages(doc.get()), Lines{"error: Parameter error."}) << func << " " << devid;
    }
  }
  // A request without a func only draws the page, which shows that the refused requests left this
  // array alone.
  Doc doc = Run({});
  EXPECT_EQ(State(doc.get(), "Normal_R1"), "Normal");
}

TEST_F(OneCodeActions, DeleteRemovesTheArrayAndSaysSo) {
  Doc doc = Run({{"func", "Delete"}, {"devid", kNormal}});
  EXPECT_EQ(Messages(doc.get()), Lines{"info: Array 'Normal_R1' has been deleted successfully."});
  EXPECT_EQ(State(doc.get(), "Normal_R1"), "<gone>");
  // A second delete of the same id fails with the model's text.
  doc = Run({{"func", "Delete"}, {"devid", kNormal}});
  // The count is asserted first because the next line indexes the list, which would be undefined
  // on an empty one.
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  // rfind from position 0 can match only at the start, so a result of 0 means that the line begins
  // with the prefix. The words after it are left to the model.
  EXPECT_EQ(Messages(doc.get())[0].rfind("error: ", 0), 0u) << Messages(doc.get())[0];
}

// Delete, unplug and cache removal come only from a posted form; a link changes nothing.
TEST_F(OneCodeActions, DestructiveActionsOnlyFromAPostedForm) {
  for (const char* func : {"Delete", "UnplugArray", "DelCC"}) {
    // Arrman would post the form, so the request is built by hand with the GET method. The session
    // holds the array rights, which leaves the method as the ground for the refusal.
    auto request = arrays_test::Request({{"func", func}, {"devid", kNormal}}, HttpRequest::kMethodGet);
    SessionInfo session = arrays_test::Session(ArrayRights);
    Doc doc(ManageArrays(arrays_test::Handler(), request.get(), &session));
    EXPECT_EQ(Messages(doc.get()), Lines{std::string("error: ") + kPostOnlyText}) << func;
    EXPECT_EQ(State(doc.get(), "Normal_R1"), "Normal") << func;
  }
  // Actions that destroy nothing may come either way.
  auto request = arrays_test::Request({{"func", "Verify"}, {"devid", kNormal}}, HttpRequest::kMethodGet);
  SessionInfo session = arrays_test::Session(ArrayRights);
  Doc doc(ManageArrays(arrays_test::Handler(), request.get(), &session));
  EXPECT_EQ(Messages(doc.get()), Lines{"info: Start verifying successfully."});
  EXPECT_EQ(State(doc.get(), "Normal_R1").rfind("Verifying", 0), 0u);
}

TEST_F(OneCodeActions, RenameTrimsAndChecksTheName) {
  // Blanks and line ends go from both ends of the name: two leading spaces and a trailing space,
  // CR and LF leave 'Fresh', and the message quotes the trimmed name.
  Doc doc = Run({{"func", "Rename"}, {"devid", kNormal}, {"newname", "  Fresh \r\n"}});
  EXPECT_EQ(Messages(doc.get()), Lines{"info: Rename array 'Normal_R1' to 'Fresh' successfully."});
  EXPECT_EQ(State(doc.get(), "Fresh"), "Normal");
  // A missing newname is a parameter error, while the name of blanks tried next goes as far as the
  // model and is refused there.
  doc = Run({{"func", "Rename"}, {"devid", kNormal}});
  EXPECT_EQ(Messages(doc.get()), Lines{"error: Parameter error."});
  // A name the model refuses leaves the array as it was and shows the model's text.
  doc = Run({{"func", "Rename"}, {"devid", kNormal}, {"newname", "   "}});
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  EXPECT_EQ(Messages(doc.get())[0].rfind("error: ", 0), 0u);
  EXPECT_EQ(State(doc.get(), "Fresh"), "Normal");
}

// Actions whose failure the page used to keep quiet now show the model's text as an error.
TEST_F(OneCodeActions, FailuresShowTheModelText) {
  // The rows ask for something the array's state rules out, such as verifying while it rebuilds or
  // stopping when no task runs. They can share one machine because a refused action leaves the
  // states that later rows rely on.
  struct {
    const char* func;
    const char* devid;
    const char* message;
  } cases[] = {
      {"Verify", kRebuilding, "error: Failed to start verifying."},
      {"Stop", kNormal, "error: Parameter error."},
      {"Rebuild", kNormal, "error: Failed to start rebuilding."},
      {"Initialize", kVerifying, "error: Failed to start initializing."},
      {"Reenable", kNormal, "error: Failed to recovered this ZephonCache."},
  };
  for (const auto& c : cases) {
    Doc doc = Run({{"func", c.func}, {"devid", c.devid}});
    EXPECT_EQ(Messages(doc.get()), Lines{c.message}) << c.func;
  }
  // The text of this failure carries the array's name, unlike those in the table.
  Doc doc = Run({{"func", "OnlineArray"}, {"devid", kNormal}});
  EXPECT_EQ(Messages(doc.get()), Lines{"error: Failed to bring array 'Normal_R1' online."});
}

TEST_F(OneCodeActions, TasksStartAndStop) {
  // Every action answers with the model's text of its result.
  Doc doc = Run({{"func", "Stop"}, {"devid", kVerifying}});
  EXPECT_EQ(Messages(doc.get()), Lines{"info: Abort the verifying successfully."});
  EXPECT_EQ(State(doc.get(), "Verify_R5"), "Normal");
  doc = Run({{"func", "Verify"}, {"devid", kNormal}});
  EXPECT_EQ(Messages(doc.get()), Lines{"info: Start verifying successfully."});
  EXPECT_EQ(State(doc.get(), "Normal_R1").rfind("Verifying", 0), 0u) << State(doc.get(), "Normal_R1");
  // Stopping a rebuild pauses it, where stopping a verify aborts it, so the same array can be told
  // to rebuild again in the next request.
  doc = Run({{"func", "Stop"}, {"devid", kRebuilding}});
  EXPECT_EQ(Messages(doc.get()), Lines{"info: Pause the rebuilding successfully."});
  doc = Run({{"func", "Rebuild"}, {"devid", kRebuilding}});
  EXPECT_EQ(Messages(doc.get()), Lines{"info: Start rebuilding successfully."});
  EXPECT_EQ(State(doc.get(), "Rebuild_R1").rfind("Rebuilding", 0), 0u) << State(doc.get(), "Rebuild_R1");
}

TEST_F(OneCodeActions, UnplugReportsSuccessInWords) {
  Doc doc = Run({{"func", "UnplugArray"}, {"devid", kNormal}});
  ASSERT_EQ(Messages(doc.get()).size(), 1u);
  // Only the info prefix is fixed here. The array must also leave the list, as it does after a
  // delete.
  EXPECT_EQ(Messages(doc.get())[0].rfind("info: ", 0), 0u) << Messages(doc.get())[0];
  EXPECT_EQ(State(doc.get(), "Normal_R1"), "<gone>");
}

TEST_F(OneCodeActions, CachePolicyCodes) {
  // The match is exact, case included: "Write Back" gives 2 but "write back" gives -1, as do an
  // empty and an unknown text.
  struct {
    const char* text;
    int code;
  } cases[] = {{"None", 0}, {"Write Through", 1}, {"Write Back", 2}, {"write back", -1}, {"", -1}, {"Other", -1}};
  for (const auto& c : cases) EXPECT_EQ(CachePolicyCode(c.text), c.code) << c.text;

  Doc doc = Run({{"func", "ChangeCachePolicy"}, {"devid", kNormal}, {"newcache", "Write Back"}});
  EXPECT_EQ(Messages(doc.get()), Lines{"info: Cache Policy has been changed."});
  EXPECT_EQ(views_test::ChildText(ArrayNamed(doc.get(), "Normal_R1"), "cache_policy"), "Write Back");
  // Any other text switches between write-back and write-through.
  doc = Run({{"func", "ChangeCachePolicy"}, {"devid", kNormal}, {"newcache", "write back"}});
  EXPECT_EQ(views_test::ChildText(ArrayNamed(doc.get(), "Normal_R1"), "cache_policy"), "Write Through");
}

TEST(DvMarginParams, Table) {
  // A lookup that finds nothing must end with both outputs at 0. Type 1 with 8 members shows an
  // upper edge: margin 29 is found with 2 and 16, margin 30 is not. Type 3 answers for 30 and also
  // for 7, so the lookup itself does not insist on steps of 5; the ChangeMargin request does that,
  // as FailuresAreReported shows.
  struct {
    int type, members, margin;
    bool found;
    int first, second;
  } cases[] = {
      {3, 6, 15, true, 4, 24}, {4, 4, 25, true, 8, 16}, {1, 8, 5, true, 2, 20}, {1, 12, 10, true, 2, 19},
      {2, 4, 10, false, 0, 0}, {7, 4, 10, false, 0, 0}, {1, 4, 0, false, 0, 0}, {1, 8, 29, true, 2, 16},
      {3, 3, 30, true, 4, 16}, {3, 4, 30, true, 4, 22}, {3, 4, 7, true, 4, 16}, {1, 8, 30, false, 0, 0},
  };
  for (const auto& c : cases) {
    // Fresh zeros for each row keep a value of the row before from passing as a result.
    int first = 0, second = 0;
    EXPECT_EQ(GetDvMarginParams(c.type, c.members, c.margin, &first, &second), c.found)
        << c.type << " " << c.members << " " << c.margin;
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(second, c.second);
  }
}

// A machine whose driver runs arrays in DV mode (one flag per position).
class DvMarginActions : public views_test::ModelTest {
 protected:
  const char* Scenario() const override {
    // The first call fills the static and it lasts as long as the program: the file is written
    // once, and the pointer from c_str stays valid after the return, which that of a local string
    // would not.
    static const std::string path = [] {
      const std::string file = Folder() + "/dv-mode.json";
      // One controller has five disks of 500 GB, of which the first four form the RAID 5 array
      // 'Wide'. Four members is the least that the margin check accepts, so the array sits right
      // on that limit.
      const std::string text =
          "{\"clock\": \"manual\", \"drivers\": [{\"name\": \"nvliop\", \"dv_mode\": 1, \"controllers\": "
          "[{\"scsi_port\": 0, \"model\": \"ZephonBay 5805A\", \"channels\": 8, \"disks\": ["
          "{\"channel\": 0, \"capacity_gb\": 500}, {\"channel\": 1, \"capacity_gb\": 500}, "
          "{\"channel\": 2, \"capacity_gb\": 500}, {\"channel\": 3, \"capacity_gb\": 500}, "
          "{\"channel\": 4, \"capacity_gb\": 500}], "
          "\"arrays\": [{\"name\": \"Wide\", \"level\": \"RAID 5\", \"members\": [0, 1, 2, 3]}]}]}]}";
      if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
      }
      return file;
    }();
    return path.c_str();
  }
  void SetUp() override {
    Reload();
    ModelTest::SetUp();
  }
  Doc Run(const std::map<std::string, std::string>& params) { return arrays_test::Arrman(params); }
  // Finds the id by the array's name and spells it as the pages do, in hexadecimal after "arr_".
  // If the array is absent the answer is "arr_0", which the actions refuse as a parameter error.
  std::string WideId() {
    for (StorageDevice* entry : RaidSystem::GetInstance()->Arrays()) {
      if (entry->identifier == "Wide") {
        char text[32];
        std::snprintf(text, sizeof text, "arr_%x", entry->id);
        return text;
      }
    }
    return "arr_0";
  }
};

TEST_F(DvMarginActions, MarginOnAndOff) {
  // The margin requests need a driver in DV mode, so the test stops here if the scenario did not
  // bring one.
  ASSERT_EQ(RaidSystem::GetInstance()->DvModeKind(), 1);
  const std::string id = WideId();
  Doc doc = Run({{"func", "ChangeMargin"}, {"devid", id}, {"dvselect", "15"}});
  // A changed margin leaves no message, so the status attribute of dvmode is what shows that the
  // request took effect.
  EXPECT_EQ(Messages(doc.get()), Lines{});
  const tinyxml2::XMLElement* dv = ArrayNamed(doc.get(), "Wide")->FirstChildElement("dvmode");
  ASSERT_NE(dv, nullptr);
  EXPECT_STREQ(dv->Attribute("status"), "1");
  const tinyxml2::XMLElement* support = doc->root->FirstChildElement("IsSupportDVMode");
  ASSERT_NE(support, nullptr);
  EXPECT_STREQ(support->Attribute("num"), "1");

  // A margin of 0 turns DV mode off. The status is known to be 1 from the request before, so the 0
  // read below is a real change.
  doc = Run({{"func", "ChangeMargin"}, {"devid", id}, {"dvselect", "0"}});
  EXPECT_EQ(Messages(doc.get()), Lines{});
  EXPECT_STREQ(ArrayNamed(doc.get(), "Wide")->FirstChildElement("dvmode")->Attribute("status"), "0");
}

TEST_F(DvMarginActions, FailuresAreReported) {
  const std::string id = WideId();
  const Lines failed{"error: Failed to change the DV margin of array 'Wide'."};
  // A margin not wholly a number from 0 to 25, or none: refused naming the field, DV mode untouched.
  for (const char* bad : {"0x", "", "abc", "1x", "-10", "30", "99999999999", " 1"}) {
    Doc doc = Run({{"func", "ChangeMargin"}, {"devid", id}, {"dvselect", bad}});
    EXPECT_EQ(Messages(doc.get()),
              Lines{std::string("error: Invalid dvselect '") + bad + "': a whole number from 0 to 25 is allowed."})
        << bad;
    EXPECT_STREQ(ArrayNamed(doc.get(), "Wide")->FirstChildElement("dvmode")->Attribute("status"), "0") << bad;
  }
  // A missing field is reported like an empty one, with nothing between the quotes.
  Doc doc = Run({{"func", "ChangeMargin"}, {"devid", id}});
  EXPECT_EQ(Messages(doc.get()), Lines{"error: Invalid dvselect '': a whole number from 0 to 25 is allowed."});
  // A margin off the grid that creation checks: refused with what is allowed, not read as a
  // neighbouring entry of the tables.
  doc = Run({{"func", "ChangeMargin"}, {"devid", id}, {"dvselect", "7"}});
  EXPECT_EQ(Messages(doc.get()),
            Lines{"error: The DV margin of array 'Wide' cannot be 7: a RAID 0, 5 or 6 of at least 4 members (it has "
                  "4) takes 5, 10, 15, 20 or 25, and 0 turns DV mode off."});
  EXPECT_STREQ(ArrayNamed(doc.get(), "Wide")->FirstChildElement("dvmode")->Attribute("status"), "0");
  // Switching DV mode on fails: the margin is not reported as changed.
  ASSERT_EQ(nvlsim_fail_call("nvl_scsi_passthrough", 1), 0);
  doc = Run({{"func", "ChangeMargin"}, {"devid", id}, {"dvselect", "10"}});
  EXPECT_EQ(Messages(doc.get()), failed);
  EXPECT_STREQ(ArrayNamed(doc.get(), "Wide")->FirstChildElement("dvmode")->Attribute("status"), "0");
}

}  // namespace

}  // namespace zb
