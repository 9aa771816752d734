// The journal priority prefix: only under systemd, decided once per process (each case in a child).
#include "platform/journal.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/tests/test_dirs_support.h"

namespace zb::platform {
namespace {

TEST(JournalTest, PrefixOnlyUnderSystemd) {
  struct Case {
    const char* journalStream;  // nullptr: unset
    const char* notifySocket;
    bool under;
  } cases[] = {
      {nullptr, nullptr, false}, {"", "", false},          {"8:1234", nullptr, true},
      {nullptr, "/run/systemd/notify", true}, {"8:1234", "@notify", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.journalStream ? c.journalStream : "(unset)") + " / " +
                 (c.notifySocket ? c.notifySocket : "(unset)"));
    EXPECT_EQ(test::RunInChild([&] {
                if (c.journalStream) setenv("JOURNAL_STREAM", c.journalStream, 1); else unsetenv("JOURNAL_STREAM");
                if (c.notifySocket) setenv("NOTIFY_SOCKET", c.notifySocket, 1); else unsetenv("NOTIFY_SOCKET");
                CHILD_EXPECT(UnderJournal() == c.under);
                CHILD_EXPECT(JournalPrefix(kJournalError) == (c.under ? "<3>" : ""));
                CHILD_EXPECT(JournalPrefix(kJournalWarning) == (c.under ? "<4>" : ""));
                CHILD_EXPECT(JournalPrefix(kJournalInformation) == (c.under ? "<6>" : ""));
                CHILD_EXPECT(JournalPrefix(8) == "");
                // Decided once: the service host removes NOTIFY_SOCKET after the first call.
                unsetenv("NOTIFY_SOCKET");
                unsetenv("JOURNAL_STREAM");
                CHILD_EXPECT(UnderJournal() == c.under);
                return 0;
              }),
              0);
  }
}

}  // namespace
}  // namespace zb::platform
