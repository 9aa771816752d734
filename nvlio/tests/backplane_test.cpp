// The back-plane boards of the simulated machine as the device library's I2C transaction answers
// them: the three commands of a full board, a board without sensors, controllers without a board,
// malformed requests, injected failures and the scenario checks of the "backplane" object.
#include <fstream>
#include <string>
#include <vector>

#include "nvlio/tests/sim_fixture.h"

namespace {

constexpr uint8_t kTemperature = 0xF4;
constexpr uint8_t kFans = 0xF3;

// The 73-byte write request that latches `command` (byte 7 = selector) on `controller`'s board.
std::vector<uint8_t> WriteRequest(int controller, uint8_t command, uint8_t selector) {
  std::vector<uint8_t> r(73, 0);
  r[0] = static_cast<uint8_t>(controller);
  r[1] = 0x40;
  r[2] = 0x8C;
  r[4] = command;
  r[7] = selector;
  return r;
}

struct Answer {
  int result = 0;
  uint32_t received = 0;
  std::vector<uint8_t> reply = std::vector<uint8_t>(64, 0xEE);
  uint32_t Be32(int offset) const {
    return (uint32_t{reply[offset]} << 24) | (uint32_t{reply[offset + 1]} << 16) | (uint32_t{reply[offset + 2]} << 8) |
           reply[offset + 3];
  }
};

Answer Send(const std::vector<uint8_t>& request, uint32_t capacity = 64) {
  Answer a;
  a.received = 99;
  a.result = nvl_i2c_transaction(request.data(), static_cast<uint32_t>(request.size()), a.reply.data(), capacity,
                                 &a.received);
  return a;
}

// The read request of `controller`'s board and its answer.
Answer Read(int controller) { return Send({static_cast<uint8_t>(controller), 0x40, 0x8D, 0, 0}); }

// Write, then read: what the board answers to one command.
Answer Ask(int controller, uint8_t command, uint8_t selector) {
  Answer w = Send(WriteRequest(controller, command, selector));
  if (w.result != 0) return w;
  EXPECT_EQ(w.received, 0u) << "a write returns nothing";
  return Read(controller);
}

class Backplanes : public nvltest::SimTest {
 protected:
  const char* Scenario() const override { return "backplane.json"; }
};

}  // namespace

TEST_F(Backplanes, BoardsAnswerTheirCommands) {
  // Controller 0: 38 degrees and three fans; controller 1: a board without sensor or fans.
  struct Case {
    const char* what;
    int controller;
    uint8_t command;
    uint8_t selector;
    uint8_t status;
    std::vector<uint32_t> be32;  // big-endian numbers from byte 8 on
    int countByte;               // byte 8 as the fan count, -1: not checked
  } cases[] = {
      {"temperature", 0, kTemperature, 0, 0, {38}, -1},
      {"fan count", 0, kFans, 2, 0, {}, 3},
      {"fan speeds", 0, kFans, 0, 0, {3200, 3150, 2980, 0}, -1},
      {"unknown fan selector", 0, kFans, 7, 1, {0}, -1},
      {"unknown command", 0, 0x12, 0, 1, {0}, -1},
      {"no sensor", 1, kTemperature, 0, 1, {0}, -1},
      {"no fan controller", 1, kFans, 2, 1, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer a = Ask(c.controller, c.command, c.selector);
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.received, 64u);
    EXPECT_EQ(a.reply[7], c.status);
    for (size_t i = 0; i < c.be32.size(); ++i) EXPECT_EQ(a.Be32(8 + 4 * static_cast<int>(i)), c.be32[i]) << i;
    if (c.countByte >= 0) {
      EXPECT_EQ(a.reply[8], c.countByte);
    }
    // The answer is always 64 bytes: nothing beyond the data is left over from the buffer.
    EXPECT_EQ(a.reply[63], 0);
  }
}

TEST_F(Backplanes, ReadWithoutACommandAndLatchesPerBoard) {
  const Answer first = Read(0);
  ASSERT_EQ(first.result, 0);
  EXPECT_EQ(first.reply[7], 0xFF) << "nothing latched yet";
  ASSERT_EQ(Send(WriteRequest(0, kTemperature, 0)).result, 0);
  EXPECT_EQ(Read(1).reply[7], 0xFF) << "a write to one board latches nothing on another";
  // The latch stays: a repeated read answers the same command again.
  EXPECT_EQ(Read(0).Be32(8), 38u);
  EXPECT_EQ(Read(0).Be32(8), 38u);
}

TEST_F(Backplanes, RequestsNobodyAnswers) {
  std::vector<uint8_t> enclosureBoard{0, 6, 0xF0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
  std::vector<uint8_t> shortWrite = WriteRequest(0, kTemperature, 0);
  shortWrite.resize(7);
  struct Case {
    const char* what;
    std::vector<uint8_t> request;
    uint32_t capacity;
  } cases[] = {
      {"controller without a board", WriteRequest(2, kTemperature, 0), 64},
      {"controller that does not exist", WriteRequest(9, kTemperature, 0), 64},
      {"other device on the bus", enclosureBoard, 64},
      {"write shorter than its command bytes", shortWrite, 64},
      {"read shorter than 5 bytes", {0, 0x40, 0x8D, 0}, 64},
      {"read without room for the answer", {0, 0x40, 0x8D, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer a = Send(c.request, c.capacity);
    EXPECT_EQ(a.result, -1);
    EXPECT_EQ(a.received, 0u);
  }
  uint32_t received = 5;
  EXPECT_EQ(nvl_i2c_transaction(nullptr, 73, nullptr, 0, &received), -1);
  EXPECT_EQ(received, 0u);
}

TEST_F(Backplanes, ShortReplyBufferGetsTheFirstBytes) {
  ASSERT_EQ(Send(WriteRequest(0, kTemperature, 0)).result, 0);
  const Answer a = Send({0, 0x40, 0x8D, 0, 0}, 12);
  ASSERT_EQ(a.result, 0);
  EXPECT_EQ(a.received, 12u);
  EXPECT_EQ(a.Be32(8), 38u);
  EXPECT_EQ(a.reply[12], 0xEE) << "nothing written past the capacity";
}

TEST_F(Backplanes, InjectedFailuresAndALostDriver) {
  ASSERT_EQ(nvlsim_fail_call("nvl_i2c_transaction", 1), 0) << nvlsim_last_error();
  EXPECT_EQ(Send(WriteRequest(0, kTemperature, 0)).result, -1);
  EXPECT_EQ(Ask(0, kTemperature, 0).Be32(8), 38u);
  ASSERT_EQ(nvlsim_lose_driver(0), 0);
  EXPECT_EQ(Read(0).result, -1);
  ASSERT_EQ(nvlsim_restore_driver(0), 0);
}

TEST_F(Backplanes, ScenarioChecksTheBoard) {
  const std::string path = dir_ + "/board.json";
  auto scenario = [&](const std::string& board) {
    std::ofstream(path) << R"({"drivers": [{"name": "nvliop", "controllers": [{"scsi_port": 0,
        "model": "ZephonBay 5805A", "backplane": )" +
                               board + R"(, "disks": []}]}]})";
    setenv("NVLIO_SCENARIO", path.c_str(), 1);
    return nvlsim_reset();
  };
  struct Case {
    const char* board;
    bool accepted;
  } cases[] = {
      {R"({"temperature": -5, "fans": []})", true},
      {R"({"fans": [0, 65535, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]})", true},
      {R"({"fans": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]})", false},
      {R"({"fans": [65536]})", false},
      {R"({"fans": [-1]})", false},
      {R"({"fans": 3})", false},
      {R"({"temperature": "hot"})", false},
      {R"({"temperature": 38.5})", false},
      {R"({"temperature": 500})", false},
      {R"([38])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    EXPECT_EQ(scenario(c.board) == 0, c.accepted) << nvlsim_last_error();
  }
  // A negative temperature travels as a signed 32-bit number.
  ASSERT_EQ(scenario(R"({"temperature": -5})"), 0) << nvlsim_last_error();
  ASSERT_EQ(nvl_dev_init(nullptr, 1), 0);
  EXPECT_EQ(static_cast<int32_t>(Ask(0, kTemperature, 0).Be32(8)), -5);
}
