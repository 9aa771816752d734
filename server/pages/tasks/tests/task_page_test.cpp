// task.cgi against the simulated machine and a real task file: the page, adding tasks of every kind
// from the form, refusals, deleting, and the task right.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/core/access/user_record.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/server_state.h"
#include "server/events/tasks/task_store.h"
#include "server/model/raid_system.h"
#include "server/model/task_record.h"
#include "server/pages/arrays/tests/arrays_test_support.h"
#include "server/pages/tasks/task_page.h"
#include "server/views/tests/views_test_support.h"

namespace zb {

namespace {

using Doc = std::unique_ptr<PageDocument>;
using Params = std::map<std::string, std::string>;
using arrays_test::At;

// Fixture that gives each test an empty task store: the task file is removed before and after the
// test, so what Stored() returns was added by that test alone. Requests go through ManageTasks,
// which puts the checks of right and method under test along with the actions.
class TaskPageTest : public views_test::ModelTest {
 protected:
  // The tests lean on its contents: at least one array that can be verified, and Critical_R5 as
  // the sole array offered for a rebuild.
  const char* Scenario() const override { return "array-states.json"; }
  void SetUp() override {
    ModelTest::SetUp();
    SetServerDriver("nvliop", 0);
    BuildDataPaths();
    // The path is asked for after BuildDataPaths, and a file left by an aborted run goes before
    // the forwarders are registered. If there is no file, unlink fails, which does no harm.
    unlink(TaskFilePath().c_str());
    RegisterTaskForwarders();
  }
  void TearDown() override { unlink(TaskFilePath().c_str()); }

  // The defaults are a request that is let through, posted and with the task right, so a test
  // names a right or a method only where it wants a refusal.
  Doc Manage(const Params& params, uint32_t rights = TaskRight, int method = HttpRequest::kMethodPost) {
    auto request = arrays_test::Request(params, method);
    SessionInfo session = arrays_test::Session(rights);
    return Doc(ManageTasks(arrays_test::Handler(), request.get(), &session));
  }
  // The tasks as the page lists them. The pointers lead into doc and are valid only as long as it
  // lives; a page without tasks gives an empty vector.
  static std::vector<const tinyxml2::XMLElement*> Tasks(const PageDocument* doc) {
    std::vector<const tinyxml2::XMLElement*> out;
    const tinyxml2::XMLElement* tasks = At(doc, "tasks");
    for (const tinyxml2::XMLElement* t = tasks ? tasks->FirstChildElement("task") : nullptr; t;
         t = t->NextSiblingElement("task")) {
      out.push_back(t);
    }
    return out;
  }
  // The id attribute of the first candidate of a list ("verify_arrays/arrays", "check_disk/disks").
  static std::string FirstCandidate(const PageDocument* doc, const std::string& path, const char* element) {
    // A missing list, an empty list and a missing id all give "", so callers check for an empty
    // string before they use the result.
    const tinyxml2::XMLElement* list = At(doc, "tasks/" + path);
    const tinyxml2::XMLElement* first = list ? list->FirstChildElement(element) : nullptr;
    return first && first->Attribute("id") ? first->Attribute("id") : "";
  }
  // Reads the records through the model and not through the page, which shows what was really
  // stored, including flags, interval and day.
  static std::vector<TaskRecord> Stored() {
    std::vector<TaskRecord> out;
    TaskRecord t;
    for (int n = 0; RaidSystem::GetInstance()->GetTask(&t, n) == 0; ++n) out.push_back(t);
    return out;
  }
};

// Follows one weekly verify task through its life: the empty page, the add, the listing, the
// stored record, a refused delete by link, the posted delete and two deletes that must fail.
TEST_F(TaskPageTest, PageShapeAndWeeklyVerifyAddedAndDeleted) {
  Doc page = Manage({});
  EXPECT_STREQ(page->root->Attribute("title"), "Task Management");
  EXPECT_EQ(views_test::ChildNames(page->root)[0], "server_time");
  // The form's default start has not passed: the next full hour.
  {
    const tinyxml2::XMLElement* start = At(page.get(), "server_time");
    // Turns the page's fields back into a time_t. std::tm counts years from 1900 and months from
    // 0, hence the two subtractions.
    std::tm tm{};
    tm.tm_year = std::stoi(views_test::ChildText(start, "year")) - 1900;
    tm.tm_mon = std::stoi(views_test::ChildText(start, "month")) - 1;
    tm.tm_mday = std::stoi(views_test::ChildText(start, "day"));
    tm.tm_hour = std::stoi(views_test::ChildText(start, "hour"));
    // Lets mktime work out whether daylight saving time applies; a fixed value could shift the
    // result by an hour.
    tm.tm_isdst = -1;
    const std::time_t now = std::time(nullptr);
    EXPECT_GT(std::mktime(&tm), now);
    // The bound is inclusive: at 14:20 the default of 15:00 is 40 minutes ahead, but at 14:00:00
    // sharp it is the full 3600 seconds.
    EXPECT_LE(std::mktime(&tm), now + 3600);
    EXPECT_EQ(views_test::ChildText(start, "minute"), "0");
  }
  EXPECT_EQ(views_test::ChildText(At(page.get(), "tasks"), "dqm_task"), "1");
  ASSERT_NE(At(page.get(), "tasks/verify_arrays"), nullptr);
  ASSERT_NE(At(page.get(), "tasks/rebuild_arrays"), nullptr);
  const std::string array = FirstCandidate(page.get(), "verify_arrays/arrays", "array");
  // Stops here because the form below needs a real array id; an empty one would fail later with a
  // less telling message.
  ASSERT_FALSE(array.empty()) << "the scenario has no array to verify";

  // The start is put together from two groups of fields: the date from from_year, from_month and
  // from_day, the time of day from the every_ fields.
  Doc added = Manage({{"func", "AddTask"},       {"tasktype", "verify"},  {"taskname", "weekly"},
                      {"radio_arrid", array},    {"occurstype", "every"}, {"every", "1"},
                      {"everytype", "Week(s)"},  {"weekday", "Friday"},   {"from_year", "2026"},
                      {"from_month", "1"},       {"from_day", "2"},       {"every_hour", "3"},
                      {"every_minute", "0"},     {"every_second", "0"},   {"enddate", "none"}});
  EXPECT_EQ(arrays_test::Messages(added.get()), std::vector<std::string>{"info: The task has been added."});
  auto tasks = Tasks(added.get());
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(views_test::ChildText(tasks[0], "name"), "weekly");
  const std::string description = views_test::ChildText(tasks[0], "description");
  // Only the end of the sentence is compared, as the part before it holds the name of whichever
  // array the scenario lists first.
  EXPECT_NE(description.find("every week on Friday at 03:00:00 from 2026-1-2."), std::string::npos) << description;
  const std::vector<TaskRecord> stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  // Written as numbers, 0x405 in all, so the test also fails when the value of a flag constant
  // changes. The unary plus hands gtest a copy instead of a reference to the record's member.
  EXPECT_EQ(+stored[0].flags, 0x4u | 0x1u | 0x400u);
  EXPECT_EQ(+stored[0].interval, 1u);
  // Friday, counted from Sunday as 0.
  EXPECT_EQ(+stored[0].day, 5u);
  EXPECT_EQ(+stored[0].end, kNoEndDate);

  // A link cannot delete; the posted form can.
  const std::string id = tasks[0]->Attribute("id");
  Doc linked = Manage({{"func", "DeleteTask"}, {"check_0", id}}, TaskRight, HttpRequest::kMethodGet);
  EXPECT_EQ(Tasks(linked.get()).size(), 1u);
  Doc deleted = Manage({{"func", "DeleteTask"}, {"check_0", id}});
  EXPECT_TRUE(Tasks(deleted.get()).empty());
  EXPECT_EQ(arrays_test::Messages(deleted.get()), std::vector<std::string>{"info: 1 task has been deleted."});
  // Gone already, or no comma at all: an error, never a reported delete of nothing.
  for (const std::string& bad : {id, std::string("nocomma")}) {
    Doc again = Manage({{"func", "DeleteTask"}, {"check_0", bad}});
    // Must be an ASSERT: the next check reads element 0.
    ASSERT_EQ(arrays_test::Messages(again.get()).size(), 1u) << bad;
    // The two messages come from different steps. The used id splits well and fails in ChangeTask,
    // which supplies the store's text; the other has no comma and never reaches the store.
    EXPECT_EQ(arrays_test::Messages(again.get())[0],
              bad == id ? "error: Failed to delete the task schedule." : "error: Parameter error.");
  }
}

// The rebuild form offers every array a rebuild task can start on: on array-states.json the
// critical RAID 5 (a failed member, a hot spare to take in), and no array that rebuilds already,
// is healthy, disabled or busy with another task; a rebuild task for it is stored.
TEST_F(TaskPageTest, RebuildFormOffersTheCriticalArray) {
  Doc page = Manage({});
  std::vector<std::string> names;
  std::string critical;
  const tinyxml2::XMLElement* list = At(page.get(), "tasks/rebuild_arrays/arrays");
  // If the list is missing, the loop does not run, and the comparison of names below reports it.
  for (const tinyxml2::XMLElement* a = list ? list->FirstChildElement("array") : nullptr; a;
       a = a->NextSiblingElement("array")) {
    names.push_back(views_test::ChildText(a, "name"));
    if (names.back() == "Critical_R5") critical = a->Attribute("id");
  }
  // Comparing the whole list also catches an array that is offered but should not be.
  EXPECT_EQ(names, std::vector<std::string>{"Critical_R5"});
  ASSERT_FALSE(critical.empty());
  // No occurstype is sent, yet the stored task carries the Once flag: a rebuild runs one time. The
  // start has to lie in the future, or the task would be refused as having passed.
  Doc added = Manage({{"func", "AddTask"},      {"tasktype", "rebuild"}, {"taskname", "mend"},
                      {"radio_arrid", critical}, {"start_year", "2030"},  {"start_month", "1"},
                      {"start_day", "2"},        {"start_hour", "3"},     {"start_minute", "0"},
                      {"start_second", "0"}});
  EXPECT_EQ(arrays_test::Messages(added.get()), std::vector<std::string>{"info: The task has been added."});
  const std::vector<TaskRecord> stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(+stored[0].flags, TaskFlags::Enabled | TaskFlags::Rebuild | TaskFlags::Once);
  EXPECT_STREQ(stored[0].targetName, "Critical_R5");
}

// Changes one field at a time in a form that is otherwise valid, and checks both the message and
// that the store stays empty.
TEST_F(TaskPageTest, RefusalsStoreNothing) {
  // The temporary page lives until the end of this statement, and the id is returned as a string
  // of its own, so nothing points into the page afterwards.
  const std::string array = FirstCandidate(Manage({}).get(), "verify_arrays/arrays", "array");
  // The start is the last second the form's ranges allow, so the hour 24 and year 2032 cases below
  // are each just one step outside.
  const Params onceVerify = {{"func", "AddTask"}, {"tasktype", "verify"},  {"taskname", "once"},
                             {"radio_arrid", array}, {"occurstype", "onetime"}, {"start_year", "2031"},
                             {"start_month", "12"},  {"start_day", "31"},      {"start_hour", "23"},
                             {"start_minute", "59"}, {"start_second", "59"}};
  // A malformed date or time is refused with its field's name, value and range; a missing one,
  // like start_day here, gets the general date message because no refusal text was set for it.
  const struct {
    const char* name;
    const char* value;  // null: removed
    const char* message;
  } cases[] = {
      {"start_year", "2032", "error: Invalid start_year '2032': a whole number from 2000 to 2031 is allowed."},
      {"start_hour", "24", "error: Invalid start_hour '24': a whole number from 0 to 23 is allowed."},
      {"start_minute", "1x", "error: Invalid start_minute '1x': a whole number from 0 to 59 is allowed."},
      {"start_day", nullptr, "error: Date or time format error! (2000<year<2031)"},
      {"radio_arrid", nullptr, "error: Parameter error."},
      {"radio_arrid", "arr_0", "error: Parameter error."},
      {"taskname", nullptr, "error: Parameter error."},
      {"occurstype", nullptr, "error: Parameter error."},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that changes do not add up.
    Params p = onceVerify;
    if (c.value == nullptr) {
      p.erase(c.name);
    } else {
      p[c.name] = c.value;
    }
    Doc doc = Manage(p);
    EXPECT_EQ(arrays_test::Messages(doc.get()), std::vector<std::string>{c.message}) << c.name;
    EXPECT_TRUE(Stored().empty()) << c.name;
  }
  // A one-time task whose start has passed could never run: refused with the reason, for a verify
  // as for a rebuild.
  for (const char* type : {"verify", "rebuild"}) {
    // 2001 lies within the accepted years, so the form's range check lets it through and the
    // comparison with the clock must refuse it.
    Params past = onceVerify;
    past["tasktype"] = type;
    past["start_year"] = "2001";
    Doc doc = Manage(past);
    const std::vector<std::string> messages = arrays_test::Messages(doc.get());
    ASSERT_EQ(messages.size(), 1u) << type;
    // rfind with position 0 is a test for a prefix. The message goes on with the server's current
    // time, which differs from run to run, so the expected text stops after the first two digits
    // of its year.
    EXPECT_EQ(messages[0].rfind("error: The task cannot run: its start time 2001-12-31 23:59:59 has passed. Give a "
                                "start after the server's time, 20",
                                0),
              0u)
        << messages[0];
    EXPECT_TRUE(Stored().empty()) << type;
  }
  // The unchanged form is accepted, which shows that the refusals above came from the changed
  // field and not from a fault in the form itself.
  Doc stored = Manage(onceVerify);
  EXPECT_EQ(arrays_test::Messages(stored.get()), std::vector<std::string>{"info: The task has been added."});
  EXPECT_EQ(Stored().size(), 1u);
  // Without the task right: the array page, nothing added.
  Doc refused = Manage(onceVerify, ArrayRights);
  // The title shows which page answered: a refused user gets the array page, not the task list.
  EXPECT_STREQ(refused->root->Attribute("title"), "Array Management");
  EXPECT_EQ(arrays_test::Messages(refused.get()), std::vector<std::string>{"error: Insufficient privilege!"});
  // Still the one task from the accepted form, so the refused request added nothing.
  EXPECT_EQ(Stored().size(), 1u);
}

// A weekday or a day of the month that is none is refused by name, never read as Sunday or stored.
TEST_F(TaskPageTest, ADayThatIsNoneIsRefused) {
  // Every row has one bad field, the one its schedule uses: the weekday for weekly and biweekly,
  // the day of the month for monthly. The other field is valid, so the message can come from one
  // cause only.
  const struct {
    const char* weekday;
    const char* monthday;
    const char* occurs;
    const char* message;
  } cases[] = {
      {"Someday", "1", "biweekly",
       "error: Invalid weekday: one of Sunday, Monday, Tuesday, Wednesday, Thursday, Friday and Saturday is allowed."},
      {"", "1", "weekly",
       "error: Invalid weekday: one of Sunday, Monday, Tuesday, Wednesday, Thursday, Friday and Saturday is allowed."},
      {"Friday", "1x", "monthly", "error: Invalid monthday '1x': a whole number from 1 to 31 is allowed."},
      {"Friday", "32", "monthly", "error: Invalid monthday '32': a whole number from 1 to 31 is allowed."},
  };
  for (const auto& c : cases) {
    // A disk-health task takes its schedule from occurstype2 and is sent here without a target or
    // a start date.
    Doc doc = Manage({{"func", "AddTask"}, {"tasktype", "dqm"}, {"taskname", "health"}, {"occurstype2", c.occurs},
                      {"weekday", c.weekday}, {"monthday", c.monthday}, {"start_hour", "3"}, {"start_minute", "0"},
                      {"start_second", "0"}});
    EXPECT_EQ(arrays_test::Messages(doc.get()), std::vector<std::string>{c.message}) << c.weekday << c.monthday;
    EXPECT_TRUE(Stored().empty());
  }
}

// The first request stores the task; the same form sent again must be refused by the store and
// leave one record.
TEST_F(TaskPageTest, DiskHealthTaskAndItsDuplicate) {
  const Params dqm = {{"func", "AddTask"},   {"tasktype", "dqm"},     {"taskname", "health"},
                      {"occurstype2", "biweekly"}, {"weekday", "Friday"}, {"start_hour", "3"},
                      {"start_minute", "0"}, {"start_second", "0"}};
  Doc doc = Manage(dqm);
  EXPECT_EQ(arrays_test::Messages(doc.get()), std::vector<std::string>{"info: The task has been added."});
  std::vector<TaskRecord> stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  // 0x8404 in all; 0x4 and 0x400 also appear in the weekly verify task of the first test, and
  // 0x8000 takes the place of its 0x1.
  EXPECT_EQ(+stored[0].flags, 0x4u | 0x8000u | 0x400u);
  // Biweekly is stored as a weekly task with interval 2, which DescribeTask words as "every 2
  // weeks".
  EXPECT_EQ(+stored[0].interval, 2u);
  EXPECT_EQ(+stored[0].day, 5u);
  // The whole sentence can be compared here, as a health task names no array or disk from the
  // scenario.
  EXPECT_EQ(views_test::ChildText(Tasks(doc.get())[0], "description"), "Check all disks every 2 weeks on Friday at 03:00:00");
  Doc again = Manage(dqm);
  EXPECT_EQ(arrays_test::Messages(again.get()), std::vector<std::string>{"error: Failed to new a task schedule."});
  EXPECT_EQ(Stored().size(), 1u);
}

// Each ticked disk becomes a task of its own. The number in check_<n> is the disk's position and
// the value is its id.
TEST_F(TaskPageTest, CheckDiskTasksInPositionOrder) {
  Doc page = Manage({});
  const tinyxml2::XMLElement* disks = At(page.get(), "tasks/check_disk/disks");
  // ShowTasks leaves check_disk out when the driver cannot check disks, so there is nothing to
  // test in that case.
  if (disks == nullptr) GTEST_SKIP() << "the simulated driver offers no disk check";
  std::vector<std::string> ids;
  // Two disks are enough to see an order, so the loop stops after the second.
  for (const tinyxml2::XMLElement* d = disks->FirstChildElement("disk"); d && ids.size() < 2;
       d = d->NextSiblingElement("disk")) {
    ids.push_back(d->Attribute("id"));
  }
  ASSERT_EQ(ids.size(), 2u);
  // The positions run against the page's order: the first disk gets 7 and the second gets 2. Tasks
  // stored in page order would therefore fail the last two checks.
  const std::map<std::string, std::string> form = {
      {"func", "AddTask"},    {"tasktype", "checkdisk"}, {"taskname", "scan"},   {"check_7", ids[0]},
      {"check_2", ids[1]},    {"fix", "fix"},            {"occurstype3", "onetime"}, {"start_year", "2031"},
      {"start_month", "2"},   {"start_day", "3"},        {"start_hour", "1"},    {"start_minute", "2"},
      {"start_second", "3"}};
  // A ticked disk whose position or id is not one refuses the request: nothing is added.
  const std::pair<const char*, const char*> bad[] = {
      {"check_300", "Invalid check_300 '300': a whole number from 0 to 255 is allowed."},
      {"check_abc", "Invalid check_abc 'abc': a whole number from 0 to 255 is allowed."},
  };
  // The bad entry joins two valid ones, so the request must be refused as a whole instead of
  // adding the two good disks.
  for (const auto& [name, message] : bad) {
    std::map<std::string, std::string> wrong = form;
    wrong[name] = ids[0];
    Doc refused = Manage(wrong);
    EXPECT_EQ(arrays_test::Messages(refused.get()), std::vector<std::string>{std::string("error: ") + message});
  }
  // Four ways for an id to be wrong: the number zero, no digits, a character after the digits, and
  // an empty value. Position 5 falls between the valid 2 and 7, so a good disk comes before the
  // bad one.
  for (const char* value : {"disk_0", "disk_", "disk_10x", ""}) {
    std::map<std::string, std::string> wrong = form;
    wrong["check_5"] = value;
    Doc refused = Manage(wrong);
    EXPECT_EQ(arrays_test::Messages(refused.get()),
              std::vector<std::string>{"error: Invalid check_5 '" + std::string(value) + "': an id of the form name_<n> with n a hexadecimal number up to fffffffe is allowed."});
  }
  // One check after both loops is enough: a task stored by any of the refused requests would still
  // be there.
  ASSERT_TRUE(Stored().empty());
  Doc doc = Manage(form);
  EXPECT_EQ(arrays_test::Messages(doc.get()), std::vector<std::string>{"info: 2 tasks have been added."});
  const std::vector<TaskRecord> stored = Stored();
  ASSERT_EQ(stored.size(), 2u) << ids[0] << " " << ids[1] << " " << Tasks(doc.get()).size();
  // 0x1114 in all, the same for both disks, since they share one form and differ only in their
  // target.
  for (const TaskRecord& t : stored) EXPECT_EQ(+t.flags, 0x4u | 0x10u | 0x1000u | 0x100u);
  // Position 2 comes first: its disk's task was stored first.
  EXPECT_EQ(+stored[0].deviceId, std::stoul(ids[1].substr(5), nullptr, 16));
  // substr(5) skips "disk_"; what follows is hexadecimal, so "disk_1a" stands for device 26.
  EXPECT_EQ(+stored[1].deviceId, std::stoul(ids[0].substr(5), nullptr, 16));
}

}  // namespace

}  // namespace zb
