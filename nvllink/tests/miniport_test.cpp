// Control requests: the request layout, the retries of temporary failures with their pauses, and
// the named mutex around each request.
#include "nvllink/miniport.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "fake_port.h"
#include "nvllink/enumeration.h"

namespace nvllink::test {
namespace {

constexpr uint32_t kGen = kErrorGenFailure;

// The fake is declared before the recording context because the context keeps a pointer to it.
class LinkMiniportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.AddController(0, 0, 0, "drv", 1);
    ASSERT_TRUE(mutex.Open(kIoctlMutexName));
    handle = fake.Open(0, nullptr);
    ASSERT_GE(handle, 0);
  }
  // Whether another process can take the named mutex right now.
  static bool OtherProcessCanLock() {
    // A separate process opens the mutex by name, as another program would. _exit keeps the child
    // from running the parent's test cleanup; it also skips the destructor, so a child that got
    // the lock ends while holding it, and the next lock must cope with that.
    pid_t pid = fork();
    if (pid == 0) {
      zb::platform::NamedMutex m;
      _exit(m.Open(kIoctlMutexName) && m.Lock(0) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal counts as unable to lock.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  FakePortTransport fake;
  RecordingContext rec{fake};
  zb::platform::NamedMutex mutex;
  int handle = -1;
};

TEST_F(LinkMiniportTest, TemporaryFailuresAreRetriedUpToFourSends) {
  struct Case {
    const char* name;
    std::vector<uint32_t> failures;
    int result;
    int sends;
    size_t pauses;
    uint32_t error;
  };
  // Up to four sends are made, with a pause only between sends. Three temporary failures thus cost
  // three pauses and the fourth send succeeds; a fourth failure is returned without another pause.
  // A different error ends the attempts at once, even after a temporary one.
  const Case cases[] = {
      {"answers at once", {}, 0, 1, 0, 0},
      {"one temporary failure", {kGen}, 0, 2, 1, 0},
      {"two temporary failures (about one second)", {kGen, kGen}, 0, 3, 2, 0},
      {"three temporary failures", {kGen, kGen, kGen}, 0, 4, 3, 0},
      {"four temporary failures", {kGen, kGen, kGen, kGen}, -1, 4, 3, kGen},
      {"other error is not retried", {kErrorInvalidParameter}, -1, 1, 0, kErrorInvalidParameter},
      {"temporary then other error", {kGen, NVLPORT_ERROR_NOT_SUPPORTED}, -1, 2, 1,
       NVLPORT_ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.sends = 0;
    rec.pauses.clear();
    // Each case uses up the failures it queues, so none are left to disturb the next one.
    for (uint32_t e : c.failures) fake.FailNext(kCodeDriverInfo, e, 1);
    const uint32_t index = 0;
    uint8_t block[76];
    std::memset(block, 0xEE, sizeof block);
    // Starting at 99 shows that the error is really set to 0 on success and not just left alone.
    uint32_t bytes = 99, error = 99;
    const int r = MiniportIoctl(rec.ctx, mutex, kCodeDriverInfo, &index, 4, block, sizeof block,
                                &bytes, handle, &error);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(fake.sends, c.sends);
    EXPECT_EQ(rec.pauses, std::vector<unsigned>(c.pauses, 500u));
    EXPECT_EQ(error, c.error);
    if (c.result == 0) {
      // The count covers the output block alone, although the transport reported 116 bytes
      // including header and input.
      EXPECT_EQ(bytes, 76u);
      EXPECT_EQ(std::memcmp(block + 4, "drv", 4), 0);
    }
    // The next request starts clean and the mutex is free again.
    EXPECT_TRUE(OtherProcessCanLock());
  }
  // The message after << is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(fake.layoutErrors.empty()) << fake.layoutErrors.front();
}

TEST_F(LinkMiniportTest, RequestCarriesHeaderLengthsAndInput) {
  const uint32_t in[2] = {7, 9};
  uint8_t out[256];
  fake.Port(0).controllers[7].entries.resize(10);
  // Of ten entries only number 9 can answer, and only on controller 7. Input words in the wrong
  // order would find no controller 9 and fail.
  fake.Port(0).controllers[7].entries[9] = std::array<uint8_t, 256>{};
  EXPECT_EQ(MiniportIoctl(rec.ctx, mutex, kCodeDeviceEntry, in, sizeof in, out, sizeof out, nullptr,
                          handle),
            0);
  ASSERT_EQ(fake.requests.size(), 1u);
  EXPECT_EQ(fake.requests[0].code, kCodeDeviceEntry);
  EXPECT_EQ(fake.requests[0].input, (std::vector<uint32_t>{7, 9}));
  EXPECT_TRUE(fake.layoutErrors.empty());
}

TEST_F(LinkMiniportTest, MutexIsHeldAcrossTheRetryPause) {
  bool heldDuringPause = true;
  // The callback runs in the middle of the request, between two sends. If the mutex were released
  // for the pause, the child process could take it here and the flag would stay false.
  rec.ctx.pause = [&](unsigned) { heldDuringPause = heldDuringPause && !OtherProcessCanLock(); };
  fake.FailNext(kCodeProbe, kGen, 2);
  uint32_t probe = 0;
  EXPECT_EQ(MiniportIoctl(rec.ctx, mutex, kCodeProbe, nullptr, 0, &probe, 4, nullptr, handle), 0);
  EXPECT_TRUE(heldDuringPause);
  EXPECT_TRUE(OtherProcessCanLock());
}

TEST_F(LinkMiniportTest, BadArgumentsFailWithoutSending) {
  uint32_t error = 0;
  const uint32_t index = 0;
  EXPECT_EQ(MiniportIoctl(rec.ctx, mutex, kCodeDriverInfo, &index, 4, nullptr, 76, nullptr, handle,
                          &error),
            -1);
  EXPECT_EQ(error, kErrorInvalidParameter);
  EXPECT_EQ(MiniportIoctl(rec.ctx, mutex, kCodeDriverInfo, nullptr, 4, nullptr, 0, nullptr, handle),
            -1);
  uint8_t big[16];
  // The two lengths add up to 0x10 in 32 bits, so a size computed without an overflow check would
  // look small and valid.
  EXPECT_EQ(MiniportIoctl(rec.ctx, mutex, kCodeDriverInfo, &index, 0xFFFFFFF0u, big, 0x20, nullptr,
                          handle),
            -1);
  EXPECT_EQ(fake.sends, 0);
  // A handle the driver does not know fails like any other error: once, no pause.
  uint8_t block[76];
  EXPECT_EQ(MiniportIoctl(rec.ctx, mutex, kCodeDriverInfo, &index, 4, block, 76, nullptr, 12345,
                          &error),
            -1);
  EXPECT_EQ(error, kErrorInvalidHandle);
  EXPECT_TRUE(rec.pauses.empty());
}

}  // namespace
}  // namespace nvllink::test
