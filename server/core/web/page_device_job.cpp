/*
 * Runs a page's device work through RunDeviceJob, with a callback that posts the outcome as a
 * controller event, and gives uploaded files a name of their own.
 */
#include "server/core/web/page_device_job.h"

#include <cstdio>
#include <atomic>
#include <utility>

#include "server/core/runtime/device_jobs.h"
#include "server/model/raid_system.h"

namespace zb {

bool RunPageDeviceJob(const std::string& lane, std::function<int()> work, std::function<std::string(int)> outcome,
                      uint8_t controller, int waitMs, int* result) {
  // The page acted: it is never built a second time after its device waits (device_reads.h).
  NoteDeviceAction();
  // Owns its captures, the moved function and a copy of the controller number, so it stays valid
  // after this function has returned.
  auto late = [outcome = std::move(outcome), controller](int value) {
    const std::string text = outcome(value);
    // A result of 0 is posted as 'I', any other value as 'W'.
    RaidSystem::PostEvent(controller, value == 0 ? 'I' : 'W', text.c_str());
  };
  return RunDeviceJob(lane, std::move(work), std::move(late), waitMs, result);
}

std::string TakeUploadedFile(const std::string& path) {
  // Shared by all calls, so each one in this process gets a different suffix: the first turns
  // "a.bin" into "a.bin.job1", the next upload of the same name ends in ".job2".
  static std::atomic<unsigned> next{1};
  const std::string taken = path + ".job" + std::to_string(next.fetch_add(1));
  (void)std::rename(path.c_str(), taken.c_str());
  return taken;
}

}  // namespace zb
