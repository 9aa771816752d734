#include "server/model/model_hooks.h"

#include <atomic>

namespace {
std::atomic<CheckProgressReader> checkReader{nullptr};
std::atomic<ArrayTaskStopper> taskStopper{nullptr};
}  // namespace

void SetCheckProgressReader(CheckProgressReader reader) { checkReader.store(reader); }
CheckProgressReader GetCheckProgressReader() { return checkReader.load(); }
void SetArrayTaskStopper(ArrayTaskStopper stopper) { taskStopper.store(stopper); }
ArrayTaskStopper GetArrayTaskStopper() { return taskStopper.load(); }
