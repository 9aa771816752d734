// The set-up that the mail thread's tests share: driver "nvl0" with its data paths, no mail
// settings file, an empty event log and every server flag clear (again after each test); the
// worker's options for each test to give its clock. Helpers to write the mail settings (a real SMTP
// peer's port, its recipients) and to log an event.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/server_state.h"
#include "server/events/log/event_log.h"
#include "server/events/mail/mail_thread.h"
#include "server/events/mail/smtp/tests/smtp_test_support.h"
#include "server/events/mail/store/mail_settings_store.h"

namespace zb::mail_test {

class MailWorkerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ProgramFolder().Ok());
    SetDriverName("nvl0");
    BuildDataPaths();
    ::unlink(MailSettingsFilePath().c_str());
    DeleteEventLog(0);
    ServerFlags::Clear(0xFFFFFFFFu);
  }
  void TearDown() override { ServerFlags::Clear(0xFFFFFFFFu); }

  // Mail settings of the relay on loopback `port` with `flags`, and the recipients added.
  static void Configure(int port, std::vector<MailRecipient> recipients, uint8_t flags = 0) {
    MailSettings s = Settings("127.0.0.1", port);
    s.flags = flags;
    ASSERT_EQ(WriteMailSettings(0, &s), 0);
    for (MailRecipient& r : recipients) ASSERT_EQ(UpdateMailRecipient(0, &r, kRecipientAdd), 0);
  }
  // Logs an event of `type` ('I', 'W', 'E') with `text`.
  static void Append(char type, const std::string& text) {
    EventRecord e = Event(type, text.c_str());
    ASSERT_EQ(AppendEvent(0, &e), 0);
  }

  MailWorkerOptions options_;
};

}  // namespace zb::mail_test
