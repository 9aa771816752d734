/*
 * Hashes the disk and array records into one 64-bit number, and calls NotePageChange when a newly
 * noted number differs from the previous one. The caller carries the digest from one function to
 * the other.
 */
#include "server/model/shown_state.h"

#include <atomic>
#include <cstring>

#include "server/core/runtime/server_state.h"

namespace zb {

namespace {

constexpr uint64_t kFnvOffset = 1469598103934665603ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

std::atomic<uint64_t> g_noted{0};
std::atomic<bool> g_any{false};

uint64_t Mix(uint64_t hash, const void* data, size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * kFnvPrime;
  return hash;
}

}  // namespace

uint64_t ShownStateDigest(const std::vector<const NvlDeviceInfoV4*>& records) {
  uint64_t hash = kFnvOffset;
  for (const NvlDeviceInfoV4* record : records) {
    if (record == nullptr) continue;
    // The progress fields are cleared in a copy, so the model's own record keeps them.
    NvlDeviceInfoV4 copy;
    std::memcpy(&copy, record, sizeof copy);
    if (copy.kind == NVL_KIND_ARRAY) {
      copy.array.progress = 0;
      copy.array.transform_progress = 0;
    }
    hash = Mix(hash, &copy, sizeof copy);
  }
  return hash;
}

void NoteShownState(uint64_t digest) {
  const uint64_t before = g_noted.exchange(digest);
  // g_any is false only at the first call, where comparing with the initial 0 would otherwise
  // count as a change.
  if (g_any.exchange(true) && before != digest) NotePageChange();
}

}  // namespace zb
