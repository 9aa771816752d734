// One control request at a time: replies, error replies and what reaches the service.
#include "service/control_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zb::service {
namespace {

// Records the calls and answers a fixed result.
class RecordingActions : public ControlActions {
 public:
  uint32_t StartServer(const std::string& n) override { return Record("start", n); }
  uint32_t StopServer(const std::string& n) override { return Record("stop", n); }
  uint32_t QueryServer(const std::string& n) override { return Record("query", n); }
  std::vector<std::string> calls;
  uint32_t answer = 1;

 private:
  // The verb and the parsed name go into one string, so a single comparison checks both. The
  // result is whatever the test put in answer, for all three commands alike.
  uint32_t Record(const char* what, const std::string& n) {
    calls.push_back(std::string(what) + " " + n);
    return answer;
  }
};

// Copies the four bytes instead of casting the pointer, so any offset works whatever its
// alignment. The caller must make sure that at + 4 lies within the buffer.
uint32_t U32(const uint8_t* p, size_t at) {
  uint32_t v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

// Only the first size bytes are set by the handler; the rest of the array stays uninitialised, so
// tests assert the size before they look at the bytes.
struct Reply {
  size_t size;
  uint8_t bytes[kControlMessageMax];
};

// A received of 0 means the real length of the request. Another value is passed on as the received
// length although the string is shorter, as with 600 for a string of 512 bytes.
Reply Handle(const std::string& request, RecordingActions& actions, size_t received = 0) {
  Reply r;
  r.size = HandleControlRequest(reinterpret_cast<const uint8_t*>(request.data()),
                                received ? received : request.size(), actions, r.bytes);
  return r;
}

// The stop case answers 0 and still expects the done status: the status says that the request was
// served, while the service's own answer travels in the four bytes at offset 60.
TEST(ControlMessage, ServedCommandsEchoTheRequestWithStatusAndResult) {
  struct Case {
    uint32_t command;
    size_t size;
    uint32_t answer;
    const char* call;
  } cases[] = {{kControlStart, 64, 1, "start zbsas"},
               {kControlStop, 200, 0, "stop zbsas"},
               {kControlQuery, 512, 1, "query zbsas"}};
  for (const Case& c : cases) {
    RecordingActions actions;
    actions.answer = c.answer;
    std::string req = BuildControlRequest(c.command, "zbsas", c.size);
    for (size_t i = 4; i < 12; ++i) req[i] = static_cast<char>(0xA0 + i);  // opaque bytes come back
    req[12] = 9;                                                           // status is overwritten
    req[60] = 7;                                                           // result is overwritten
    // Marks the last byte of a longer message, offset 199 for size 200, to show that the tail
    // after the first 64 bytes is echoed too.
    if (c.size > 64) req[c.size - 1] = 'z';
    Reply r = Handle(req, actions);
    ASSERT_EQ(r.size, c.size);
    EXPECT_EQ(actions.calls, std::vector<std::string>{c.call});
    EXPECT_EQ(r.bytes[12], kControlStatusDone);
    EXPECT_EQ(U32(r.bytes, 60), c.answer);
    EXPECT_EQ(U32(r.bytes, 0), c.size);
    EXPECT_EQ(U32(r.bytes, 16), c.command);
    for (size_t i = 4; i < 12; ++i) EXPECT_EQ(r.bytes[i], 0xA0 + i);
    // Six bytes, so that the terminator after the five letters is compared as well.
    EXPECT_EQ(std::memcmp(r.bytes + 24, "zbsas", 6), 0);
    if (c.size > 64) {
      EXPECT_EQ(r.bytes[c.size - 1], 'z');
    }
  }
}

TEST(ControlMessage, BadRequestsGetTheShortErrorReply) {
  // Command and name stay valid in this request, so the mismatch between 60 and 64 is the only
  // reason to refuse it.
  std::string wrongLength = BuildControlRequest(kControlQuery, "nvliop", 64);
  uint32_t sixty = 60;
  std::memcpy(wrongLength.data(), &sixty, 4);
  std::string unknown = BuildControlRequest(259, "nvliop", 64);
  std::string shortOne = BuildControlRequest(kControlQuery, "nvliop", 64).substr(0, 20);
  uint32_t twenty = 20;
  std::memcpy(shortOne.data(), &twenty, 4);  // consistent length, but shorter than the fixed part
  // Too short even for the four-byte length field at the start.
  std::string tiny = "ab";
  std::string longOne = BuildControlRequest(kControlQuery, "nvliop", 512);
  uint32_t six = 600;
  std::memcpy(longOne.data(), &six, 4);  // a 600-byte message cut to 512 on receipt

  struct Case {
    const char* what;
    std::string request;
    size_t received;
    uint32_t code;
  } cases[] = {{"length field 60 in 64 bytes", wrongLength, 0, kControlErrorLength},
               {"command 259", unknown, 0, kControlErrorCommand},
               {"20 bytes", shortOne, 0, kControlErrorLength},
               {"2 bytes", tiny, 0, kControlErrorLength},
               {"600 bytes", longOne, 600, kControlErrorLength}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingActions actions;
    Reply r = Handle(c.request, actions, c.received);
    ASSERT_EQ(r.size, kControlErrorSize);
    EXPECT_EQ(U32(r.bytes, 0), 28u);
    EXPECT_EQ(r.bytes[12], kControlStatusError);
    EXPECT_EQ(U32(r.bytes, 24), c.code);
    // A refused request must not reach the service, whichever check refused it.
    EXPECT_TRUE(actions.calls.empty());
  }
}

TEST(ControlMessage, DriverNameIsReadWithinItsField) {
  // 36 name bytes without a terminator: the name ends at the field, not in the result behind it.
  std::string req = BuildControlRequest(kControlQuery, "", 64);
  // The name field runs from offset 24 to 59, which makes 36 bytes. A reader that ran on would
  // pick up the four X bytes at 60 and record a name of 40 or more characters.
  std::memset(req.data() + 24, 'n', 36);
  std::memset(req.data() + 60, 'X', 4);
  RecordingActions actions;
  Handle(req, actions);
  ASSERT_EQ(actions.calls.size(), 1u);
  EXPECT_EQ(actions.calls[0], "query " + std::string(36, 'n'));
}

}  // namespace
}  // namespace zb::service
