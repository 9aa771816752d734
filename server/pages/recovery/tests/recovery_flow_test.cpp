// The recovery list, backup, restore, clear and recover flows against the simulated machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/core/access/user_record.h"
#include "server/core/runtime/data_paths.h"
#include "nvlio/nvlsim.h"
#include "server/model/array_recovery.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/model/tests/sim_session.h"
#include "server/pages/arrays/array_manager.h"
#include "server/pages/arrays/tests/arrays_test_support.h"
#include "server/pages/create/create_pages.h"
#include "server/pages/create/tests/create_test_support.h"
#include "server/pages/recovery/recover_array.h"
#include "server/pages/recovery/recovery_page.h"
#include "server/views/device_ids.h"
#include "server/views/tests/views_test_support.h"

namespace zb {

namespace {

using arrays_test::At;
using arrays_test::Messages;
using Doc = std::unique_ptr<PageDocument>;
using Lines = std::vector<std::string>;
using Params = std::map<std::string, std::string>;

// Drives the page as a browser would, with requests built in memory, and judges the outcome from
// three sides: the returned document, the arrays of the refreshed model, and the record table or
// files. The helpers are static because they work on the process-wide model and recovery table and
// not on members of the fixture.
class RecoveryFlowTest : public views_test::ModelTest {
 protected:
  // The recovery list path is moved into the test's own folder, so the uploads that the restore
  // tests leave or look for lie there.
  void SetUp() override {
    RegisterRecoveryPages();
    SetRecoveryListPath(Folder() + "/nvlzbrec.bin");
    Reload();
    ModelTest::SetUp();
  }
  // Eight disks: KEEP uses 0 and 1, FIVE uses 2, 3 and 4, and disks 5 to 7 stay free for tests
  // that create arrays of their own.
  const char* Scenario() const override {
    return create_test::ScenarioFile(
        "recovery", model_test::ScenarioText(8, {{"RAID 1", "KEEP", "[0,1]", 20, ""},
                                                  {"RAID 5", "FIVE", "[2,3,4]", 30, ""}}));
  }
  // The defaults are a session with the array right and a POST, so a test names rights or method
  // only where a refusal is expected because of them.
  static Doc Recman(const Params& params, uint32_t rights = ArrayRights, int method = HttpRequest::kMethodPost) {
    auto request = arrays_test::Request(params, method);
    SessionInfo session = arrays_test::Session(rights);
    return Doc(ManageRecovery(arrays_test::Handler(), request.get(), &session));
  }
  // The restore form's multipart post of `content`, its upload committed as the front commits it
  // and removed afterwards as the front removes it.
  static Doc Restore(const std::string& content, const std::string& controlId = "0") {
    const std::string boundary = "----zbRecoveryList";
    // The upload is the bytes between the blank line after the part's headers and the line break
    // before the closing boundary; that line break belongs to the boundary, not to the content.
    // The content may hold zero bytes, which std::string keeps.
    const std::string body = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"recfile\"; filename=\"list.rec\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n" +
                             content + "\r\n--" + boundary + "--\r\n";
    const std::string text = "POST /recman.cgi?func=Backup&funname=rebackup&ControlId=" + controlId +
                             " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    HttpRequest request;
    // The whole request is handed over at once, with its length, so the parser has to finish in
    // this one call. Content-Length must match the body exactly for that.
    EXPECT_EQ(request.Parse(text.data(), static_cast<int>(text.size())), HttpRequest::kParseComplete);
    // The commit has to come before the page runs, because "rebackup" accepts only an upload that
    // its own request brought.
    EXPECT_TRUE(request.CommitUpload());
    SessionInfo session = arrays_test::Session(ArrayRights);
    Doc doc(ManageRecovery(arrays_test::Handler(), &request, &session));
    // Removal must succeed after a refused restore as well as after a good one, so the page has to
    // leave the committed file for the front to delete.
    EXPECT_TRUE(request.RemoveCommittedUpload());
    return doc;
  }
  // name -> recover_id of the listed records, in page order.
  static std::vector<std::pair<std::string, int>> Listed(const PageDocument* doc) {
    // A document without the "recovers" element gives an empty list here, the same as a page with
    // no listed record; tests that care about the difference look at the element itself.
    std::vector<std::pair<std::string, int>> out;
    const tinyxml2::XMLElement* recovers = At(doc, "nvl_raid/recovers");
    for (auto* r = recovers ? recovers->FirstChildElement("recover") : nullptr; r; r = r->NextSiblingElement("recover")) {
      out.emplace_back(views_test::ChildText(r, "arrayname"), r->IntAttribute("recover_id"));
    }
    return out;
  }
  static int SlotOf(const PageDocument* doc, const std::string& name) {
    for (const auto& [n, id] : Listed(doc)) {
      if (n == name) return id;
    }
    // Also the answer for a record that is stored but not listed because one of its disks is
    // missing.
    return -1;
  }
  // Recovers the listed record of `name` through the page; one info message answers.
  static void RecoverListed(const std::string& name) {
    // The list is requested first because recover_id is a slot of the working table, and building
    // the list is what fills that table and brings the member ids up to date.
    Doc list = Recman({});
    const int slot = SlotOf(list.get(), name);
    // A failed ASSERT leaves only this helper, not the calling test, which is why callers wrap the
    // call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_GE(slot, 0);
    Doc doc = Recman({{"func", "Recover"}, {"recover_id", std::to_string(slot)}});
    const Lines messages = Messages(doc.get());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("info: ", 0), 0u) << messages[0];
  }
  static RaidArray* Named(const std::string& name) {
    RaidSystem* root = RaidSystem::GetInstance();
    // The refresh makes the lookup see what the last request or simulator command changed. Tests
    // copy the values they need for a later comparison instead of reading an old pointer after an
    // array is gone.
    root->Refresh();
    for (int i = 0; i < root->ArrayCount(); ++i) {
      if (root->Arrays()[i]->identifier == name) return static_cast<RaidArray*>(root->Arrays()[i]);
    }
    return nullptr;
  }
  // Goes through the model and not through the page, so the array disappears while its recovery
  // record stays in flash; the recover and restore tests start from that state.
  static void Delete(const std::string& name) {
    RaidArray* array = Named(name);
    ASSERT_NE(array, nullptr) << name;
    ASSERT_EQ(RaidSystem::GetInstance()->DeleteArray(array->id), 0) << name;
  }
  // Binary mode keeps the bytes of a record image as they are. A file that cannot be opened gives
  // an empty string, which the size check of the caller then reports.
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteAll(const std::string& path, const std::string& data) {
    // The stream is a temporary that is closed at the end of this statement, so the data is in the
    // file before the next request runs.
    std::ofstream(path, std::ios::binary) << data;
  }
};

TEST_F(RecoveryFlowTest, ListShowsEveryRecordWithItsDisksAndFillsTheirIds) {
  Doc doc = Recman({});
  const tinyxml2::XMLElement* recovers = At(doc.get(), "nvl_raid/recovers");
  ASSERT_NE(recovers, nullptr);
  EXPECT_EQ(recovers->IntAttribute("totalcount"), 2);
  EXPECT_EQ(recovers->IntAttribute("validcount"), 2);
  EXPECT_EQ(recovers->IntAttribute("conid"), 0);
  // Slot 15 down to slot 0: FIVE was stored after KEEP.
  ASSERT_EQ(Listed(doc.get()).size(), 2u);
  EXPECT_EQ(Listed(doc.get())[0].first, "FIVE");
  EXPECT_EQ(Listed(doc.get())[1].first, "KEEP");
  const tinyxml2::XMLElement* five = recovers->FirstChildElement("recover");
  EXPECT_EQ(views_test::ChildText(five, "ndisk"), "3");
  EXPECT_EQ(views_test::ChildText(five, "arraytype"), "3");
  EXPECT_EQ(views_test::ChildText(five, "arrtypename"), "RAID 5");
  const Lines models = views_test::ChildTexts(five, "disk");
  ASSERT_EQ(models.size(), 3u);
  // The member ids are now those of the disks with the recorded serial numbers.
  SectionLockGuard guard(&RecoveryStateLock());
  // The lock is taken after the page has returned and before the shared table is touched; the
  // reference points into that table, so the lock has to last as long as the comparisons do.
  const ArrayRecoveryRecord& stored = RecoveryTable[SlotOf(doc.get(), "FIVE")];
  for (int i = 0; i < 3; ++i) {
    uint32_t id;
    std::memcpy(&id, &stored.memberIds[i], sizeof id);
    PhysicalDisk* disk = RaidSystem::GetInstance()->FindDisk(id);
    ASSERT_NE(disk, nullptr) << i;
    // Member order counts: FIVE lies on disks 2, 3 and 4, so member 0 must be the disk with serial
    // ZBT00002 and member 2 the one with ZBT00004.
    EXPECT_EQ(disk->serialText, "ZBT0000" + std::to_string(2 + i));
  }
  // The ids went to flash: reading the area again gives the same ids.
  ASSERT_EQ(BackupFlashConfigRecords(0, false), 0);
  // Compares the complete record, so a difference in any field between the working table and the
  // flash is found, not only one in the ids.
  EXPECT_EQ(std::memcmp(&FlashRecordMirror[SlotOf(doc.get(), "FIVE")], &stored, sizeof stored), 0);
}

TEST_F(RecoveryFlowTest, ARecordWithAMissingDiskIsCountedButNotListed) {
  RaidArray* five = Named("FIVE");
  ASSERT_NE(five, nullptr);
  // The id of the last member is noted while the array still exists, since it is the array's own
  // information that tells which disk to pull.
  const uint32_t pulled = devinfo::MemberId(five->info, 2);
  Delete("FIVE");
  ASSERT_EQ(nvlsim_pull_disk(pulled), 0);
  RaidSystem::GetInstance()->Refresh();
  Doc doc = Recman({});
  const tinyxml2::XMLElement* recovers = At(doc.get(), "nvl_raid/recovers");
  // totalcount counts the stored records and validcount those whose disks are all present, so
  // pulling one disk lowers only the second.
  EXPECT_EQ(recovers->IntAttribute("totalcount"), 2);
  EXPECT_EQ(recovers->IntAttribute("validcount"), 1);
  EXPECT_EQ(Listed(doc.get()), (std::vector<std::pair<std::string, int>>{{"KEEP", SlotOf(doc.get(), "KEEP")}}));
}

TEST_F(RecoveryFlowTest, RecoverRecreatesADeletedArrayFromItsRecord) {
  RaidArray* before = Named("FIVE");
  ASSERT_NE(before, nullptr);
  // The capacity is read before the delete, and the pointer is not used again after it.
  const uint64_t capacity = before->info.capacity;
  Delete("FIVE");
  ASSERT_NO_FATAL_FAILURE(RecoverListed("FIVE"));
  RaidArray* after = Named("FIVE");
  ASSERT_NE(after, nullptr);
  // Level 3 is the code of RAID 5, the same numbering that the records use.
  EXPECT_EQ(after->level, 3);
  EXPECT_EQ(after->info.capacity, capacity);
  EXPECT_EQ(devinfo::MemberCount(after->info), 3);
}

// The driver loses an array (nvlsim break-array): its members keep their records and the flash
// its recovery record, and Recover on the list brings it back as it was.
TEST_F(RecoveryFlowTest, BrokenArrayComesBackFromTheListAsItWas) {
  // Holds copies of everything compared, so the state before the break does not depend on an array
  // object that the refresh may drop.
  struct Shape {
    std::string name;
    int level = 0;
    uint64_t capacity = 0;
    uint8_t sectorCode = 0;
    uint8_t blockShift = 0;
    std::vector<uint32_t> members;
  };
  const auto shapeOf = [](RaidArray* array) {
    Shape shape;
    shape.name = array->identifier;
    shape.level = array->level;
    shape.capacity = array->info.capacity;
    shape.sectorCode = devinfo::SectorCode(array->info);
    shape.blockShift = devinfo::BlockShift(array->info);
    // The ids are kept in member order and compared as a vector: the same disks in other positions
    // would count as a different array.
    for (int i = 0; i < devinfo::MemberCount(array->info); ++i) shape.members.push_back(devinfo::MemberId(array->info, i));
    return shape;
  };
  RaidArray* five = Named("FIVE");
  ASSERT_NE(five, nullptr);
  const Shape before = shapeOf(five);
  char id[32];
  std::snprintf(id, sizeof id, "0x%x", five->id);
  const char* words[] = {"break-array", id};
  ASSERT_EQ(nvlsim_device_command("array-break", words, 2), 0) << nvlsim_last_error();
  // Confirms that the break took effect; without this the test could pass on an array that was
  // never lost.
  EXPECT_EQ(Named("FIVE"), nullptr);

  ASSERT_NO_FATAL_FAILURE(RecoverListed("FIVE"));
  RaidArray* after = Named("FIVE");
  ASSERT_NE(after, nullptr);
  const Shape back = shapeOf(after);
  EXPECT_EQ(back.name, before.name);
  EXPECT_EQ(back.level, before.level);
  EXPECT_EQ(back.capacity, before.capacity);
  EXPECT_EQ(back.sectorCode, before.sectorCode);
  EXPECT_EQ(back.blockShift, before.blockShift);
  EXPECT_EQ(back.members, before.members);
  EXPECT_NE(Named("KEEP"), nullptr);
}

TEST_F(RecoveryFlowTest, RecoverRefusesAndChangesNothing) {
  Doc list = Recman({});
  const int keep = SlotOf(list.get(), "KEEP");
  ASSERT_GE(keep, 0);
  struct Case {
    Params params;
    const char* message;
  };
  // The cases separate three refusals. Slot 64 and -1 lie outside the working table of 64 slots
  // and a missing value is no number, so the range is named; slot 12 is within the range but holds
  // no record; KEEP's slot holds a good record whose disks are in use.
  const Case cases[] = {
      // KEEP still exists: its disks are in use.
      {{{"func", "Recover"}, {"recover_id", std::to_string(keep)}}, kRecoverDisksInUse},
      // A slot outside the table, or none: the field and its range are named.
      {{{"func", "Recover"}, {"recover_id", "64"}}, "Invalid recover_id '64': a whole number from 0 to 63 is allowed."},
      {{{"func", "Recover"}, {"recover_id", "-1"}}, "Invalid recover_id '-1': a whole number from 0 to 63 is allowed."},
      {{{"func", "Recover"}}, "Invalid recover_id '': a whole number from 0 to 63 is allowed."},
      {{{"func", "Recover"}, {"recover_id", "12"}}, kRecoverParameterError},  // an empty slot
  };
  for (const Case& c : cases) {
    Doc doc = Recman(c.params);
    EXPECT_EQ(Messages(doc.get()), Lines{std::string("error: ") + c.message});
    // Counted after each case, so a refusal that had already deleted or created an array shows up
    // at the case that caused it.
    EXPECT_EQ(RaidSystem::GetInstance()->ArrayCount(), 2);
  }
  // Uses the slot of a real record, so the rights are the reason for this answer and not a bad
  // parameter.
  Doc denied = Recman({{"func", "Recover"}, {"recover_id", std::to_string(keep)}}, 0);
  EXPECT_EQ(Messages(denied.get()), Lines{"error: Insufficient privilege!"});
}

TEST_F(RecoveryFlowTest, BackupClearAndRestore) {
  // Records of live arrays are stored again by the next refresh: clear the area of deleted ones.
  Delete("KEEP");
  Delete("FIVE");
  Doc backup = Recman({{"func", "Backup"}, {"funname", "backup"}});
  EXPECT_EQ(Messages(backup.get()), Lines{"info: Backup the recover list succeed."});
  const std::string saved = ReadAll(arrays_test::Handler()->tempDir + "test.bin");
  // The saved file is the whole record area, 16 slots of 2048 bytes, empty slots included, and not
  // just the two records in use.
  ASSERT_EQ(saved.size(), 32768u);

  // Clear and restore change the flash: a GET (a link, an image tag) changes nothing.
  Doc clearByGet = Recman({{"func", "Backup"}, {"funname", "Clear"}}, ArrayRights, HttpRequest::kMethodGet);
  EXPECT_EQ(Messages(clearByGet.get()), Lines{std::string("error: ") + kRecoveryPostOnlyText});
  // The total is read from the answer to the refused request itself, which shows that both records
  // are still stored.
  EXPECT_EQ(At(clearByGet.get(), "nvl_raid/recovers")->IntAttribute("totalcount"), 2);

  Doc cleared = Recman({{"func", "Backup"}, {"funname", "Clear"}});
  EXPECT_EQ(Messages(cleared.get()), Lines{"info: The Recover List has been successfully cleared."});
  EXPECT_EQ(At(cleared.get(), "nvl_raid/recovers")->IntAttribute("totalcount"), 0);

  // A file left at the upload's name by an earlier request is never restored: neither by a GET nor
  // by a POST that brought no upload of its own.
  WriteAll(RecoveryListPath() + "0", saved);
  Doc staleByGet = Recman({{"func", "Backup"}, {"funname", "rebackup"}, {"ControlId", "0"}}, ArrayRights,
                          HttpRequest::kMethodGet);
  EXPECT_EQ(Messages(staleByGet.get()), Lines{std::string("error: ") + kRecoveryPostOnlyText});
  Doc stale = Recman({{"func", "Backup"}, {"funname", "rebackup"}, {"ControlId", "0"}});
  EXPECT_EQ(Messages(stale.get()), Lines{std::string("error: ") + kNoRecoveryUploadText});
  EXPECT_EQ(At(stale.get(), "nvl_raid/recovers")->IntAttribute("totalcount"), 0);
  std::remove((RecoveryListPath() + "0").c_str());

  // A damaged upload writes nothing.
  std::string damaged = saved;
  // 70 is above the limit of 64 members. The second record of the file stays sound, so this also
  // shows that one bad record stops the whole restore.
  damaged[21] = 70;  // member count of the first record
  Doc refused = Restore(damaged);
  EXPECT_EQ(Messages(refused.get()),
            Lines{"error: Update the backup of recover list failed, it is not the recover list."});
  EXPECT_EQ(At(refused.get(), "nvl_raid/recovers")->IntAttribute("totalcount"), 0);
  // The size is that of a real list, which leaves the missing record tag as the cause of the
  // refusal.
  Doc notAList = Restore(std::string(32768, 'x'));
  EXPECT_EQ(Messages(notAList.get()),
            Lines{"error: Update the backup of recover list failed, it is not the recover list."});

  Doc restored = Restore(saved);
  EXPECT_EQ(Messages(restored.get()), Lines{"info: Update the backup of recover list succeed."});
  // Both records count as valid although their arrays are deleted, because validity asks only for
  // the member disks, and these are still in the machine.
  EXPECT_EQ(At(restored.get(), "nvl_raid/recovers")->IntAttribute("validcount"), 2);
  EXPECT_FALSE(std::ifstream(RecoveryListPath() + "0").good()) << "the upload ends with its request";

  Doc nothing = Recman({{"func", "Backup"}, {"funname", "other"}});
  // An unknown funname gives an information message with empty text, so the message line is still
  // there and only its text is missing.
  EXPECT_EQ(Messages(nothing.get()), Lines{"info: "});
}

TEST_F(RecoveryFlowTest, BackupSaysItFailedWhenTheListFileCannotBeWritten) {
  const std::string kept = RecoveryListPath();
  // The parent folder does not exist, so the file cannot be created whatever rights the test runs
  // with.
  SetRecoveryListPath(Folder() + "/no-such-folder/nvlzbrec.bin");
  ::testing::internal::CaptureStderr();
  Doc backup = Recman({{"func", "Backup"}, {"funname", "backup"}});
  ::testing::internal::GetCapturedStderr();
  // The path is put back before anything is checked; the second backup then shows that the failure
  // left nothing behind that blocks a later one.
  SetRecoveryListPath(kept);
  EXPECT_EQ(Messages(backup.get()), Lines{"error: Backup the recover list failed."});
  Doc again = Recman({{"func", "Backup"}, {"funname", "backup"}});
  EXPECT_EQ(Messages(again.get()), Lines{"info: Backup the recover list succeed."});
}

}  // namespace

namespace {

// Recover from the array page: the record comes from a member disk's configuration area, where
// the create request stored it.
class RecoverFromArrayTest : public RecoveryFlowTest {
 protected:
  // The create pages are registered too, because the tests here make their arrays through the
  // array page's CreateArray; only such arrays have a record on their member disks.
  void SetUp() override {
    RegisterCreatePages();
    RecoveryFlowTest::SetUp();
  }
  static Doc Arrman(const Params& params) { return arrays_test::Arrman(params); }
  static std::string DevId(const std::string& name) {
    RaidArray* array = Named(name);
    // An unknown name gives an empty id, which the recover request answers with a parameter error,
    // so a missing array shows up as a failed message check and not as a crash.
    if (array == nullptr) return "";
    std::string id;
    MakeArrayId(array->id, id);
    return id;
  }
};

TEST_F(RecoverFromArrayTest, ArrayIsDeletedAndCreatedAgainFromItsMembersRecord) {
  Doc created = Arrman({{"func", "CreateArray"}, {"arraytype", "RAID 1"}, {"arrayname", "NEWR"},
                        {"capacity", "Maximum"}, {"check_0", "disk_106"}, {"check_1", "disk_107"}});
  RaidArray* before = Named("NEWR");
  // The message text is evaluated only when the assertion fails, so indexing the first message
  // costs nothing on a good run.
  ASSERT_NE(before, nullptr) << Messages(created.get())[0];
  const uint64_t capacity = before->info.capacity;
  // The id is taken while the first array exists; the request that carries it deletes that array
  // and makes a new one from the record.
  const std::string devid = DevId("NEWR");
  Doc doc = Arrman({{"func", "Recover"}, {"devid", devid}});
  const Lines messages = Messages(doc.get());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("info: ", 0), 0u) << messages[0];
  RaidArray* after = Named("NEWR");
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->level, 2);
  EXPECT_EQ(after->info.capacity, capacity);
  // The other arrays were left alone.
  EXPECT_NE(Named("KEEP"), nullptr);
  EXPECT_NE(Named("FIVE"), nullptr);
}

// The record a recovery writes onto the members of the array it made again, byte for byte: the
// fields of the record it read, the new array's geometry and its members' serial numbers.
TEST_F(RecoverFromArrayTest, RecreatedArrayGetsItsRecordAgain) {
  struct Case {
    const char* type;
    const char* name;
    const char* sector;  // the create form's sector size, null for none
    create_test::RecordFields record;
  };
  // The two arrays share disks 6 and 7, so they cannot exist together. The second case asks for a
  // sector size of its own, which the record has to carry through the delete and the new creation.
  const Case cases[] = {
      {"RAID 1", "NEWR", nullptr, {0, 0, 2, 2, 0, 0x80, 0, "NEWR", {6, 7}}},
      {"RAID 5", "NEWF", "2k", {0, 2, 3, 3, 7, 0x80, 0, "NEWF", {5, 6, 7}}},
  };
  for (const Case& c : cases) {
    // On the second pass NEWR is still there, made again by the recovery of the first pass, and
    // would keep disks 6 and 7 from NEWF.
    if (Named("NEWR") != nullptr) Delete("NEWR");
    Params form = {{"func", "CreateArray"}, {"arraytype", c.type}, {"arrayname", c.name}, {"capacity", "Maximum"}};
    for (size_t i = 0; i < c.record.disks.size(); ++i) {
      char id[32];
      // Disk ids start at 0x100, so disk number 6 becomes "disk_106".
      std::snprintf(id, sizeof id, "disk_%x", 0x100 + c.record.disks[i]);
      form["check_" + std::to_string(i)] = id;
    }
    if (c.sector != nullptr) form["sectorsizeshift"] = c.sector;
    Doc created = Arrman(form);
    ASSERT_NE(Named(c.name), nullptr) << Messages(created.get())[0];
    Doc doc = Arrman({{"func", "Recover"}, {"devid", DevId(c.name)}});
    ASSERT_EQ(Messages(doc.get()).size(), 1u);
    ASSERT_EQ(Messages(doc.get())[0].rfind("info: ", 0), 0u) << Messages(doc.get())[0];
    // Read after the recovery, so the records are compared with the geometry of the array made
    // again and not with that of the one deleted.
    const uint64_t capacity = create_test::ArrayCapacity(c.name);
    ASSERT_NE(capacity, 0u) << c.name;
    for (int disk : c.record.disks) {
      create_test::ExpectMemberRecord(0x100 + disk, c.record, capacity, std::string("recovered ") + c.name);
    }
  }
}

// Recovering from the array page deletes the array first, so the record has to be found and
// accepted before that. KEEP is the case that matters: it exists and could be deleted, but has no
// record to be made again from.
TEST_F(RecoverFromArrayTest, RefusalsDeleteNothing) {
  // Scenario arrays carry no record on their disks; an unknown id is a parameter error.
  const std::pair<std::string, const char*> cases[] = {
      {DevId("KEEP"), kRecoverParameterError},
      {"array_7fffffff", kRecoverParameterError},
      {"", kRecoverParameterError},
  };
  for (const auto& [devid, message] : cases) {
    Doc doc = Arrman({{"func", "Recover"}, {"devid", devid}});
    EXPECT_EQ(Messages(doc.get()), Lines{std::string("error: ") + message}) << devid;
    EXPECT_EQ(RaidSystem::GetInstance()->ArrayCount(), 2);
  }
}

}  // namespace

namespace {

// Funcs of other pages answer the recovery list and do nothing; the array funcs the list hands on
// answer with the array page's own pages.
TEST_F(RecoveryFlowTest, OnlyTheArrayFuncsLeaveTheRecoveryList) {
  ASSERT_NE(Named("FIVE"), nullptr);
  std::string five;
  MakeArrayId(Named("FIVE")->id, five);
  // The requests carry the array right, use POST and name a real array, so neither a missing right
  // nor a bad id can be what keeps these funcs from acting.
  for (const char* func : {"ShowCache", "getproc", "DelCC", "ChkStart", "SetRebuildPriority", "NoSuchFunc"}) {
    Doc doc = Recman({{"func", func}, {"devid", five}});
    EXPECT_NE(At(doc.get(), "nvl_raid/recovers"), nullptr) << func << " left the recovery list";
  }
  // FIVE must still be found under its name after all of these requests, "DelCC" among them.
  ASSERT_NE(Named("FIVE"), nullptr);

  Doc create = Recman({{"func", "ShowCreate"}});
  // The "recovers" element belongs to the recovery list, so its absence is the sign that another
  // page answered.
  EXPECT_EQ(At(create.get(), "nvl_raid/recovers"), nullptr) << "ShowCreate stayed on the recovery list";
  Doc renamed = Recman({{"func", "Rename"}, {"devid", five}, {"newname", "FIVER"}});
  EXPECT_EQ(At(renamed.get(), "nvl_raid/recovers"), nullptr) << "Rename stayed on the recovery list";
  EXPECT_NE(Named("FIVER"), nullptr) << "the rename was not handed on";
}

}  // namespace

}  // namespace zb
