// The machine-wide auto-reset event between real processes.
#include "platform/named_event.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/tests/test_dirs_support.h"

namespace zb::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The name is visible to the whole machine, so the pid in hex keeps test programs running side by
// side apart.
std::string UniqueName(const char* what) {
  char pid[16];
  snprintf(pid, sizeof pid, "%x", static_cast<unsigned>(getpid()));
  return std::string("nvlzb_test_") + what + "_" + pid;
}

TEST(NamedEventTest, NamesAndOpening) {
  const std::string name = UniqueName("open");
  // An object that was never opened answers false to each call instead of blocking.
  NamedEvent none;
  EXPECT_FALSE(none.Open(name));
  EXPECT_FALSE(none.IsOpen());
  EXPECT_FALSE(none.Signal());
  EXPECT_FALSE(none.Wait(0));
  EXPECT_FALSE(SignalNamedEvent(name));
  for (const char* bad : {"", "a/b", "a b", "../x"}) {
    NamedEvent e;
    EXPECT_FALSE(e.Create(bad)) << bad;
  }
  {
    // The event is opened while its creator lives, which shows that the later refusal comes from
    // the removed name and not from a bad one.
    NamedEvent created;
    ASSERT_TRUE(created.Create(name));
    NamedEvent opened;
    EXPECT_TRUE(opened.Open(name));
  }
  NamedEvent after;
  EXPECT_FALSE(after.Open(name)) << "the creator removes the name when it goes";
}

TEST(NamedEventTest, SignalFromAnotherProcessWakesTheWaiter) {
  const std::string name = UniqueName("cross");
  NamedEvent e;
  ASSERT_TRUE(e.Create(name));
  // Through an object the other process opened, and through the one-shot function.
  EXPECT_EQ(test::RunInChild([&] {
              NamedEvent o;
              return o.Open(name) && o.Signal() ? 0 : 1;
            }),
            0);
  EXPECT_TRUE(e.Wait(5000));
  // The wait before this one used up the signal.
  EXPECT_FALSE(e.Wait(0)) << "auto-reset";
  EXPECT_EQ(test::RunInChild([&] { return SignalNamedEvent(name) ? 0 : 1; }), 0);
  EXPECT_TRUE(e.Wait(5000));
  EXPECT_FALSE(e.Wait(0));
  // A waiter blocked before the signal arrives.
  test::Beacon waiting;
  int pid = test::StartChild([&] {
    waiting.Receive(10000);
    return SignalNamedEvent(name) ? 0 : 1;
  });
  // Sent right before the wait, so the child's signal tends to find the parent blocked. The test
  // passes in the other order as well, since the event keeps a signal until a wait takes it.
  waiting.Send();
  EXPECT_TRUE(e.Wait(-1));
  EXPECT_EQ(test::WaitChild(pid, 10000), 0);
}

TEST(NamedEventTest, WaitTimesOut) {
  NamedEvent e;
  ASSERT_TRUE(e.Create(UniqueName("timeout")));
  EXPECT_FALSE(e.Wait(0));
  auto start = Clock::now();
  EXPECT_FALSE(e.Wait(80));
  auto waited = Clock::now() - start;
  // The lower bound leaves 5 ms for differences in timer rounding, the upper one plenty for a busy
  // machine.
  EXPECT_GE(waited, std::chrono::milliseconds(75));
  EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(NamedEventTest, SignalsBeforeAWaitDoNotAddUp) {
  const std::string name = UniqueName("twice");
  NamedEvent e;
  ASSERT_TRUE(e.Create(name));
  EXPECT_TRUE(e.Signal());
  EXPECT_TRUE(e.Signal());
  // With these, four signals from two processes are pending, yet a single wait uses them all up.
  EXPECT_EQ(test::RunInChild([&] { return SignalNamedEvent(name) && SignalNamedEvent(name) ? 0 : 1; }), 0);
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(30));
}

TEST(NamedEventTest, OneSignalWakesOneOfTwoWaiters) {
  const std::string name = UniqueName("one");
  NamedEvent e;
  ASSERT_TRUE(e.Create(name));
  test::Beacon ready;
  // Gives the pid of a child whose exit code tells its fate: 0 woken, 1 timed out, 2 could not
  // open the event.
  auto waiter = [&] {
    return test::StartChild([&] {
      NamedEvent o;
      if (!o.Open(name)) return 2;
      ready.Send();
      return o.Wait(500) ? 0 : 1;
    });
  };
  int a = waiter(), b = waiter();
  // Two receipts mean that both children have opened the event before it is signalled.
  ASSERT_EQ(ready.Receive(10000), 'x');
  ASSERT_EQ(ready.Receive(10000), 'x');
  ASSERT_TRUE(e.Signal());
  int ra = test::WaitChild(a, 10000), rb = test::WaitChild(b, 10000);
  // One woken (0) and one timed out (1) add up to 1. Both woken would give 0, neither 2.
  EXPECT_EQ(ra + rb, 1) << ra << " " << rb;
}

TEST(NamedEventTest, CreateReplacesAStaleEvent) {
  const std::string name = UniqueName("stale");
  // A process that created and signalled the event and died without removing it.
  EXPECT_EQ(test::RunInChild([&] {
              // Allocated and never deleted, and the process ends by SIGKILL, so no destructor
              // removes the name and the event stays behind signalled.
              NamedEvent* leaked = new NamedEvent;
              if (!leaked->Create(name) || !leaked->Signal()) return 1;
              kill(getpid(), SIGKILL);
              return 0;
            }),
            -1);
  NamedEvent e;
  ASSERT_TRUE(e.Create(name));
  EXPECT_FALSE(e.Wait(0)) << "a new event starts unsignalled";
  // Takes the name away while the object still exists, so the following open has to fail.
  e.Remove();
  NamedEvent o;
  EXPECT_FALSE(o.Open(name));
}

// A signal handler gets no argument of ours, so it reaches the event through this pointer. It must
// be set before the handler is installed and cleared only after the old one is back.
NamedEvent* g_stop = nullptr;
void OnSignal(int) { g_stop->Signal(); }

TEST(NamedEventTest, SignalledFromASignalHandler) {
  NamedEvent e;
  ASSERT_TRUE(e.Create(UniqueName("handler")));
  g_stop = &e;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  // raise returns only after the handler has run, so the signal is already pending when the wait
  // begins.
  raise(SIGUSR1);
  EXPECT_TRUE(e.Wait(5000));
  sigaction(SIGUSR1, &old, nullptr);
  g_stop = nullptr;
}

}  // namespace
}  // namespace zb::platform
