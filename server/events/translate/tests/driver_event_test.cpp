// Driver events pushed into the simulated driver's queue and drained by the poll: every type's
// logged event (letter, controller, text), what reaches the recent-event ring, EventsChanged, the
// slot refreshes, the scheduler tick, and the recovery record rewritten after a rebuild completes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nvlio/nvlsim.h"
#include "server/core/runtime/server_state.h"
#include "server/events/translate/driver_event_translation.h"
#include "server/events/translate/event_distribution.h"
#include "server/events/translate/member_prefix_name.h"
#include "server/model/array_recovery.h"
#include "server/model/device_api.h"
#include "server/model/device_format.h"
#include "server/model/event_ring_posters.h"
#include "server/model/tests/array_ops_fixture.h"

namespace zb {

namespace {

// The value itself is not used; initialising it makes the registration call before the tests run.
const bool kEnvironment = model_test::RegisterFolderEnvironment();

// Copies of the posted records in posting order. They are globals because the poster hook is a
// plain function pointer and cannot carry the fixture along; Drain empties them between cases.
std::vector<EventRecord> g_ring;
int g_ticks = 0;
// Must copy: the record is a local of the poll loop and is gone once the loop moves on to the next
// event.
void CaptureRing(EventRecord* record) { g_ring.push_back(*record); }
void CountTick(PackedTime) { ++g_ticks; }

struct SlotCall {
  uint32_t id;
  uint32_t extra;
};
// Keeps the arguments of single-device refreshes only. The other two hooks do nothing, so a call
// to them would go unnoticed by these tests.
class RecordingSlots : public SlotStatusHooks {
 public:
  void RefreshSlotStatus(uint32_t id, uint32_t extra) override { calls.push_back({id, extra}); }
  void RefreshAllSlotStatus() override {}
  void SendSlotStatus(int, int, uint32_t) override {}
  std::vector<SlotCall> calls;
};

class DriverEventTest : public ops_test::OpsTest {
 protected:
  // Builds 12 disks: 0 to 2 form "Data", 3 to 6 form "Mirrors", 7 to 10 stay free for spares and
  // new arrays, and 11 becomes a tape. Drain comes last, so that events queued while the scenario
  // loads are not counted in a test.
  void SetUp() override {
    OpsTest::SetUp();
    std::string text = model_test::ScenarioText(
        12, {model_test::ArraySpec{"RAID 5", "Data", "[0,1,2]", 0, ""},
             model_test::ArraySpec{"RAID 1/0", "Mirrors", "[3,4,5,6]", 0, ""}});
    // The last disk is a tape.
    const std::string last = "\"serial\": \"ZBT00011\", \"capacity_gb\": 1000";
    // Serials count from zero, so ZBT00011 is the twelfth disk. The device type is added by
    // editing the text right after its capacity; without the assertion below, a changed scenario
    // format would give npos, which wraps in the addition and puts the insertion near the start.
    const size_t at = text.find(last);
    ASSERT_NE(at, std::string::npos);
    text.insert(at + last.size(), ", \"device_type\": 3");
    Load(text);
    SetEventRingPosters(CaptureRing, nullptr);
    DeviceApi::SetSlotStatusHooks(&slots_);
    Drain();
  }
  // The hooks go before the base fixture is torn down: slots_ is a member of this object, and the
  // device library wrappers would otherwise keep a pointer to it after the test. sepReady is
  // global state, so it is put back for the next test.
  void TearDown() override {
    SetEventRingPosters(nullptr, nullptr);
    DeviceApi::SetSlotStatusHooks(nullptr);
    ServerState.sepReady = 0;
    OpsTest::TearDown();
  }
  // Empties the driver's queue, the log, the ring capture and the counters.
  void Drain() {
    // The poll has to come first, because draining the queue itself writes log lines, ring records
    // and EventsChanged, which the steps after it then clear.
    PollDriverEvents(nullptr);
    DeleteEventLog(0);
    g_ring.clear();
    g_ticks = 0;
    slots_.calls.clear();
    EventsChanged.store(0);
  }
  // Takes the expected description from the formatter, so the table of cases does not fix its
  // format. FailedDiskFromTheSimulator does that with a literal text.
  static std::string DiskText(uint32_t id) {
    std::string text;
    DescribeDiskLocation(id, text);
    return text;
  }
  // n counts from zero, while display names count from one: Member("Mirrors", 1) is shown as
  // "Member 2 of Mirrors". The members of the RAID 1/0 array are arrays themselves.
  uint32_t Member(const char* parent, int n) { return Root().FindArray(ArrayNamed(parent))->info.array.members[n]; }
  RecordingSlots slots_;
};

// Data bytes from offset 12 of the driver event.
struct Bytes {
  // A driver event has 44 bytes and its data starts at 12, which leaves 32. The setters take
  // offsets in the whole event, so U32(24, 8) fills data[12] to data[15]. They check no range: an
  // offset below 12, or a value that runs past byte 43, would write outside the vector.
  std::vector<uint8_t> data = std::vector<uint8_t>(32, 0);
  Bytes& U8(size_t at, uint8_t v) {
    data[at - 12] = v;
    return *this;
  }
  Bytes& U16(size_t at, uint16_t v) {
    std::memcpy(&data[at - 12], &v, 2);
    return *this;
  }
  Bytes& U32(size_t at, uint32_t v) {
    std::memcpy(&data[at - 12], &v, 4);
    return *this;
  }
  Bytes& U64(size_t at, uint64_t v) {
    std::memcpy(&data[at - 12], &v, 8);
    return *this;
  }
  Bytes& Text(size_t at, const char* s) {
    // Copies no terminator; the zero bytes already in the vector end the text, provided it does
    // not reach the last byte.
    std::memcpy(&data[at - 12], s, std::strlen(s));
    return *this;
  }
};

// Runs each table row alone through the whole path: push into the simulated queue, poll, then
// compare the log, the ring and EventsChanged. A new event type needs a row here, with letter 0 if
// it must yield nothing.
TEST_F(DriverEventTest, EveryDriverEventType) {
  const uint32_t disk = Disk(0);
  const uint32_t spare = Disk(7);
  const uint32_t tape = Disk(11);
  const uint32_t data = ArrayNamed("Data");
  const uint32_t member2 = Member("Mirrors", 1);
  // An id that no device has. It shows which types can do without a live device: 14 and 15 still
  // yield an event when the data carries the array name.
  const uint32_t gone = 0x7777;
  const std::string d = DiskText(disk);
  const std::string s = DiskText(spare);
  struct Case {
    uint8_t type;
    uint32_t device;
    Bytes bytes;
    char letter;  // 0: no event
    std::string text;
  };
  // Types 4, 5, 6 and 8 say "rebuilding" when byte 12 is 0 and "initializing (background)" when it
  // is 1. Type 3 has its LBA at 16 and sector count at 24, whereas 24, 25 and 28 have them at 12
  // and 20. For type 24, byte 22 turns the error into a warning. For type 7 the device is the
  // spare and bytes 12 to 15 hold the array id; an unknown array drops the event.
  const Case cases[] = {
      {1, disk, {}, 'E', "Disk " + d + " failed."},
      {1, tape, {}, 0, ""},
      {2, disk, {}, 'I', "Plugging device detected.(" + d + ")"},
      {3, disk, Bytes().U8(13, 1).U64(16, 0x1234abcdULL).U32(24, 8), 'E',
       "An read error occured on the disk " + d + ": LBA 0x1234abcd sectors 0x8."},
      {3, disk, Bytes().U8(14, 1).U64(16, 0x10).U32(24, 0x80), 'W',
       "An write error occured on the disk " + d + ": LBA 0x10 sectors 0x80."},
      {4, data, {}, 'I', "Array 'Data' rebuilding started."},
      {4, data, Bytes().U8(12, 1), 'I', "Array 'Data' initializing (background) started."},
      {4, member2, {}, 'I', "Array 'Member 2 of Mirrors' rebuilding started."},
      {4, disk, {}, 0, ""},
      {5, data, {}, 'W', "Array 'Data' rebuilding aborted."},
      {5, data, Bytes().U8(12, 1), 'W', "Array 'Data' initializing (background) aborted."},
      {6, data, {}, 'I', "Array 'Data' rebuilding completed."},
      {6, data, Bytes().U8(12, 1), 'I', "Array 'Data' initializing (background) completed."},
      {7, spare, Bytes().U32(12, data), 'W', "Spare disk " + s + " took over.(Array: Data)"},
      {7, spare, Bytes().U32(12, gone), 0, ""},
      {8, data, {}, 'W', "Array 'Data' rebuilding failed."},
      {8, data, Bytes().U8(12, 1), 'W', "Array 'Data' initializing (background) failed."},
      {9, data, {}, 'I', "Array 'Data' verifying started."},
      {9, disk, {}, 'I', "Start to check disk(" + d + ")"},
      {9, gone, {}, 0, ""},
      {10, data, {}, 'W', "Array 'Data' verifying aborted."},
      {10, disk, {}, 'W', "Stop checking disk(" + d + ")"},
      {11, data, {}, 'W', "Array 'Data' verifying failed."},
      {11, disk, {}, 0, ""},
      {12, data, {}, 'I', "Array 'Data' verifying completed."},
      {12, disk, {}, 'I', "Finished to check disk(" + d + ")"},
      {13, data, {}, 'I', "Array 'Data' initializing (foreground) started."},
      {14, gone, Bytes().Text(12, "Gone"), 'W', "Array 'Gone' initializing (foreground) aborted."},
      {14, data, {}, 'W', "Array 'Data' initializing (foreground) aborted."},
      {14, gone, {}, 0, ""},
      {15, gone, Bytes().Text(12, "Gone"), 'W', "Array 'Gone' initializing (foreground) failed."},
      {15, data, {}, 'W', "Array 'Data' initializing (foreground) failed."},
      {16, data, {}, 'I', "Array 'Data' initializing (foreground) completed."},
      {17, data, {}, 'W', "Array 'Data' data is not consistent."},
      {18, data, {}, 'I', "Array 'Data' expanding/migrating started."},
      {19, data, {}, 'I', "Array 'Data' expanding/migrating paused."},
      {20, data, {}, 'E', "Array 'Data' expanding/migrating failed."},
      {21, data, {}, 'I', "Array 'Data' expanding/migrating completed."},
      {21, disk, {}, 0, ""},
      {22, disk, {}, 'E', "Device " + d + " SMART test result: FAILED!"},
      {23, disk, {}, 'I', "Device " + d + " SMART test result: PASSED!"},
      {24, disk, Bytes().U64(12, 0xabcdef).U16(20, 0x10).U8(22, 1), 'W',
       "Failed to repaired bad sector on disk " + d + ": LBA 0xabcdef sectors 0x10 ."},
      {24, disk, Bytes().U64(12, 0x1).U16(20, 0x2), 'E',
       "Failed to repaired bad sector on disk " + d + ": LBA 0x1 sectors 0x2 ."},
      {25, disk, Bytes().U64(12, 0x1f).U16(20, 0x3), 'I',
       "Successfully repaired bad sector on disk " + d + ": LBA 0x1f sectors 0x3 ."},
      {26, disk, {}, 'E', "Failed to erase device '" + d + "'."},
      {27, disk, {}, 'I', "Device '" + d + "' erased successfully."},
      {28, disk, Bytes().U64(12, 0x99).U16(20, 0x1), 'E',
       "An error occurred in rebuilding progress on disk " + d + ": LBA 0x99 sectors 0x1. continued"},
      {29, disk, {}, 0, ""},
      {30, disk, {}, 0, ""},
      {31, disk, {}, 'W', "Request to the disk " + d + " is timed out."},
      {32, disk, {}, 'W', "An unplug-plugin operation is detected on the disk " + d + "."},
      {33, disk, {}, 0, ""},
      {200, data, {}, 0, ""},
  };
  // With an empty description the disk rows would still match while saying nothing about which
  // disk is named.
  ASSERT_FALSE(d.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " device " + std::to_string(c.device));
    // Each row starts from an empty queue, log and ring, so the counts of one below belong to this
    // row alone.
    Drain();
    ASSERT_EQ(nvlsim_push_event(c.type, c.device, c.bytes.data.data(), c.bytes.data.size()), 0);
    const int logged = PollDriverEvents(CountTick);
    // The tick is due once per poll, even for a row that yields no event, since it follows the
    // emptied queue and not an event.
    EXPECT_EQ(g_ticks, 1);
    EventRecord e;
    if (c.letter == 0) {
      EXPECT_EQ(logged, 0);
      EXPECT_NE(ReadEvent(0, &e, 0), 0) << "nothing logged";
      EXPECT_TRUE(g_ring.empty());
      EXPECT_EQ(EventsChanged.load(), 0);
      continue;
    }
    EXPECT_EQ(logged, 1);
    ASSERT_EQ(ReadEvent(0, &e, 0), 0);
    EXPECT_EQ(e.type, c.letter);
    EXPECT_EQ(std::string(e.text), c.text);
    ASSERT_EQ(g_ring.size(), 1u);
    EXPECT_EQ(g_ring[0].type, c.letter);
    // The unary plus hands the macro a value instead of a reference to the field.
    EXPECT_EQ(+g_ring[0].flags, kEventFromDriver);
    EXPECT_EQ(std::string(g_ring[0].text), c.text);
    EXPECT_EQ(DriverEventType(g_ring[0]), c.type);
    // The first four bytes of eventData hold the device id, also for a device that no longer
    // exists.
    uint32_t id = 0;
    std::memcpy(&id, g_ring[0].eventData, 4);
    EXPECT_EQ(id, c.device);
    // For the unknown id the test makes no claim about the controller number.
    if (c.device != gone) {
      EXPECT_EQ(g_ring[0].controller, 1);
    }
    EXPECT_EQ(EventsChanged.load(), 1);
  }
}

// The disk description names the model, the serial text and the place.
TEST_F(DriverEventTest, FailedDiskFromTheSimulator) {
  ASSERT_EQ(nvlsim_fail_disk(Disk(1)), 0);
  // At least one, not exactly one: failing a disk may queue further events besides type 1, so the
  // loop picks by type.
  EXPECT_GE(PollDriverEvents(CountTick), 1);
  bool found = false;
  for (const EventRecord& e : g_ring) {
    if (DriverEventType(e) != 1) continue;
    found = true;
    EXPECT_EQ(e.type, 'E');
    EXPECT_STREQ(e.text, "Disk 'ZB-HD1000S-ZBT00001' at Controller1-Channel1 failed.");
  }
  // Without this the test would pass when the ring holds no type 1 event at all, because the loop
  // would check nothing.
  EXPECT_TRUE(found);
  EXPECT_EQ(EventsChanged.load(), 1);
}

// Three events, one of which yields nothing: two lines, two ring records, one tick after the queue.
TEST_F(DriverEventTest, QueueOfThree) {
  ASSERT_EQ(nvlsim_push_event(23, Disk(0), nullptr, 0), 0);
  // Type 29 yields nothing and sits between two that do, so this also shows that a dropped event
  // does not end the drain.
  ASSERT_EQ(nvlsim_push_event(29, Disk(0), nullptr, 0), 0);
  ASSERT_EQ(nvlsim_push_event(12, ArrayNamed("Data"), nullptr, 0), 0);
  EXPECT_EQ(PollDriverEvents(CountTick), 2);
  EXPECT_EQ(g_ticks, 1);
  EXPECT_EQ(CountEventLines(), 2);
  ASSERT_EQ(g_ring.size(), 2u);
  EXPECT_EQ(DriverEventType(g_ring[0]), 23);
  EXPECT_EQ(DriverEventType(g_ring[1]), 12);
  // Stays 1 after two logged events: it is a flag that is set, not a count.
  EXPECT_EQ(EventsChanged.load(), 1);
}

// Slot refreshes while the enclosure library is ready: failure bits for types 1 and 22, the
// plugged bit for type 2, none for the rest; nothing while it is not ready.
TEST_F(DriverEventTest, SlotRefreshes) {
  const uint32_t disk = Disk(2);
  const struct {
    uint8_t type;
    uint32_t extra;
  } cases[] = {{1, 0x40}, {22, 0x40}, {2, 0x1000000}, {23, 0}, {31, 0}};
  // Each type is pushed twice, first with the library ready and then not, so the flag is the only
  // difference between one refresh and none.
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    ServerState.sepReady = 1;
    slots_.calls.clear();
    ASSERT_EQ(nvlsim_push_event(c.type, disk, nullptr, 0), 0);
    PollDriverEvents(nullptr);
    // Types 23 and 31 pass no extra bits but still refresh the slot once.
    ASSERT_EQ(slots_.calls.size(), 1u);
    EXPECT_EQ(slots_.calls[0].id, disk);
    EXPECT_EQ(slots_.calls[0].extra, c.extra);
    ServerState.sepReady = 0;
    slots_.calls.clear();
    ASSERT_EQ(nvlsim_push_event(c.type, disk, nullptr, 0), 0);
    PollDriverEvents(nullptr);
    EXPECT_TRUE(slots_.calls.empty());
  }
}

TEST_F(DriverEventTest, MemberPrefixNames) {
  const struct {
    uint32_t id;
    const char* name;
  } cases[] = {{ArrayNamed("Data"), "Data"},
               {ArrayNamed("Mirrors"), "Mirrors"},
               {Member("Mirrors", 0), "Member 1 of Mirrors"},
               {Member("Mirrors", 1), "Member 2 of Mirrors"},
               {Disk(0), ""},
               {0x7777, ""}};
  for (const auto& c : cases) {
    // Zeroed anew for each row: the disk and the unknown id leave the buffer untouched, and a name
    // from the previous row would otherwise show through.
    char out[64] = {};
    MemberPrefixName(c.id, out);
    EXPECT_STREQ(out, c.name) << c.id;
  }
  EventRecord e;
  EXPECT_EQ(TranslateDriverEvent(nullptr, &e), -1);
  NvlDriverEvent event{};
  EXPECT_EQ(TranslateDriverEvent(&event, nullptr), -1);
}

// A completed rebuild of an array that keeps a recovery record writes the record to every member.
TEST_F(DriverEventTest, CompletedRebuildRewritesTheRecoveryRecord) {
  // Disks 8 and 9 belong to neither array of the scenario, so they are free for a new one.
  NvlCreateArrayParamsV3 p = ops_test::RecordV3(2, {Disk(8), Disk(9)}, "Kept");
  const uint32_t kept = nvl_create_array_v3(&p);
  ASSERT_NE(kept, 0u);
  NvlDeviceInfoV4 info;
  std::memset(&info, 0, sizeof info);
  info.size = sizeof info;
  ASSERT_EQ(nvl_get_device_info_v4(kept, &info), 0);
  // A precondition of the test: an array without this state bit keeps no recovery record to look
  // for on its members.
  ASSERT_TRUE(info.array.state & NVL_ARRAY_HAS_RECOVERY);
  // Creating the array may queue events of its own, and the poll below must log exactly one.
  Drain();
  ASSERT_EQ(nvlsim_push_event(6, kept, nullptr, 0), 0);
  ASSERT_EQ(PollDriverEvents(nullptr), 1);
  for (uint32_t member : {Disk(8), Disk(9)}) {
    SCOPED_TRACE(member);
    ArrayRecoveryRecord back;
    // Reads the first 2048 bytes of the record in four blocks, at 0, 512, 1024 and 1536. The cast
    // is there because the addition is done in int. ArrayRecoveryRecord must be at least 2048
    // bytes long, or the copy would run past it.
    for (uint16_t offset = 0; offset < 2048; offset = static_cast<uint16_t>(offset + 512)) {
      NvlConfigRegAccess read;
      std::memset(&read, 0, sizeof read);
      read.device_id = member;
      read.offset = offset;
      read.op = 1;
      read.sub = 1;
      ASSERT_EQ(nvl_access_config_reg(&read), 0);
      // The block's content starts at byte 4 of the returned data.
      std::memcpy(reinterpret_cast<uint8_t*>(&back) + offset, read.data + 4, 512);
    }
    EXPECT_EQ(+back.tag, kRecoveryTag);
    EXPECT_STREQ(back.name, "Kept");
    EXPECT_EQ(back.raidType, 2);
    EXPECT_EQ(back.memberCount, 2);
    // The ids are expected in the order given at creation, and both disks must hold the same full
    // list, not just their own entry.
    EXPECT_EQ(+back.memberIds[0], Disk(8));
    EXPECT_EQ(+back.memberIds[1], Disk(9));
    EXPECT_STREQ(back.memberTexts[0], "ZBT00008");
    // Compared with the capacity read from the live array before the event, not with a fixed
    // number.
    EXPECT_EQ(+back.capacity, +info.capacity);
  }
}

}  // namespace

}  // namespace zb
