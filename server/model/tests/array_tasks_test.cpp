// Background task commands of the RAID system root against the simulated arrays of every state:
// each command's text and result, the word chosen for a pause, the stop of whichever task runs,
// unknown arrays, and the driver failing the command. No command posts an event.
#include <gtest/gtest.h>

#include <functional>

#include "server/model/tests/array_ops_fixture.h"

namespace zb {

namespace {

using ops_test::OpsTest;

// Initialized before main, so the registration is in place ahead of the first test; nothing in
// these tests reads the value.
const bool kEnvironment = model_test::RegisterFolderEnvironment();

class Tasks : public OpsTest {
 protected:
  // Called again for each table row, so that a pause or abort in one row can't alter the state the
  // next one starts from.
  void LoadStates() { Load(ops_test::WithoutRecoveryArea(ops_test::ScenarioFile("array-states.json"))); }
};

// One row of the command table. Commands that return an int are passed on as they are; the bool
// ones are mapped to 0 or -1, so a single check fits both kinds.
struct TaskCase {
  const char* array;                                   // name, or "?" for an id no array has
  std::function<int(RaidSystem&, uint32_t)> command;   // the command's result as an int
  // Compared after folding: a command that fails with -1 and one that fails with 1 both match 1
  // here.
  int result;                                          // 0 success; 1 any failure
  const char* text;
  // The rows use 0x4 for a rebuild as well as an initialization, 0x100 for a verify and 0x400 for
  // an expansion or migration.
  uint32_t runningAfter;                               // state bits expected after (0xFFFF: not checked)
  bool running;                                        // whether those bits are set
};

// PauseRebuild also serves an initializing array, and the wording follows the array's state:
// Init_R6 gets "initializing" from the call that gives Rebuild_R1 "rebuilding". StopArrayTask has
// to find the running task itself; an idle array gets the same "Parameter error." as an unknown
// id.
TEST_F(Tasks, CommandsTextsAndResults) {
  const TaskCase cases[] = {
      {"Rebuild_R1", [](RaidSystem& r, uint32_t a) { return r.PauseRebuild(a, true); }, 0,
       "Pause the rebuilding successfully.", 0x4, false},
      {"Init_R6", [](RaidSystem& r, uint32_t a) { return r.PauseRebuild(a, true); }, 0,
       "Pause the initializing successfully.", 0x4, false},
      {"Verify_R5", [](RaidSystem& r, uint32_t a) { return r.AbortVerify(a, true); }, 0,
       "Abort the verifying successfully.", 0x100, false},
      {"Normal_R1", [](RaidSystem& r, uint32_t a) { return r.StartVerify(a); }, 0, "Start verifying successfully.",
       0x100, true},
      {"Expand_R0", [](RaidSystem& r, uint32_t a) { return r.PauseTransform(a, true); }, 0,
       "Pause the expanding/migrating successfully.", 0x400, false},
      {"Normal_R1", [](RaidSystem& r, uint32_t a) { return r.StartRebuild(a); }, 1, "Failed to start rebuilding.",
       0x4, false},
      {"Normal_R1", [](RaidSystem& r, uint32_t a) { return r.StartTransform(a); }, 1,
       "Failed to start expanding/migrating.", 0x400, false},
      {"Normal_R1", [](RaidSystem& r, uint32_t a) { return r.PauseInitialize(a, true); }, 1,
       "Failed to pause the initializing.", 0xFFFF, false},
      {"Normal_R1", [](RaidSystem& r, uint32_t a) { return r.AbortVerify(a, true); }, 1,
       "Failed to abort the verifying.", 0xFFFF, false},
      {"?", [](RaidSystem& r, uint32_t a) { return r.PauseRebuild(a, true); }, 1, "Parameter error.", 0xFFFF, false},
      {"Rebuild_R1", [](RaidSystem& r, uint32_t a) { return r.StopArrayTask(a, true) ? 0 : -1; }, 0,
       "Pause the rebuilding successfully.", 0x4, false},
      {"Verify_R5", [](RaidSystem& r, uint32_t a) { return r.StopArrayTask(a, true) ? 0 : -1; }, 0,
       "Abort the verifying successfully.", 0x100, false},
      {"Expand_R0", [](RaidSystem& r, uint32_t a) { return r.StopArrayTask(a, true) ? 0 : -1; }, 0,
       "Pause the expanding/migrating successfully.", 0x400, false},
      {"Normal_R1", [](RaidSystem& r, uint32_t a) { return r.StopArrayTask(a, true) ? 0 : -1; }, 1,
       "Parameter error.", 0xFFFF, false},
      {"?", [](RaidSystem& r, uint32_t a) { return r.StopArrayTask(a, true) ? 0 : -1; }, 1, "Parameter error.", 0xFFFF,
       false},
      {"Expand_R0",
       [](RaidSystem& r, uint32_t a) {
         // Starts at a value other than 0, so that a 0 found afterwards must have been written by
         // the call.
         char out = 5;
         const bool ok = r.StopArrayTaskV1(a, &out);
         // Yields -1 just when the call returned false and also wrote 0. Had it returned true or
         // left the 5 in place, the lambda would give 0 and miss the expected failure. The row's
         // 0x400 check then shows the expansion still running.
         return ok || out != 0 ? 0 : -1;
       },
       1, "Parameter error.", 0x400, true},
      {"Verify_R5",
       [](RaidSystem& r, uint32_t a) {
         // The output is 0 here too, as in the refused expansion above, so the return value alone
         // tells the two outcomes apart.
         char out = 5;
         return r.StopArrayTaskV1(a, &out) && out == 0 ? 0 : -1;
       },
       0, "Abort the verifying successfully.", 0x100, false},
  };
  for (const TaskCase& c : cases) {
    SCOPED_TRACE(std::string(c.array) + ": " + c.text);
    LoadStates();
    const uint32_t array = std::string(c.array) == "?" ? 0x7777u : ArrayNamed(c.array);
    ASSERT_NE(array, 0u);
    // A marker text: a command that sets no text of its own would leave "before" and fail the
    // comparison below.
    Root().SetResultText("%s", "before");
    const int r = c.command(Root(), array);
    EXPECT_EQ(r == 0 ? 0 : 1, c.result);
    EXPECT_EQ(Root().GetResultText(), c.text);
    // The sentinel skips the state check, which the rows with an unknown id need because there is
    // no array to read.
    if (c.runningAfter != 0xFFFF) {
      EXPECT_EQ((State(array) & c.runningAfter) != 0, c.running);
    }
    EXPECT_TRUE(PostedSinceLoad().empty());
  }
}

TEST_F(Tasks, PausedWorkResumes) {
  LoadStates();
  const uint32_t init = ArrayNamed("Init_R6");
  // The second argument asks for a model refresh after the command, which is why the cleared bit
  // can be checked at once.
  ASSERT_EQ(Root().PauseRebuild(init, true), 0);
  EXPECT_EQ(State(init) & 0x4, 0u);
  EXPECT_EQ(Root().StartInitialize(init), 0);
  EXPECT_EQ(Root().GetResultText(), "Start initializing successfully.");
  EXPECT_NE(State(init) & 0x4, 0u);

  const uint32_t expand = ArrayNamed("Expand_R0");
  ASSERT_EQ(Root().PauseTransform(expand, false), 0);
  EXPECT_NE(State(expand) & 0x400, 0u) << "no refresh asked: the model still shows the old state";
  Root().Refresh();
  EXPECT_EQ(State(expand) & 0x400, 0u);
  EXPECT_EQ(Root().StartTransform(expand), 0);
  EXPECT_EQ(Root().GetResultText(), "Start expanding/migrating successfully.");
  EXPECT_NE(State(expand) & 0x400, 0u);
}

// A busy array refused for deletion says what the deletion needs first; an array the driver only
// marks in use keeps the plain refusal. Nothing is deleted and nothing posted.
TEST_F(Tasks, DeleteOfABusyArraySaysWhatItNeeds) {
  struct Case {
    const char* array;
    bool pauseExpansion;  // pause the array's expansion first
    bool markInUse;       // the driver's in-use mark
    const char* needs;    // what follows "It is possible in use."
  };
  // Expand_R0 appears twice because pausing clears its running bit: the paused case must be told
  // to resume, the running one to stop or wait.
  const Case cases[] = {
      {"Expand_R0", true, false, " Its expansion is paused: resume it and let it finish before the array can be deleted."},
      {"Expand_R0", false, false, " A background task runs on it: stop it or let it finish before the array can be deleted."},
      {"Rebuild_R1", false, false, " A background task runs on it: stop it or let it finish before the array can be deleted."},
      {"Normal_R1", false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.array) + (c.pauseExpansion ? " paused" : ""));
    LoadStates();
    const uint32_t id = ArrayNamed(c.array);
    if (c.pauseExpansion) {
      ASSERT_EQ(Root().PauseTransform(id, true), 0);
    }
    if (c.markInUse) {
      ASSERT_EQ(nvlsim_set_in_use(id, 1), 0);
    }
    // The in-use mark is set in the simulator behind the model's back; the refresh lets the model
    // catch up before the deletion is tried.
    Root().Refresh();
    // Counted after the preparation, so events from loading or pausing don't blur the check that
    // the refusal posts none.
    const size_t posted = PostedSinceLoad().size();
    EXPECT_NE(Root().DeleteArray(id), 0);
    EXPECT_EQ(Root().GetResultText(),
              std::string("Array '") + c.array + "' can't be removed from the system. It is possible in use." + c.needs);
    EXPECT_EQ(PostedSinceLoad().size(), posted);
    // Without this refresh the lookup could be answered by a stale model entry instead of the
    // array the driver still has.
    Root().Refresh();
    EXPECT_NE(Root().FindArray(id), nullptr);
  }
}

TEST_F(Tasks, DriverFailingTheCommand) {
  LoadStates();
  const uint32_t normal = ArrayNamed("Normal_R1");
  FailNext("nvl_set_array_state");
  EXPECT_NE(Root().StartVerify(normal), 0);
  EXPECT_EQ(Root().GetResultText(), "Failed to start verifying.");
  EXPECT_EQ(State(normal) & 0x100, 0u);
  const uint32_t rebuild = ArrayNamed("Rebuild_R1");
  // Armed anew, since the failure set above was used up by the verify command. The text must still
  // name the rebuild, so the task is identified even though stopping it fails.
  FailNext("nvl_set_array_state");
  EXPECT_FALSE(Root().StopArrayTask(rebuild, true));
  EXPECT_EQ(Root().GetResultText(), "Failed to pause the rebuilding.");
  EXPECT_NE(State(rebuild) & 0x4, 0u);
}

}  // namespace

}  // namespace zb
