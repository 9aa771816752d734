// The sample scripts shipped next to the programs, run through the library's exports against the
// simulated machine: the enclosure processor ("bayctl.conf") and the back-plane board
// ("backplane-board.conf").
#include <string>
#include <vector>

#include "bayctl/bayctl.h"
#include "bayctl/process_library.h"
#include "nvlio/tests/sim_fixture.h"

namespace {

// Loads the shipped sample scripts through the exported nvl_bayctl functions and checks them
// against a simulated enclosure. A test starts a script with init, then lists, writes or reports
// slot status, and changes the simulated hardware through Nvlsim or raw I2C to see the script
// react. The library is one per process, so the fixtures stop it after each test. Time for the
// resend interval comes from g_now, which moves when a test changes it.
std::string Sample(const char* name) { return std::string(ZB_SOURCE_DIR) + "/bayctl/samples/" + name; }

// Read by the clock lambda given to the library in SetUp; adding to it lets an interval pass
// without waiting.
int64_t g_now = 1000000;

std::vector<EnclosureProperty> List() {
  std::vector<EnclosureProperty> out(64);
  const int n = nvl_bayctl_get_properties(out.data(), 64);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// The result points into all and lasts as long as that vector. A List() passed inline lives to the
// end of the full expression, long enough for ->value. Gives null when no name matches.
const EnclosureProperty* Find(const std::vector<EnclosureProperty>& all, const std::string& name) {
  for (const EnclosureProperty& p : all)
    if (name == p.name) return &p;
  return nullptr;
}

// "-" stands for a refused lookup, which keeps it apart from a value whose text is empty. For a
// bit set, value is a bit number and not the mask.
std::string Text(const EnclosureProperty& p, int value) {
  char text[64];
  return nvl_bayctl_get_valuestring(static_cast<int>(p.id), value, text, sizeof text) == 0 ? text : "-";
}

// The processor's slot table as 16 words, read over I2C.
std::vector<uint32_t> SlotTable() {
  const uint8_t frame[12] = {0, 0x00, 0x04, 0, 0x3C, 0x12, 0, 0, 64, 0, 0, 0};
  uint8_t reply[64] = {};
  uint32_t n = 0;
  EXPECT_EQ(nvl_i2c_transaction(frame, sizeof frame, reply, sizeof reply, &n), 0);
  std::vector<uint32_t> words;
  // Words arrive high byte first: reply bytes 0, 0, 1, 0 make 0x100.
  for (int i = 0; i < 16; ++i)
    words.push_back((uint32_t{reply[4 * i]} << 24) | (uint32_t{reply[4 * i + 1]} << 16) |
                    (uint32_t{reply[4 * i + 2]} << 8) | reply[4 * i + 3]);
  return words;
}

// The callers assert a result of 0, which tells them the simulator took the change.
int Nvlsim(std::vector<const char*> args) {
  return nvlsim_device_command("enclosure-processor", args.data(), static_cast<int>(args.size()));
}

class Samples : public nvltest::SimTest {
 protected:
  const char* Scenario() const override { return "enclosure.json"; }
  void SetUp() override {
    // The simulated machine has to be up before the library gets a host that talks to it.
    nvltest::SimTest::SetUp();
    g_now = 1000000;
    bayctl::ProcessLibrary().SetHost(bayctl::DeviceLibraryHost(), [] { return g_now; });
  }
  void TearDown() override {
    // Stopping comes before the simulator goes away because the script's exit step still writes to
    // the slot table over I2C.
    nvl_bayctl_deinit();
    nvltest::SimTest::TearDown();
  }
};

TEST_F(Samples, TheEnclosureProcessorScriptListsEveryProperty) {
  ASSERT_EQ(nvl_bayctl_init(Sample("bayctl.conf").c_str()), 0);
  const std::vector<EnclosureProperty> all = List();
  // The low byte of an id is the property and the bits above it the instance, counted from 0, so
  // "Fan 3" has id 0x200.
  const struct {
    const char* name;
    uint32_t id;
    uint32_t readonly;
    int32_t value;
    uint32_t type;
    int32_t low, high;
    const char* text;  // of the current value; "-" when it has none
  } expected[] = {
      {"Fan 1 Status(RPM)", 0, 1, 5200, 0, 0, 1, "-"},
      {"Fan 2 Status(RPM)", 0x100, 1, 5100, 0, 0, 1, "-"},
      {"Fan 3 Status(RPM)", 0x200, 1, 4950, 0, 0, 1, "-"},
      {"Fan 4 Status(RPM)", 0x300, 1, 5050, 0, 0, 1, "-"},
      {"Enclosure Temperature(C)", 1, 1, 34, 0, 0, 1, "-"},
      {"Power Supply Temperature(C)", 2, 1, 41, 0, 0, 1, "-"},
      {"12V Output(mv)", 3, 1, 12050, 0, 0, 1, "-"},
      {"5V Output(mv)", 4, 1, 5010, 0, 0, 1, "-"},
      {"3.3V Output(mv)", 5, 1, 3310, 0, 0, 1, "-"},
      {"Temperature Threshold(C)", 10, 0, 50, 0, 0, 1, "-"},
      {"Fan Low Speed Threshold(RPM)", 11, 0, 1500, 0, 0, 1, "-"},
      {"Fan Mode", 12, 0, 0, 1, 0, 2, "Auto"},
      {"Buzzer", 13, 0, 0, 1, 0, 1, "Off"},
      {"Audible Alarm", 14, 0, 0, 1, 0, 1, "Enabled"},
      {"Email Notify", 15, 0, 0, 2, 0, 31, "Fan 1 too slow. "},  // text of bit 0
  };
  ASSERT_EQ(all.size(), std::size(expected));
  for (size_t i = 0; i < all.size(); ++i) {
    const auto& e = expected[i];
    EXPECT_STREQ(all[i].name, e.name);
    EXPECT_EQ(all[i].id, e.id) << e.name;
    EXPECT_EQ(all[i].readonly, e.readonly) << e.name;
    EXPECT_EQ(all[i].value, e.value) << e.name;
    EXPECT_EQ(all[i].type, e.type) << e.name;
    EXPECT_EQ(all[i].low, e.low) << e.name;
    EXPECT_EQ(all[i].high, e.high) << e.name;
    // Email Notify is a bit set whose value is 0 here, so its text is asked for by bit number, 0,
    // and not by current value.
    EXPECT_EQ(Text(all[i], e.type == 2 ? 0 : all[i].value), e.text) << e.name;
  }
  const EnclosureProperty* mode = Find(all, "Fan Mode");
  EXPECT_EQ(Text(*mode, 2), "Full Speed");
  const EnclosureProperty* notify = Find(all, "Email Notify");
  EXPECT_EQ(Text(*notify, 12), "3.3V rail out of range. ");
  // Bit 20 is within 0..31 but has no text: the lookup succeeds with an empty string, not "-".
  EXPECT_EQ(Text(*notify, 20), "");
  EXPECT_EQ(Text(*notify, 31), "Enclosure processor fault. ");
}

TEST_F(Samples, ThresholdsAndChoicesAreWrittenAndReadBack) {
  ASSERT_EQ(nvl_bayctl_init(Sample("bayctl.conf").c_str()), 0);
  EXPECT_EQ(nvl_bayctl_set_property(10, 45), 0);
  EXPECT_EQ(nvl_bayctl_set_property(11, 2500), 0);
  EXPECT_EQ(nvl_bayctl_set_property(12, 1), 0);
  // 17 is the interpreter's division by zero code, passed back from the write script; the -1 for
  // the sensor below comes from the library, which has no script to run.
  EXPECT_EQ(nvl_bayctl_set_property(10, 95), 17);  // outside 20..80: refused, nothing sent
  EXPECT_EQ(nvl_bayctl_set_property(12, 3), 17);
  EXPECT_EQ(nvl_bayctl_set_property(1, 20), -1);  // a sensor is read-only
  const std::vector<EnclosureProperty> all = List();
  // Still 45, so the refused 95 changed nothing.
  EXPECT_EQ(Find(all, "Temperature Threshold(C)")->value, 45);
  EXPECT_EQ(Find(all, "Fan Low Speed Threshold(RPM)")->value, 2500);
  EXPECT_EQ(Find(all, "Fan Mode")->value, 1);
  EXPECT_EQ(Text(*Find(all, "Fan Mode"), 1), "Quiet");
  // The new limit now makes the enclosure too hot at 46 C.
  ASSERT_EQ(Nvlsim({"set-sensor", "0", "enclosure", "46"}), 0);
  // 46 is above the 45 written earlier but below the initial 50, so bit 8 shows that the enclosure
  // itself uses the new threshold.
  EXPECT_EQ(Find(List(), "Email Notify")->value, 1 << 8);
}

TEST_F(Samples, TheLatchedFaultWordNotifiesAndTheBuzzerAnswers) {
  ASSERT_EQ(nvl_bayctl_init(Sample("bayctl.conf").c_str()), 0);
  // The simulator counts fans from 0, so "1" is Fan 2; 800 is under the low speed threshold of
  // 1500 and sets bit 1.
  ASSERT_EQ(Nvlsim({"set-fan", "0", "1", "800"}), 0);
  std::vector<EnclosureProperty> all = List();
  const EnclosureProperty* notify = Find(all, "Email Notify");
  EXPECT_EQ(notify->value, 1 << 1);
  EXPECT_EQ(Text(*notify, 1), "Fan 2 too slow. ");
  EXPECT_EQ(Find(all, "Fan 2 Status(RPM)")->value, 800);
  EXPECT_EQ(Find(all, "Buzzer")->value, 1);
  EXPECT_NE(nvl_bayctl_set_property(13, 0), 0);  // only silencing is offered
  EXPECT_EQ(Find(List(), "Buzzer")->value, 1);
  EXPECT_EQ(nvl_bayctl_set_property(13, 1), 0);  // the enclosure page's buzzer button silences it
  EXPECT_EQ(Find(List(), "Buzzer")->value, 0);
  ASSERT_EQ(Nvlsim({"set-fan", "0", "1", "5100"}), 0);
  EXPECT_EQ(Find(List(), "Email Notify")->value, 1 << 1);  // latched
  EXPECT_EQ(nvl_bayctl_set_property(15, 0), 0);             // cleared
  EXPECT_EQ(Find(List(), "Email Notify")->value, 0);
  EXPECT_EQ(nvl_bayctl_set_property(14, 1), 0);  // alarm off: a new fault stays quiet
  EXPECT_EQ(nvl_bayctl_set_property(13, 1), 0);
  ASSERT_EQ(Nvlsim({"set-sensor", "0", "12v", "10000"}), 0);
  // Replacing the vector leaves notify pointing at old storage, so the checks below look their
  // properties up again.
  all = List();
  // Bit 10 alone: the earlier fan fault was cleared and has not come back.
  EXPECT_EQ(Find(all, "Email Notify")->value, 1 << 10);
  EXPECT_EQ(Find(all, "Buzzer")->value, 0);
  EXPECT_EQ(Find(all, "12V Output(mv)")->value, 10000);
}

TEST_F(Samples, SlotStatusIsAppliedResentOnItsIntervalAndClearedAtStop) {
  ASSERT_EQ(nvl_bayctl_init(Sample("bayctl.conf").c_str()), 0);
  EXPECT_EQ(nvl_bayctl_set_status(0, 1, 0x100), 0);
  EXPECT_EQ(nvl_bayctl_set_status(0, 2, 0x14), 0);
  EXPECT_EQ(nvl_bayctl_set_status(0, 20, 0x1), 0);  // not on this enclosure
  EXPECT_EQ(nvl_bayctl_set_status(3, 0, 0x1), 0);   // another controller
  // Read straight from the device, so this shows what reached the processor and not what the
  // library remembers.
  std::vector<uint32_t> table = SlotTable();
  EXPECT_EQ(table[1], 0x100u);
  EXPECT_EQ(table[2], 0x14u);
  EXPECT_EQ(table[0], 0u);

  // The processor restarts and forgets its table; the next resend puts it back.
  uint8_t wipe[12 + 64] = {0, 0x00, 0x04, 0, 0x3B, 0x12, 0, 0, 64, 0, 0, 0};
  // The bytes after the twelve listed are zero, so this overwrites all 16 words. It bypasses the
  // library, whose script still holds the statuses it was given.
  ASSERT_EQ(nvl_i2c_transaction(wipe, sizeof wipe, nullptr, 0, nullptr), 0);
  g_now += 300;  // not more than the interval
  // Called for its side effect: a library call is what checks whether the reset script is due. The
  // first status call ran it at 1000000, so 300 later is not yet past the interval and 301 is.
  List();
  EXPECT_EQ(SlotTable()[1], 0u);
  g_now += 1;
  List();
  table = SlotTable();
  EXPECT_EQ(table[1], 0x100u);
  EXPECT_EQ(table[2], 0x14u);

  EXPECT_EQ(nvl_bayctl_deinit(), 0);
  // The table is read after the stop, so the zeros were written by the script's exit step.
  EXPECT_EQ(SlotTable(), std::vector<uint32_t>(16, 0));
}

TEST_F(Samples, TheBackplaneBoardScriptListsItsSensors) {
  ASSERT_EQ(nvl_bayctl_init(Sample("backplane-board.conf").c_str()), 0);
  const std::vector<EnclosureProperty> all = List();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_STREQ(all[0].name, "Backplane Temperature(C)");
  EXPECT_EQ(all[0].value, 38);
  const int32_t fans[] = {3200, 3150, 2980};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(std::string(all[1 + i].name), "Backplane Fan " + std::to_string(i + 1) + " Status(RPM)");
    EXPECT_EQ(all[1 + i].value, fans[i]);
    // << binds tighter than |, so the third fan has id 1 | 0x200.
    EXPECT_EQ(all[1 + i].id, 1u | static_cast<uint32_t>(i) << 8);
    EXPECT_EQ(all[1 + i].readonly, 1u);
  }
  EXPECT_EQ(nvl_bayctl_set_property(0, 1), -1);
}

// Keeps SimTest's own scenario instead of choosing enclosure.json.
class SamplesWithoutHardware : public nvltest::SimTest {
 protected:
  void TearDown() override {
    nvl_bayctl_deinit();
    nvltest::SimTest::TearDown();
  }
};

TEST_F(SamplesWithoutHardware, TheScriptsLoadButListNothing) {
  for (const char* name : {"bayctl.conf", "backplane-board.conf"}) {
    // The second pass starts over a script that is still loaded; init frees the earlier one
    // itself.
    ASSERT_EQ(nvl_bayctl_init(Sample(name).c_str()), 0) << name;
    EXPECT_TRUE(List().empty()) << name;
    EXPECT_EQ(nvl_bayctl_set_property(10, 40), -1) << name;
    // Returns 0 here too, because a failing apply script is not reported to the caller.
    EXPECT_EQ(nvl_bayctl_set_status(0, 0, 1), 0) << name;
  }
}

}  // namespace
