/*
 * Drives the simulated enclosures for the tests and reads back what the server did with them.
 * Setup selects the driver, empties the event log, registers the enclosure services and allocates
 * both tables. A test then changes an element or board by command, polls, and collects the new
 * events or the fault flags from the simulator's text dump.
 */
#include "server/events/enclosure/tests/enclosure_test_support.h"

#include <gtest/gtest.h>

#include "nvlio/nvlsim.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/server_state.h"
#include "server/events/log/event_log.h"
#include "server/events/enclosure/board_status.h"
#include "server/events/enclosure/enclosure_service.h"
#include "server/events/enclosure/enclosure_status_table.h"

namespace zb {

namespace enclosure_test {

namespace {
int Command(const std::vector<std::string>& words) {
  std::vector<const char*> args;
  for (const std::string& w : words) args.push_back(w.c_str());
  return nvlsim_device_command("enclosures", args.data(), static_cast<int>(args.size()));
}
}  // namespace

void EnclosureTest::SetUp() {
  SetServerDriver("nvliop", 0);
  Reload();
  ModelTest::SetUp();
  BuildDataPaths();
  // Finding the log needs the data paths built above; without them this call returns 0 and leaves
  // old events in place.
  DeleteEventLog(0);
  RegisterEnclosureServices();
  AllocEnclosureStatusTable();
  AllocBoardStatusTable();
}

void EnclosureTest::TearDown() {
  FreeEnclosureStores();
  ModelTest::TearDown();
}

std::vector<std::string> EnclosureTest::Events() {
  // The log reads newest first: the events of this call are those above the ones already seen.
  std::vector<EventRecord> all;
  EventRecord e;
  while (ReadEvent(0, &e, static_cast<int>(all.size())) == 0) all.push_back(e);
  records.clear();
  // Index 0 is newest, so walking down gives oldest first: with 5 logged and 3 seen, it takes
  // all[1], then all[0]. The log may only grow between calls.
  for (size_t i = all.size() - seen_; i-- > 0;) records.push_back(all[i]);
  seen_ = all.size();
  std::vector<std::string> texts;
  for (const EventRecord& r : records) texts.emplace_back(r.text);
  return texts;
}

// A failed assertion leaves only this helper; the test itself runs on.
void SetElement(int enclosure, int element, int status, long value) {
  ASSERT_EQ(Command({"set-element", "0", std::to_string(enclosure), std::to_string(element), std::to_string(status),
                     std::to_string(value)}),
            0)
      << nvlsim_last_error();
}

void SetBoard(int enclosure, int reg, long value) {
  ASSERT_EQ(Command({"set-board", "0", std::to_string(enclosure), std::to_string(reg), std::to_string(value)}), 0)
      << nvlsim_last_error();
}

std::string BoardFaults(int enclosure) {
  char text[16384];
  if (nvlsim_show(text, sizeof text) < 0) return "<show failed>";
  const std::string shown = text;
  // The colon after the number keeps enclosure 1 from matching enclosure 10.
  size_t at = shown.find("disk enclosure " + std::to_string(enclosure) + ": ");
  if (at == std::string::npos) return "<no enclosure>";
  at = shown.find("board: fans", at);
  if (at == std::string::npos) return "<no board>";
  at = shown.find("faults ", at);
  const size_t end = shown.find('\n', at);
  return shown.substr(at + 7, end - at - 7);
}

}  // namespace enclosure_test

}  // namespace zb
