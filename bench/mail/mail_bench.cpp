// Time to mail 100 queued events to a real SMTP server on loopback: the mail thread's worker is
// driven directly (one SMTP session per event, as the thread sends them). Prints the total and the
// time per event of each round.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/server_state.h"
#include "server/events/log/event_log.h"
#include "server/events/mail/mail_thread.h"
#include "server/events/mail/smtp/tests/smtp_test_support.h"
#include "server/events/mail/store/mail_settings_store.h"
#include "tests/support/temp_folder.h"

using namespace zb;

using namespace mail_test;

namespace {

constexpr int kEvents = 100;
constexpr int kRounds = 3;

void NoSleep(int) {}

// One round: queue kEvents events, mail them all, return the seconds it took (-1 on a shortfall).
double Round(MailWorker& worker) {
  DeleteEventLog(0);
  for (int i = 0; i < kEvents; ++i) {
    char text[64];
    std::snprintf(text, sizeof text, "Benchmark event %d", i);
    EventRecord e = Event('E', text);
    if (AppendEvent(0, &e) != 0) return -1;
  }
  auto start = std::chrono::steady_clock::now();
  int mailed = 0;
  while (mailed < kEvents) {
    int n = worker.MailUnsentEvents();
    if (n <= 0) return -1;
    mailed += n;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Run(const zb::test::TempFolder& folder, const char* label, const std::vector<std::string>& peerOptions) {
  SmtpPeer peer;
  if (!peer.Start(folder, peerOptions)) {
    std::fprintf(stderr, "%s: the SMTP peer did not start (needs /usr/bin/python3 with aiosmtpd)\n", label);
    return 1;
  }
  ::unlink(MailSettingsFilePath().c_str());
  MailSettings s = Settings("127.0.0.1", peer.Port());
  MailRecipient r = Recipient("ops@x.test", "Ops", kRecipientError | kRecipientWarning | kRecipientInformation);
  if (WriteMailSettings(0, &s) != 0 || UpdateMailRecipient(0, &r, kRecipientAdd) != 0) {
    std::fprintf(stderr, "%s: the mail settings could not be written\n", label);
    return 1;
  }
  MailWorkerOptions options;
  options.sleep = NoSleep;
  MailWorker worker(options);
  if (!worker.Reload()) {
    std::fprintf(stderr, "%s: mailing stays suspended\n", label);
    return 1;
  }
  for (int round = 1; round <= kRounds; ++round) {
    double seconds = Round(worker);
    if (seconds < 0) {
      std::fprintf(stderr, "%s: round %d did not mail every event\n", label, round);
      return 1;
    }
    std::printf("%-5s round %d: %d events in %.1f ms (%.2f ms per event)\n", label, round, kEvents,
                seconds * 1000, seconds * 1000 / kEvents);
  }
  return 0;
}

}  // namespace

int main() {
  zb::test::TempFolder folder;
  if (!folder.Ok()) return 1;
  folder.ApplyToProcess();
  SetDriverName("nvl0");
  BuildDataPaths();
  return Run(folder, "plain", {});
}
