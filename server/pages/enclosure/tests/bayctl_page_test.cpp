// The enclosure page against the simulated enclosure processor and the sample enclosure script:
// slots, properties with their value texts, a threshold written and read back with its event,
// the buzzer write, refusals without a device right, and bad values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "bayctl/bayctl.h"
#include "nvlio/nvlsim.h"
#include "server/core/access/session_manager.h"
#include "server/core/access/user_record.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/web/page_document.h"
#include "server/core/web/web_gui_handler.h"
#include "server/events/log/event_log.h"
#include "server/model/raid_system.h"
#include "server/model/tests/model_test_env.h"
#include "server/model/tests/sim_session.h"
#include "server/pages/enclosure/bayctl_page.h"
#include "server/pages/enclosure/bmp_image.h"
#include "platform/folders.h"

namespace zb {

namespace {

using Doc = std::unique_ptr<PageDocument>;
using Params = std::map<std::string, std::string>;

// One handler serves all the tests and is never deleted, so a test that changes its folders has to
// put the old ones back for the next.
WebGuiHandler* Handler() {
  static WebGuiHandler* handler = new WebGuiHandler;
  return handler;
}

// Initialised at namespace scope so that the registration happens before the tests run; the value
// itself is not used.
const bool registered = model_test::RegisterFolderEnvironment();

// Counts the pauses the page asks for. CountSleep returns at once, so a test can check that a
// pause took place without spending the time.
int g_sleeps = 0;
void CountSleep(int) { ++g_sleeps; }

// A file that cannot be opened gives an empty string, not a failure.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test a newly opened simulated session, an emptied event log and the sample script
// loaded. A test then posts parameters through Manage and looks at the returned document with
// Attribute, Child and Messages, and at the log with Newest.
class BayctlPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("NVLIO_CLOCK", "manual", 1);
    // The simulated hardware comes up before the script library is started below, and TearDown
    // takes the two down in the opposite order.
    session_ = std::make_unique<model_test::SimSession>(
        model_test::FolderEnvironment::Folder().Path(),
        ReadText(std::string(ZB_SOURCE_DIR) + "/nvlio/scenarios/enclosure.json"));
    // A fatal failure here skips the test body, but googletest still runs TearDown, which copes
    // with an empty session_.
    ASSERT_TRUE(session_->Opened());
    BuildDataPaths();
    // Starts from an empty log, so that whatever Newest returns later was logged during this test.
    DeleteEventLog(0);
    RaidSystem::GetInstance()->Invalidate();
    ASSERT_EQ(nvl_bayctl_init((std::string(ZB_SOURCE_DIR) + "/bayctl/samples/bayctl.conf").c_str()), 0);
    SetBayctlSleeper(CountSleep);
    g_sleeps = 0;
  }
  void TearDown() override {
    nvl_bayctl_deinit();
    // The sleeper is global to the process, so the real one is put back to keep the counter out of
    // other tests.
    SetBayctlSleeper(nullptr);
    session_.reset();
  }

  // Sends one request through the page's handler and takes ownership of the document it returns.
  // All right bits are set by default; a test of refusals passes 0. With empty params it is a
  // plain view that writes nothing.
  static Doc Manage(const Params& params, uint32_t rights = 0xFFFFFFFFu) {
    HttpRequest request;
    for (const auto& [name, value] : params) request.params[name] = value;
    request.peerAddress = "127.0.0.1";
    SessionInfo session;
    session.sessionId = "s1";
    std::strncpy(session.user.name, "RAID", sizeof session.user.name - 1);
    session.user.rights = rights;
    return Doc(ManageBayctl(Handler(), &request, &session));
  }

  // Finds a property by its exact name and gives nullptr when the page does not list it. The
  // document must have an nvl_bayctl block and a name in every attribute, since neither is tested
  // here.
  static tinyxml2::XMLElement* Attribute(PageDocument* doc, const std::string& name) {
    tinyxml2::XMLElement* bayctl = doc->RootElement()->FirstChildElement("nvl_bayctl");
    for (auto* a = bayctl->FirstChildElement("attribute"); a != nullptr; a = a->NextSiblingElement("attribute")) {
      if (name == a->FirstChildElement("name")->GetText()) return a;
    }
    return nullptr;
  }
  // A missing child and an empty one both give "", so a check against "" cannot tell them apart.
  // The element itself must not be null, which is why several tests assert on Attribute first.
  static std::string Child(tinyxml2::XMLElement* e, const char* name) {
    tinyxml2::XMLElement* c = e->FirstChildElement(name);
    return c != nullptr && c->GetText() != nullptr ? c->GetText() : "";
  }
  // Joins the type letter and the text of the newest event, as in "I:Buzzer". An empty log makes
  // ReadEvent return non-zero and gives "", which the tests use as proof that nothing was logged.
  static std::string Newest() {
    EventRecord record;
    std::memset(&record, 0, sizeof record);
    if (ReadEvent(0, &record, 0) != 0) return "";
    return std::string(1, record.type) + ":" + record.text;
  }
  // Returns the whole document as text, not just its messages, so a search also hits property
  // names, values and the style sheet reference.
  static std::string Messages(PageDocument* doc) {
    tinyxml2::XMLPrinter printer;
    doc->Print(&printer);
    return printer.CStr();
  }

  std::unique_ptr<model_test::SimSession> session_;
};

TEST_F(BayctlPageTest, ListsSlotsAndPropertiesWithTheirTexts) {
  Doc doc = Manage({});
  tinyxml2::XMLElement* raid = doc->RootElement()->FirstChildElement("nvl_raid");
  ASSERT_NE(raid, nullptr);
  int n = 0;
  for (auto* s = raid->FirstChildElement("slot"); s != nullptr; s = s->NextSiblingElement("slot"), ++n) {
    // Comparing the id with the running count proves that the slots are numbered from 0 without
    // gaps and in document order.
    EXPECT_EQ(s->IntAttribute("id", -1), n);
    EXPECT_EQ(Child(s, "name"), "Slot " + std::to_string(n) + " Status");
    EXPECT_EQ(Child(s, "status"), "normal");
    // Searching backwards from position 0 can only match at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(Child(s, "location").rfind("Device_", 0), 0u) << Child(s, "location");
  }
  // Without this count a page with no slots would pass, because the loop above would never run.
  EXPECT_EQ(n, 4);

  // In this table only Fan Mode, whose value is picked from a list of texts, has the type 1; the
  // numeric readings and the threshold have 0.
  struct Case {
    const char* name;
    const char* text;
    const char* type;
  } cases[] = {
      {"Fan 1 Status(RPM)", "5200", "0"},
      {"Enclosure Temperature(C)", "34", "0"},
      {"12V Output(mv)", "12050", "0"},
      {"Temperature Threshold(C)", "50", "0"},
      {"Fan Mode", "Auto", "1"},
  };
  for (const Case& c : cases) {
    tinyxml2::XMLElement* a = Attribute(doc.get(), c.name);
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(Child(a, "valuestring"), c.text) << c.name;
    EXPECT_EQ(Child(a, "valuetype"), c.type) << c.name;
  }
  tinyxml2::XMLElement* mode = Attribute(doc.get(), "Fan Mode");
  const char* expected[] = {"Auto", "Quiet", "Full Speed"};
  int v = 0;
  for (auto* o = mode->FirstChildElement("othervaluestring"); o != nullptr; o = o->NextSiblingElement("othervaluestring"), ++v) {
    // Has to be fatal: a fourth choice would otherwise read past the end of expected.
    ASSERT_LT(v, 3);
    EXPECT_EQ(o->IntAttribute("num", -1), v);
    EXPECT_STREQ(o->GetText(), expected[v]);
    EXPECT_STREQ(o->Attribute("id"), expected[v]);
  }
  EXPECT_EQ(v, 3);
  EXPECT_EQ(Messages(doc.get()).find("bayctl.xsl") != std::string::npos, true);
}

// A latched fault word is shown on every view and logged by none: the monitor logs it when it
// appears and when it clears.
TEST_F(BayctlPageTest, LatchedFaultsAreShownAndNeverLoggedByThePage) {
  // The word 0x6 has two bits set, and two fault texts are expected in the property below.
  const char* fault[] = {"set-fault", "0", "0x6"};
  ASSERT_EQ(nvlsim_device_command("enclosure-processor", fault, 3), 0);
  // A negative count is taken as 0, here and after the views, so that the two numbers can be
  // compared even when there is no log to count.
  const int before = CountEventLines() < 0 ? 0 : CountEventLines();
  // Several views are needed to catch a page that logs the fault again each time it is shown.
  for (int view = 0; view < 3; ++view) {
    Doc doc = Manage({});
    tinyxml2::XMLElement* a = Attribute(doc.get(), "Email Notify");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Child(a, "valuestring"), "Fan 2 too slow. Fan 3 too slow. ");
  }
  EXPECT_EQ(CountEventLines() < 0 ? 0 : CountEventLines(), before) << Newest();
}

TEST_F(BayctlPageTest, ThresholdIsWrittenReadBackAndLoggedWithTheLibrarysTexts) {
  Doc before = Manage({});
  // The index is taken from the page itself, as a browser would send it, so the test does not
  // depend on the order of properties in the script.
  const std::string index = Child(Attribute(before.get(), "Temperature Threshold(C)"), "index");
  // The fraction of 45.9 is cut off, not rounded, so 45 is written. The posted old value and name
  // are false on purpose: the event must still say 50 and use the library's name.
  Doc doc = Manage({{"indexthreshold", index}, {"valuethreshold", "45.9"}, {"oldvalue", "forged"},
                    {"oldname", "forged name"}});
  EXPECT_EQ(Child(Attribute(doc.get(), "Temperature Threshold(C)"), "valuestring"), "45");
  EXPECT_EQ(Newest(), "I:Temperature Threshold(C) change (50 - 45)");
}

TEST_F(BayctlPageTest, RefusedOrRejectedWritesChangeNothing) {
  Doc before = Manage({});
  const std::string index = Child(Attribute(before.get(), "Temperature Threshold(C)"), "index");
  // A null message means that only the unchanged value and the empty log are checked for that
  // case. The first case posts a 45 that is accepted when the user has rights, so its refusal can
  // only come from the rights.
  struct Case {
    Params params;
    uint32_t rights;
    const char* message;
  } cases[] = {
      {{{"indexthreshold", index}, {"valuethreshold", "45"}, {"oldvalue", "50"}, {"oldname", "x"}}, 0u,
       "Insufficient privilege!"},
      {{{"indexthreshold", index}, {"valuethreshold", "abc"}, {"oldvalue", "50"}, {"oldname", "x"}}, 0xFFFFFFFFu,
       "Invalid valuethreshold 'abc': a whole number from 0 to 2147483647 (a fraction is cut off) is allowed."},
      {{{"indexthreshold", index}, {"valuethreshold", "1e30"}, {"oldvalue", "50"}, {"oldname", "x"}}, 0xFFFFFFFFu,
       "Invalid valuethreshold '1e30'"},
      // Out of the script's range: the library refuses, the page shows the old value, no event.
      {{{"indexthreshold", index}, {"valuethreshold", "95"}, {"oldvalue", "50"}, {"oldname", "x"}}, 0xFFFFFFFFu,
       nullptr},
      {{{"indexbuzzer", "9"}, {"oldname", "x"}}, 0u, "Insufficient privilege!"},
  };
  // All cases share one session, so a write that slipped through would also show up as a wrong
  // threshold in the cases after it.
  for (const Case& c : cases) {
    // Emptied for each case, so that an event found below belongs to this case.
    DeleteEventLog(0);
    Doc doc = Manage(c.params, c.rights);
    EXPECT_EQ(Child(Attribute(doc.get(), "Temperature Threshold(C)"), "valuestring"), "50");
    EXPECT_EQ(Newest(), "");
    if (c.message != nullptr) {
      EXPECT_NE(Messages(doc.get()).find(c.message), std::string::npos) << c.message;
    }
  }
}

TEST_F(BayctlPageTest, NumbersNotWhollyGivenAreRefusedNamingTheField) {
  Doc before = Manage({});
  const std::string index = Child(Attribute(before.get(), "Temperature Threshold(C)"), "index");
  const std::string buzzer = Child(Attribute(before.get(), "Buzzer"), "index");
  // The buzzer's state before any bad request, against which each answer is compared, as its
  // starting text is not fixed by this test.
  const std::string sounding = Child(Attribute(before.get(), "Buzzer"), "valuestring");
  // Covers empty text, signs, leading blanks, trailing letters, hexadecimal, a number above
  // 2147483647, and fractions that are incomplete or have two points. A proper fraction such as
  // 45.9 is missing here because the threshold accepts it.
  for (const char* bad : {"", "abc", "1x", "-1", "99999999999", " 1", "+1", "1.", "4.5.6", "0x2d", " 45"}) {
    // Each try spoils one field and keeps the others good, so the error can only be about that
    // field. The order must match the fields array below, as both are read with the same i.
    const Params tries[] = {{{"indexthreshold", bad}, {"valuethreshold", "45"}, {"oldvalue", "50"}, {"oldname", "x"}},
                            {{"indexthreshold", index}, {"valuethreshold", bad}, {"oldvalue", "50"}, {"oldname", "x"}},
                            {{"indexbuzzer", bad}, {"oldname", "x"}}};
    const char* fields[] = {"indexthreshold", "valuethreshold", "indexbuzzer"};
    for (int i = 0; i < 3; ++i) {
      DeleteEventLog(0);
      Doc doc = Manage(tries[i]);
      // Stops after the upper limit, because that is the part of the message expected for all
      // three fields.
      const std::string shown = std::string("Invalid ") + fields[i] + " '" + bad + "': a whole number from 0 to 2147483647";
      EXPECT_NE(Messages(doc.get()).find(shown), std::string::npos) << fields[i] << "=" << bad;
      EXPECT_EQ(Child(Attribute(doc.get(), "Temperature Threshold(C)"), "valuestring"), "50") << bad;
      EXPECT_EQ(Child(Attribute(doc.get(), "Buzzer"), "valuestring"), sounding) << bad;
      EXPECT_EQ(Newest(), "") << fields[i] << "=" << bad;
    }
  }
}

TEST_F(BayctlPageTest, BuzzerWriteSilencesItIsLoggedWithItsNameAndWaits) {
  // A new fault sounds the buzzer (which sounds on once the fault word is cleared); the page's
  // buzzer write (value 1) silences it.
  const char* fault[] = {"set-fault", "0", "0x80000000"};
  ASSERT_EQ(nvlsim_device_command("enclosure-processor", fault, 3), 0) << nvlsim_last_error();
  const char* cleared[] = {"set-fault", "0", "0"};
  ASSERT_EQ(nvlsim_device_command("enclosure-processor", cleared, 3), 0) << nvlsim_last_error();
  Doc before = Manage({});
  // Makes sure that the buzzer really sounds first; without this the "Off" below could be its
  // resting state and prove nothing.
  EXPECT_EQ(Child(Attribute(before.get(), "Buzzer"), "valuestring"), "Sounding");
  const std::string index = Child(Attribute(before.get(), "Buzzer"), "index");
  // Forgets any pause made by the listing above, so that the count covers the write request alone.
  g_sleeps = 0;
  Doc doc = Manage({{"indexbuzzer", index}, {"oldname", "forged"}});
  // This one pause is the one after a buzzer write. A second would mean that the listing had to be
  // tried again.
  EXPECT_EQ(g_sleeps, 1);
  EXPECT_EQ(Child(Attribute(doc.get(), "Buzzer"), "valuestring"), "Off");
  // The event carries the library's property name and not the posted "forged".
  EXPECT_EQ(Newest(), "I:Buzzer");
  // The enclosure's alarm is not the controller's: the answer says which one was muted and where
  // the other one is muted, since a controller may still sound.
  EXPECT_NE(Messages(doc.get()).find("The enclosure's alarm has been muted. The controller's alarm is muted apart, "
                                     "with Mute controller alarm on the Arrays page."),
            std::string::npos)
      << Messages(doc.get());
}

TEST_F(BayctlPageTest, SensorPicturesAreDrawnIntoThePrivateFolder) {
  // Kept so that the shared handler can be given its folders back at the end.
  const std::string root = Handler()->webRoot, temp = Handler()->tempDir;
  // The templates come from the source tree while the output goes to a folder of the test, so the
  // two can be told apart below.
  Handler()->webRoot = std::string(ZB_SOURCE_DIR) + "/webguiroot/";
  Handler()->tempDir = model_test::FolderEnvironment::Folder().Path() + "/pagetemp/";
  zb::platform::MakeDirs(Handler()->tempDir, 0700);
  Doc doc = Manage({});
  struct Case {
    const char* name;
    int x, y;  // a point the drawing covers
  } cases[] = {{"Fan 1 Status(RPM)", 60, 60}, {"12V Output(mv)", 60, 60}, {"Enclosure Temperature(C)", 42, 17}};
  // Pictures are named after the property's index. The points are the gauge centre (60, 60), where
  // every needle ends, and (42, 17), the first pixel of a bar.
  for (const Case& c : cases) {
    const std::string id = Child(Attribute(doc.get(), c.name), "index");
    BmpImage image;
    ASSERT_GT(image.Load(Handler()->tempDir + "images/" + id + ".bmp"), 0) << c.name;
    EXPECT_EQ(image.GetPixel(c.x, c.y), 0xFF0000u) << c.name;
    BmpImage installed;
    // A result of 0 means that no picture can be read under that name in the web root, so the
    // drawing went to the private folder only.
    EXPECT_EQ(installed.Load(Handler()->webRoot + "images/" + id + ".bmp"), 0) << "web root written: " << c.name;
  }
  // Enclosure temperature 34 of 100: a bar of 62 pixels.
  BmpImage bar;
  ASSERT_GT(bar.Load(Handler()->tempDir + "images/" + Child(Attribute(doc.get(), "Enclosure Temperature(C)"), "index") + ".bmp"), 0);
  // The length is 34 x 185 / 100 = 62.9, cut to 62, so columns 42 to 103 are red and 104 is not.
  // Row 20 lies inside the bar's rows 17 to 24.
  EXPECT_EQ(bar.GetPixel(42 + 61, 20), 0xFF0000u);
  EXPECT_NE(bar.GetPixel(42 + 62, 20), 0xFF0000u);
  Handler()->webRoot = root;
  Handler()->tempDir = temp;
}

// The sample script as an integrator might edit it: the temperature reads a name nothing assigned
// and the fault word a misspelt array. Both reads fail when they run: the page shows them as
// unavailable with the reason, draws no picture for them and logs no fault word.
TEST_F(BayctlPageTest, ValuesTheScriptCouldNotReadAreShownAsUnavailable) {
  std::string text = ReadText(std::string(ZB_SOURCE_DIR) + "/bayctl/samples/bayctl.conf");
  const std::string temperature = "read=@st[18] << 24 >> 24";
  const std::string faults = "read=@st[26] << 24 | @st[27] << 16 | @st[28] << 8 | @st[29]";
  // These must hold before the replacements: std::string::replace throws when it is given npos as
  // the position.
  ASSERT_NE(text.find(temperature), std::string::npos);
  ASSERT_NE(text.find(faults), std::string::npos);
  text.replace(text.find(temperature), temperature.size(), "read=y + 1");
  text.replace(text.find(faults), faults.size(), "read=@stat[26]");
  const std::string path = model_test::FolderEnvironment::Folder().Path() + "/edited.conf";
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // library reads it below.
  std::ofstream(path, std::ios::binary) << text;
  // SetUp has already started the library with the unchanged sample, so it is stopped before it is
  // started with the edited copy.
  nvl_bayctl_deinit();
  ASSERT_EQ(nvl_bayctl_init(path.c_str()), 0);

  const std::string root = Handler()->webRoot, temp = Handler()->tempDir;
  Handler()->webRoot = std::string(ZB_SOURCE_DIR) + "/webguiroot/";
  // A folder of its own, so that a picture left by the drawing test cannot be mistaken for one
  // drawn here.
  Handler()->tempDir = model_test::FolderEnvironment::Folder().Path() + "/unreadtemp/";
  zb::platform::MakeDirs(Handler()->tempDir, 0700);
  DeleteEventLog(0);
  Doc doc = Manage({});
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {"Enclosure Temperature(C)", "'y' is read before it was assigned"},
      {"Email Notify", "'@stat' is read before it was assigned"},
  };
  for (const auto& c : cases) {
    tinyxml2::XMLElement* a = Attribute(doc.get(), c.name);
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(Child(a, "valuestring"), "N/A") << c.name;
    EXPECT_EQ(Child(a, "value"), "N/A") << c.name;
    EXPECT_NE(Child(a, "readerror").find(c.reason), std::string::npos) << Child(a, "readerror");
    // The reason must begin with "line ", so that whoever edits the script is led to the place of
    // the failed read.
    EXPECT_EQ(Child(a, "readerror").rfind("line ", 0), 0u) << Child(a, "readerror");
    BmpImage image;
    // Load gives 0 for a file that does not exist, which here shows that no picture was drawn for
    // an unreadable value.
    EXPECT_EQ(image.Load(Handler()->tempDir + "images/" + Child(a, "index") + ".bmp"), 0) << c.name;
  }
  EXPECT_EQ(Messages(doc.get()).find("-842150451"), std::string::npos);
  // The readings that work are shown as before, and no fault word was made up.
  EXPECT_EQ(Child(Attribute(doc.get(), "Fan 1 Status(RPM)"), "valuestring"), "5200");
  // Child gives "" for a missing element too, so this accepts a page that leaves readerror out for
  // good readings.
  EXPECT_EQ(Child(Attribute(doc.get(), "Fan 1 Status(RPM)"), "readerror"), "");
  EXPECT_EQ(Newest(), "");
  Handler()->webRoot = root;
  Handler()->tempDir = temp;
}

TEST_F(BayctlPageTest, NoPropertiesGiveTheErrorAfterASecondTry) {
  // With the library stopped the listing has no properties, which leads the page into its second
  // try.
  nvl_bayctl_deinit();
  Doc doc = Manage({});
  // One pause stands for exactly two tries; more would mean that the page keeps on trying.
  EXPECT_EQ(g_sleeps, 1);
  EXPECT_NE(Messages(doc.get()).find("Failed to get SAF-TE Enclosure Information."), std::string::npos);
  // The slots do not come from the script library, so they must still be listed when it reports
  // nothing.
  EXPECT_NE(doc->RootElement()->FirstChildElement("nvl_raid")->FirstChildElement("slot"), nullptr);
}

}  // namespace

}  // namespace zb
