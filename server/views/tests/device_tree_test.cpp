// The device tree written for the scenarios of the stand-in device library, read back as XML: a
// few devices in each state, element by element.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstring>
#include <memory>
#include <utility>

#include "nvlio/nvlio.h"
#include "nvlio/nvlsim.h"
#include "server/model/device_filter.h"
#include "server/model/device_record.h"
#include "server/model/physical_disk.h"
#include "server/model/raid_array.h"
#include "server/model/raid_system.h"
#include "server/views/device_tree.h"
#include "server/views/tests/views_test_support.h"
#include "server/views/xml_device_visitor.h"
#include "server/model/tests/raid_system_test_access.h"

namespace zb {

using namespace views_test;
using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;
using Strings = std::vector<std::string>;

namespace {

// The array of the collection whose "name" is `name`.
const XMLElement* ArrayNamed(const XMLElement* collection, const std::string& name) {
  // The loop looks at direct "array" children in document order and returns the first match.
  // Arrays nested deeper, such as the sub-arrays under "members" or the one under "trans_target",
  // are not found here.
  for (const XMLElement* e = collection->FirstChildElement("array"); e; e = e->NextSiblingElement("array")) {
    if (ChildText(e, "name") == name) return e;
  }
  // Callers assert on the result before reading from it, because a name that matches nothing gives
  // null.
  return nullptr;
}

// Ids come back in document order. The list can be empty while FlagText still has a text:
// Normal_R1 reads "Normal" and has no "flag" child.
Strings FlagIds(const XMLElement* device) { return ChildIds(Child(device, "flags"), "flag"); }
std::string FlagText(const XMLElement* device) {
  const XMLElement* flags = Child(device, "flags");
  return flags && flags->Attribute("des") ? flags->Attribute("des") : "<none>";
}
// Keeps document order, so comparing with a Strings list checks the sequence of the operations as
// well as their presence.
Strings Operations(const XMLElement* device) { return ChildIds(device, "operation"); }

// Builds the "logicals" collection afresh for each test, so the tests start from a parsed tree and
// can look arrays up by name. Tests that need another collection build it into their own
// documents.
class ArrayStatesTree : public ModelTest {
 protected:
  // The names, ids, counts and progress values expected below belong to this scenario, so a change
  // to its devices has to be followed through the tests of this fixture.
  const char* Scenario() const override { return "array-states.json"; }
  void SetUp() override {
    // The base set-up has to come first, since the next line writes the tree from the model.
    ModelTest::SetUp();
    // The null argument means no filter, and 0 is the controller index. Reparse reads the built
    // tree back into a second document, so the tests see what a reader of the XML would see.
    logicals = Reparse(BuildLogicalsXml(&built, nullptr, 0), &parsed);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use logicals
    // without checking it again.
    ASSERT_NE(logicals, nullptr);
  }
  // Both documents are members because tinyxml2 elements belong to their document. As locals of
  // SetUp they would be destroyed on return and leave logicals dangling.
  XMLDocument built;
  XMLDocument parsed;
  // Points into parsed and is not owned here; it must not be deleted, and it is valid as long as
  // parsed is neither cleared nor loaded again.
  const XMLElement* logicals = nullptr;
};

}  // namespace

TEST_F(ArrayStatesTree, OneArrayElementPerTopLevelArrayInOrder) {
  EXPECT_STREQ(logicals->Name(), "logicals");
  // The parentheses select the constructor that makes nine copies of "array", so this checks the
  // count and also that no other element stands among them.
  EXPECT_EQ(ChildNames(logicals), Strings(9, "array"));
  Strings names;
  for (const XMLElement* e = logicals->FirstChildElement(); e; e = e->NextSiblingElement()) {
    names.push_back(ChildText(e, "name"));
  }
  EXPECT_EQ(names, (Strings{"Normal_R1", "Critical_R5", "Rebuild_R1", "Verify_R5", "Init_R6", "Expand_R0",
                            "Disabled_R0", "R10", "R50"}));
}

// Pins the full layout of a plain, healthy array. Element order is part of the check, and "name"
// occurs twice: once at the head and again between "members" and the operations.
TEST_F(ArrayStatesTree, NormalRaid1HeadMembersAndOperations) {
  const XMLElement* a = ArrayNamed(logicals, "Normal_R1");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(ChildNames(a), (Strings{"name", "cach", "type", "flags", "capacity", "Sector_Size", "osname",
                                    "cache_policy", "members", "name", "operation", "operation", "operation",
                                    "operation", "operation", "operation"}));
  // The id is the device number in lower-case hex without padding, so 0x10000 becomes "arr_10000".
  // The same number finds this array through FindArray in a later test.
  EXPECT_STREQ(a->Attribute("id"), "arr_10000");
  EXPECT_STREQ(Child(a, "type")->Attribute("id"), "raid1");
  EXPECT_EQ(ChildText(a, "type"), "RAID 1");
  EXPECT_EQ(ChildNames(Child(a, "cach")), (Strings{"none", "through", "back"}));
  EXPECT_EQ(FlagText(a), "Normal");
  EXPECT_TRUE(FlagIds(a).empty());
  const XMLElement* members = Child(a, "members");
  EXPECT_STREQ(members->Attribute("cc"), "0");
  // A plain array in "logicals" lists its disks as references, which end after "flags".
  EXPECT_EQ(ChildIds(members, "dev_ref"), (Strings{"disk_100", "disk_101"}));
  const XMLElement* ref = Child(members, "dev_ref");
  EXPECT_STREQ(ref->Attribute("type"), "LDT_DEVICE");
  EXPECT_EQ(ChildNames(ref), (Strings{"name", "type", "checkdisk", "flags"}));
  // Ids and texts are two views of the same six elements, position by position: "UnplugArray" is
  // shown as "Unplug" and "ShowTransform" as "OCE/ORLM". Adding an operation means changing both
  // lists and the child names above.
  EXPECT_EQ(Operations(a), (Strings{"Delete", "UnplugArray", "Verify", "CachePolicyV2", "Rename", "ShowTransform"}));
  EXPECT_EQ(ChildTexts(a, "operation"),
            (Strings{"Delete", "Unplug", "Verify", "Change Cache Policy", "Rename", "OCE/ORLM"}));
}

// Runs one array per state through the same checks. Expand_R0 has a null progress although its
// flag text says 5%, because an expanding array reports its figure in "trans_progress" and has no
// "build_progress".
TEST_F(ArrayStatesTree, EachStateShowsItsFlagsProgressAndOperations) {
  struct Case {
    const char* name;
    const char* level;
    const char* flagText;
    Strings flagIds;
    const char* progress;  // build_progress, or null when absent
    Strings operations;
  } cases[] = {
      // A critical array is offered no expansion: its form could not list the failed disk.
      {"Critical_R5", "raid5", "Critical", {"broken"}, nullptr, {"Delete", "UnplugArray", "AddDiskToArray", "CachePolicyV2"}},
      {"Rebuild_R1", "raid1", "Rebuilding 30%", {"build"}, "30%", {"Stop"}},
      {"Verify_R5", "raid5", "Verifying 20%", {"verify"}, "20%", {"Stop"}},
      {"Init_R6", "raid6", "Initializing (Background) 10%", {"init"}, "10%", {"Stop"}},
      {"Expand_R0", "raid0", "Expanding/Migrating 5%", {"trans"}, nullptr, {"Stop"}},
      {"Disabled_R0", "raid0", "Disabled", {"disable"}, nullptr, {"Delete", "Recover"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const XMLElement* a = ArrayNamed(logicals, c.name);
    // A fatal assertion leaves the whole test, not just this round of the loop, so the cases after
    // a missing array are not checked in that run.
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(Child(a, "type")->Attribute("id"), c.level);
    EXPECT_EQ(FlagText(a), c.flagText);
    EXPECT_EQ(FlagIds(a), c.flagIds);
    // ChildText gives "<missing>" for an absent element, so a null progress in the table demands
    // that the element is not there, rather than that it is empty.
    EXPECT_EQ(ChildText(a, "build_progress"), c.progress ? c.progress : "<missing>");
    EXPECT_EQ(Operations(a), c.operations);
    EXPECT_EQ(Child(a, "remaining_time"), nullptr);  // no progress samples yet
  }
}

TEST_F(ArrayStatesTree, DisabledArrayNeverShowsReenableWithRecover) {
  const XMLElement* a = ArrayNamed(logicals, "Disabled_R0");
  ASSERT_NE(a, nullptr);
  const Strings ops = Operations(a);
  // A sum of exactly 1 rejects both operations together and also neither of them. The state table
  // above settles which one it is: "Recover".
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "Reenable") + std::count(ops.begin(), ops.end(), "Recover"), 1);
  // Its failed member is marked in the reference (logicals mark critical members).
  const XMLElement* failed = Child(Child(a, "members"), "dev_ref", "id", "disk_112");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(FlagText(failed), "Disabled");
}

// While an array expands, two forms of it are written: the array itself with its two present
// disks, and under "trans_target" a full "array" element with its own id and the disks it will
// have, here disk_110 in addition to the first two.
TEST_F(ArrayStatesTree, ExpandingArrayCarriesItsTransformTarget) {
  const XMLElement* a = ArrayNamed(logicals, "Expand_R0");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(ChildText(a, "trans_progress"), "5%");
  const XMLElement* target = Child(Child(a, "trans_target"), "array");
  ASSERT_NE(target, nullptr);
  EXPECT_STREQ(target->Attribute("id"), "arr_10006");
  EXPECT_EQ(ChildText(target, "capacity"), "1.50 TB");
  EXPECT_EQ(ChildIds(Child(target, "members"), "dev_ref"), (Strings{"disk_10e", "disk_10f", "disk_110"}));
  EXPECT_EQ(ChildIds(Child(a, "members"), "dev_ref"), (Strings{"disk_10e", "disk_10f"}));
}

// The "members" of a composite array hold "array" elements in place of "dev_ref". Only one further
// level is needed to reach the disk references: R10, then its sub-array, then the disks.
TEST_F(ArrayStatesTree, CompositeArraysListSubArraysInFull) {
  for (const char* name : {"R10", "R50"}) {
    SCOPED_TRACE(name);
    const XMLElement* a = ArrayNamed(logicals, name);
    ASSERT_NE(a, nullptr);
    const XMLElement* members = Child(a, "members");
    EXPECT_EQ(Child(members, "dev_ref"), nullptr);
    const XMLElement* sub = Child(members, "array");
    ASSERT_NE(sub, nullptr);
    // The array name stands in quotation marks inside the text, so the first sub-array of R10 is
    // called Member 1 of "R10".
    EXPECT_EQ(ChildText(sub, "name"), std::string("Member 1 of \"") + name + "\"");
    // The sub-array is a plain array: its disks are references.
    EXPECT_NE(Child(Child(sub, "members"), "dev_ref"), nullptr);
    EXPECT_NE(Child(sub, "capacity"), nullptr);
  }
  EXPECT_STREQ(Child(ArrayNamed(logicals, "R10"), "type")->Attribute("id"), "raid10");
  EXPECT_STREQ(Child(ArrayNamed(logicals, "R50"), "type")->Attribute("id"), "raid50");
}

TEST_F(ArrayStatesTree, FullMembersWriteDisksInFull) {
  XMLDocument built2, parsed2;
  const XMLElement* controllers = Reparse(BuildControllersXml(&built2, 1, 0), &parsed2);
  ASSERT_NE(controllers, nullptr);
  // fullMembers also reaches arrays visited from elsewhere; here through a visitor of our own.
  XMLDocument doc;
  // The visitor creates its elements in doc, so doc must outlive both the visitor and any use of
  // visitor.result.
  XmlDeviceVisitor visitor(&doc);
  visitor.fullMembers = 1;
  RaidArray* array = RaidSystem::GetInstance()->FindArray(0x10000);
  ASSERT_NE(array, nullptr);
  array->Accept(&visitor);
  XMLDocument again;
  const XMLElement* a = Reparse(visitor.result, &again);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(ChildIds(Child(a, "members"), "disk"), (Strings{"disk_100", "disk_101"}));
  // No parent was set before the visit. Writing the nested disks must not leave one behind, or the
  // next device visited would be attached inside this array.
  EXPECT_EQ(visitor.parent, nullptr);
}

// A reference to an array stops at "flags", with no capacity, members or operations. It differs
// from a disk reference in its type, LDT_ARRAY instead of LDT_DEVICE, and in having "cach" where a
// disk has "checkdisk".
TEST_F(ArrayStatesTree, ReferenceModeArrayEndsAfterFlags) {
  XMLDocument doc;
  XmlDeviceVisitor visitor(&doc);
  visitor.referenceMode = 1;
  RaidArray* array = RaidSystem::GetInstance()->FindArray(0x10001);
  ASSERT_NE(array, nullptr);
  array->Accept(&visitor);
  XMLDocument again;
  const XMLElement* a = Reparse(visitor.result, &again);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->Name(), "dev_ref");
  EXPECT_STREQ(a->Attribute("type"), "LDT_ARRAY");
  EXPECT_STREQ(a->Attribute("id"), "arr_10001");
  EXPECT_EQ(ChildNames(a), (Strings{"name", "cach", "type", "flags"}));
}

// Checks the total and then a sample: members of arrays, a failed member, a spare, an unused disk,
// a SAS disk and an SSD. In the sample, the two disks outside any array offer an operation and the
// members do not.
TEST_F(ArrayStatesTree, DisksCollection) {
  XMLDocument built2, parsed2;
  const XMLElement* disks = Reparse(BuildDisksXml(&built2, nullptr), &parsed2);
  ASSERT_NE(disks, nullptr);
  EXPECT_EQ(ChildNames(disks).size(), 32u);
  struct Case {
    const char* id;
    const char* typeId;
    const char* flagText;
    bool sas;
    // Null stands for a disk in no array, where "Array_Name" must be absent. A disk of a composite
    // array gives the name of the top level, as disk_11a does with R50, not that of its sub-array.
    const char* arrayName;
    bool unplug;
  } cases[] = {
      {"disk_100", "hd", "Normal", false, "Normal_R1", false},
      {"disk_104", "hd", "Disabled", false, "Critical_R5", false},
      {"disk_117", "hd", "Spare", false, nullptr, true},
      {"disk_118", "hd", "Uninitialized", false, nullptr, true},
      {"disk_11a", "hd", "Normal", true, "R50", false},
      {"disk_11b", "ssd", "Normal", false, "R50", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const XMLElement* d = Child(disks, "disk", "id", c.id);
    ASSERT_NE(d, nullptr) << Print(disks);
    EXPECT_STREQ(Child(d, "type")->Attribute("id"), c.typeId);
    // With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
    // Further text after the state is accepted, and the actual text is printed on failure.
    EXPECT_EQ(FlagText(d).rfind(c.flagText, 0), 0u) << FlagText(d);
    EXPECT_EQ(Child(d, "SASAddress") != nullptr, c.sas);
    EXPECT_EQ(ChildText(d, "Array_Name"), c.arrayName ? c.arrayName : "<missing>");
    EXPECT_EQ(Child(d, "operation") != nullptr, c.unplug);
    // The model text ends with "-<serial>"; Rmodel is the plain model.
    EXPECT_EQ(ChildText(d, "Rmodel"), "ZB-HD500S");
    EXPECT_EQ(ChildText(d, "model"), "ZB-HD500S-" + ChildText(d, "SerialNum"));
    EXPECT_EQ(ChildText(d, "mode"), ChildText(d, "transfer_mode"));
    EXPECT_EQ(ChildText(d, "spinup"), "0");
  }
  const XMLElement* spare = Child(disks, "disk", "id", "disk_118");
  ASSERT_NE(spare, nullptr);
  const XMLElement* op = Child(spare, "operation");
  if (op != nullptr) {
    EXPECT_STREQ(op->Attribute("id"), "UnplugDisk");
    EXPECT_STREQ(op->GetText(), "Unplug");
  }
}

TEST_F(ArrayStatesTree, FilterThatSelectsNothingGivesEmptyCollections) {
  XMLDocument doc;
  DeviceFlagFilter none(0x08000000, 0);  // a disk flag no disk of the scenario has
  // A filter that rejects every device still yields the collection element, named but without
  // children, so a caller need not treat an empty result as a null one.
  const XMLElement* disks = BuildDisksXml(&doc, &none);
  ASSERT_NE(disks, nullptr);
  EXPECT_STREQ(disks->Name(), "disks");
  EXPECT_EQ(disks->FirstChild(), nullptr);
  DeviceFlagFilter noArrays(0x08000000, 0);
  const XMLElement* arrays = BuildArraysXml(&doc, &noArrays);
  EXPECT_EQ(arrays->FirstChild(), nullptr);
}

// The filter serves as the yardstick too: after the build its nodes list holds the devices it let
// through. Equal counts, together with finding each listed id, tie the written arrays to that
// list.
TEST_F(ArrayStatesTree, FilterDecidesWhichArraysAreWritten) {
  XMLDocument doc, parsed2;
  RebuildableArrayFilter filter;
  const XMLElement* arrays = Reparse(BuildArraysXml(&doc, &filter), &parsed2);
  ASSERT_NE(arrays, nullptr);
  EXPECT_STREQ(arrays->Name(), "arrays");
  EXPECT_EQ(ChildIds(arrays, "array").size(), filter.nodes.size());
  for (StorageDevice* node : filter.nodes) {
    std::string id = "arr_";
    // A 32-bit number takes at most 8 hex digits, so with the terminator it fits well within 16
    // bytes.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", node->id);
    EXPECT_NE(Child(arrays, "array", "id", (id + hex).c_str()), nullptr);
  }
}

// A disk with id 0 is written in short form, with just a name and the type "hdempty". It is placed
// first on purpose here: the real disk after it shows whether the visitor still knows its parent
// once the short form has ended.
TEST_F(ArrayStatesTree, InvalidDiskInsideACollectionKeepsTheCollection) {
  RaidSystem* root = RaidSystem::GetInstance();
  std::unique_ptr<PhysicalDisk> offline(new PhysicalDisk(root, 0));
  XMLDocument doc;
  XMLElement* disks = doc.NewElement("disks");
  doc.InsertEndChild(disks);
  XmlDeviceVisitor visitor(&doc);
  visitor.parent = disks;
  VisitNodeList({offline.get(), root->FindDisk(0x100)}, &visitor);
  // The visitor must hand back the parent it was given, even after a device that is written in
  // short form.
  EXPECT_EQ(visitor.parent, disks);
  XMLDocument parsed2;
  const XMLElement* back = Reparse(disks, &parsed2);
  ASSERT_EQ(ChildNames(back), (Strings{"disk", "disk"}));
  const XMLElement* empty = back->FirstChildElement("disk");
  EXPECT_STREQ(empty->Attribute("id"), "disk_0");
  EXPECT_EQ(ChildNames(empty), (Strings{"name", "type"}));
  EXPECT_STREQ(Child(empty, "type")->Attribute("id"), "hdempty");
  EXPECT_STREQ(empty->NextSiblingElement("disk")->Attribute("id"), "disk_100");
}

TEST_F(ArrayStatesTree, DriverTextsAreBoundedAndSanitised) {
  RaidSystem* root = RaidSystem::GetInstance();
  PhysicalDisk* disk = root->FindDisk(0x100);
  ASSERT_NE(disk, nullptr);
  // The space after \xE9 also ends the hex escape. The control byte and the non-ASCII byte each
  // turn into one "*", so the 7 leading bytes become "Bay** 7" with their length unchanged, and
  // the 1000 further characters push the text up to the length limit.
  disk->locationText = std::string("Bay\x01\xE9 7") + std::string(1000, 'x');
  disk->firmwareText = "<&>";
  Reload();
  XMLDocument doc;
  XmlDeviceVisitor visitor(&doc);
  disk->Accept(&visitor);
  XMLDocument parsed2;
  const XMLElement* d = Reparse(visitor.result, &parsed2);
  ASSERT_NE(d, nullptr);
  const std::string location = ChildText(d, "location");
  EXPECT_EQ(location.size(), kMaxDeviceTextLength);
  EXPECT_EQ(location.substr(0, 7), "Bay** 7");
  EXPECT_EQ(ChildText(d, "revision"), "<&>");  // escaped in the file, read back whole
  root->Invalidate();
}

// ---------------------------------------------------------------------------------------------

class DefaultTree : public ModelTest {};

// Pins the controller element for the default machine, including the order of its children. Its
// disks are not direct children: they sit under "enclosure", then "disks".
TEST_F(DefaultTree, ControllerElement) {
  XMLDocument built, parsed;
  const XMLElement* controllers = Reparse(BuildControllersXml(&built, 1, 0), &parsed);
  ASSERT_NE(controllers, nullptr);
  ASSERT_EQ(ChildNames(controllers), Strings{"controller"});
  const XMLElement* c = Child(controllers, "controller");
  EXPECT_STREQ(c->Attribute("id"), "con_0");
  EXPECT_STREQ(c->Attribute("ctl_id"), "0");
  EXPECT_EQ(ChildNames(c), (Strings{"vendor", "version", "biosVer", "pci_bus", "pci_device", "pci_function", "spinup",
                                    "product", "maxwd", "curwd", "maxsp", "cursp", "newinfo", "RebuildPriority",
                                    "auto_rebuild", "back_info", "enclosure"}));
  EXPECT_EQ(ChildText(c, "version"), "2");
  EXPECT_EQ(ChildText(c, "pci_bus"), "3");
  EXPECT_EQ(ChildText(c, "maxwd").substr(0, 1), "x");
  EXPECT_NE(ChildText(c, "maxsp").find(" GT/s"), std::string::npos);
  EXPECT_STREQ(Child(c, "RebuildPriority")->Attribute("conid"), "0");
  EXPECT_EQ(ChildText(c, "auto_rebuild"), "1");
  const XMLElement* info = Child(c, "newinfo");
  EXPECT_EQ(ChildNames(info).size(), 19u);
  // The numbering differs within one element: the controller with "ctl_id" 0 has "controllerid" 1
  // in this block.
  EXPECT_EQ(ChildText(info, "controllerid"), "1");
  EXPECT_EQ(ChildText(info, "SDRAMSize"), "512 M");
  // The default machine has no back-plane board: the block stays empty.
  EXPECT_EQ(Child(c, "back_info")->FirstChild(), nullptr);
  const XMLElement* enclosure = Child(c, "enclosure");
  EXPECT_STREQ(enclosure->Attribute("id"), "-1");
  EXPECT_STREQ(enclosure->Attribute("is_virtual"), "1");
  EXPECT_STREQ(enclosure->Attribute("core_id"), "0");
  EXPECT_EQ(ChildIds(Child(enclosure, "disks"), "disk").size(), 8u);
}

// Sets up two roots that disagree: walked keeps eight disks and a parameter state of 0, while the
// current root has seven disks and state 1. Code that consulted the current root during the walk
// would write seven disks and a "RebuildPriority" element. The walked root must therefore be
// created before the disk is pulled.
TEST_F(DefaultTree, ControllerElementReadsTheRootItWalks) {
  RaidSystem walked;  // a root of eight disks, with "Rebuild Priority" hidden from it
  RaidSystemTestAccess::SetRebuildPriorityState(walked, 0);
  uint32_t pulled = 0;
  ASSERT_EQ(nvlsim_find_disk("ZB1A0001", &pulled), 0);
  ASSERT_EQ(nvlsim_pull_disk(pulled), 0);
  RaidSystem* current = Rebuild();
  // These two assertions make sure the roots really differ; without that, the checks below could
  // pass whichever root was read.
  ASSERT_EQ(current->DiskCount(), 7);
  ASSERT_EQ(current->RebuildPriorityState(), 1);
  XMLDocument built, parsed;
  XMLElement* collection = built.NewElement("controllers");
  XmlDeviceVisitor visitor(&built);
  visitor.parent = collection;
  // The walk is started on the root itself, with the collection set as parent by hand, so that it
  // is certain which root is visited.
  walked.VisitControllers(&visitor, 0);
  const XMLElement* controllers = Reparse(collection, &parsed);
  ASSERT_NE(controllers, nullptr);
  const XMLElement* c = Child(controllers, "controller");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Child(c, "RebuildPriority"), nullptr) << "the walked root's parameter state, not the current root's";
  EXPECT_EQ(ChildIds(Child(Child(c, "enclosure"), "disks"), "disk").size(), 8u) << "the walked root's disks";
  // Puts the pulled disk back and reloads, so that the simulated machine ends with the disks it
  // began with.
  ASSERT_EQ(nvlsim_insert_disk(pulled), 0);
  Reload();
}

// A disk names its array from the model read with it, not by asking the driver for the array's
// record once per member disk on every page: with the driver's device records unreadable after the
// model was built, each member still names its array (composite levels by their own name).
TEST_F(ArrayStatesTree, DisksNameTheirArrayFromTheModel) {
  // The model was already built in SetUp, so the failures hit only what is asked of the driver
  // while the page is written. The large count outlasts the whole build, and the call with 0 below
  // ends it.
  ASSERT_EQ(nvlsim_fail_call("nvl_get_device_info_v4", 100000), 0);
  XMLDocument built2, parsed2;
  const XMLElement* disks = Reparse(BuildDisksXml(&built2, nullptr), &parsed2);
  // The failure is switched off before the result is checked, so a failing assertion on disks
  // cannot leave the driver call broken for later tests.
  ASSERT_EQ(nvlsim_fail_call("nvl_get_device_info_v4", 0), 0);
  ASSERT_NE(disks, nullptr);
  for (const auto& [id, name] : {std::pair<const char*, const char*>{"disk_100", "Normal_R1"},
                                 {"disk_104", "Critical_R5"}, {"disk_11a", "R50"}, {"disk_11b", "R50"}}) {
    const XMLElement* d = Child(disks, "disk", "id", id);
    ASSERT_NE(d, nullptr) << id;
    EXPECT_EQ(ChildText(d, "Array_Name"), name) << id;
  }
  // The counterpart: a spare belongs to no array and must have no "Array_Name" at all, even with
  // the records unreadable.
  EXPECT_EQ(ChildText(Child(disks, "disk", "id", "disk_117"), "Array_Name"), "<missing>");
}

// The arrays of a controller are picked by the controller of their members as the model holds
// them, not by reading each array's and its first member's record from the driver on every page.
TEST_F(ArrayStatesTree, ControllerArraysArePickedFromTheModel) {
  ASSERT_EQ(nvlsim_fail_call("nvl_get_device_info_v4", 100000), 0);
  XMLDocument built2, parsed2;
  // Index 0 must still pick all nine arrays while the records cannot be read; losing some here
  // would mean the choice depends on the driver call.
  const XMLElement* picked = Reparse(BuildLogicalsXml(&built2, nullptr, 0), &parsed2);
  ASSERT_EQ(nvlsim_fail_call("nvl_get_device_info_v4", 0), 0);
  ASSERT_NE(picked, nullptr);
  EXPECT_EQ(ChildNames(picked), Strings(9, "array"));
  XMLDocument other, parsedOther;
  const XMLElement* none = Reparse(BuildLogicalsXml(&other, nullptr, 1), &parsedOther);
  ASSERT_NE(none, nullptr);
  // Controller 1 has no arrays in this scenario, and the collection is still written, just without
  // children. This shows that the index really selects.
  EXPECT_TRUE(ChildNames(none).empty()) << Print(none);
}

// Picks one disk of each kind by id: an SSD shows its type id, and the SAS address is present for
// the SAS disk and absent for the SATA one.
TEST_F(DefaultTree, SasAndSsdDisks) {
  XMLDocument built, parsed;
  const XMLElement* disks = Reparse(BuildDisksXml(&built, nullptr), &parsed);
  ASSERT_NE(disks, nullptr);
  ASSERT_EQ(ChildNames(disks).size(), 8u);
  const XMLElement* ssd = Child(disks, "disk", "id", "disk_105");
  const XMLElement* sas = Child(disks, "disk", "id", "disk_106");
  const XMLElement* sata = Child(disks, "disk", "id", "disk_100");
  ASSERT_TRUE(ssd && sas && sata) << Print(disks);
  EXPECT_STREQ(Child(ssd, "type")->Attribute("id"), "ssd");
  EXPECT_NE(Child(sas, "SASAddress"), nullptr);
  EXPECT_EQ(Child(sata, "SASAddress"), nullptr);
  EXPECT_EQ(ChildText(sata, "revision").substr(0, 4), "ZS04");
  EXPECT_EQ(ChildText(sata, "Rmodel"), "ZB-HD1000S");
  // Free disks without arrays: no "Array_Name"; "checkdisk" offers a start.
  EXPECT_EQ(Child(sata, "Array_Name"), nullptr);
  EXPECT_STREQ(Child(sata, "checkdisk")->Attribute("des"), "Start");
}

// ---------------------------------------------------------------------------------------------

class TwoDriverTree : public ModelTest {
 protected:
  const char* Scenario() const override { return "two-drivers.json"; }
};

// Asks for each controller by its index and expects a collection with that one alone, its id built
// from the same index: 1 gives "con_1".
TEST_F(TwoDriverTree, ControllersByIndex) {
  for (int index : {0, 1}) {
    SCOPED_TRACE(index);
    XMLDocument built, parsed;
    const XMLElement* controllers = Reparse(BuildControllersXml(&built, 1, index), &parsed);
    ASSERT_NE(controllers, nullptr);
    ASSERT_EQ(ChildNames(controllers), Strings{"controller"});
    const XMLElement* c = Child(controllers, "controller");
    // Wrapping the attribute in std::string makes this a comparison of texts rather than of
    // pointers.
    EXPECT_EQ(std::string(c->Attribute("id")), "con_" + std::to_string(index));
    // Each controller's virtual enclosure holds only its own disks.
    const XMLElement* disks = Child(Child(c, "enclosure"), "disks");
    EXPECT_EQ(ChildNames(disks).size(), 4u);
  }
  XMLDocument built, parsed;
  // An index that no controller has gives an empty collection, not a null one.
  const XMLElement* none = Reparse(BuildControllersXml(&built, 1, 7), &parsed);
  EXPECT_EQ(none->FirstChild(), nullptr);
}

}  // namespace zb
