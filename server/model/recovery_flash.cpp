#include "server/model/recovery_flash.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/journal.h"
#include "server/events/log/event_log.h"
#include "server/model/array_recovery.h"
#include "server/model/device_api.h"
#include "server/model/recovery_span.h"

namespace zb {

namespace {

std::function<void(int)>& Hook() REQUIRES(RecoveryStateLock()) {
  static std::function<void(int)>* hook = new std::function<void(int)>;
  return *hook;
}

bool ValidAreaValue(uint32_t v) { return v != 0 && v != 0xFFFFFFFFu; }

using Chunk = std::vector<unsigned char>;

bool ReadChunk(const ControllerFlashArea& area, size_t index, Chunk* out) {
  out->assign(kFlashChunk, 0);
  return DeviceApi::FlashReadBuf(0, area.controller, area.offset + static_cast<int>(index * kFlashChunk), out->data(),
                                 static_cast<int>(kFlashChunk)) == 0;
}

// The write call of this controller: with the write-enable control, or the second call.
bool UsesWriteEnable(int controller) {
  NvlControllerInfoV2 info;
  std::memset(&info, 0, sizeof info);
  return nvl_get_controller_info_v2(controller, &info) != 0 || (info.interface_code & 0x3F) == 0;
}

void SetWriteEnable(int controller, bool useEnable, bool on) {
  if (!useEnable) return;
  const unsigned char value = on ? 15 : 0;
  DeviceApi::FlashWriteBuf(0, controller, NVL_FLASH_WRITE_ENABLE, &value, 1);
}

bool WriteChunk(const ControllerFlashArea& area, bool useEnable, size_t index, const unsigned char* bytes) {
  const int at = area.offset + static_cast<int>(index * kFlashChunk);
  const int r = useEnable ? DeviceApi::FlashWriteBuf(0, area.controller, at, bytes, static_cast<int>(kFlashChunk))
                          : DeviceApi::FlashWriteBufV2(0, area.controller, at, bytes, static_cast<int>(kFlashChunk));
  return r == 0;
}

void ReportWriteFailure(int controller) {
  char text[160];
  std::snprintf(text, sizeof text, "writing the array recovery area of controller %d failed", controller);
  std::fprintf(stderr, "%sError      : %s\n", zb::platform::JournalPrefix(zb::platform::kJournalError).c_str(), text);
  LogEvent('E', text);
}

void ReportUnnotedChange(int controller, const std::string& journal) {
  char text[600];
  std::snprintf(text, sizeof text,
                "a record of the array recovery area of controller %d is left as it is: the note of an unfinished "
                "write \"%s\" could not be written",
                controller, journal.c_str());
  std::fprintf(stderr, "%sError      : %s\n", zb::platform::JournalPrefix(zb::platform::kJournalError).c_str(), text);
  LogEvent('E', text);
}

// The note of one span write: the plan and where the area lay.
struct Note {
  int controller = -1;
  int offset = 0;
  SpanPlan plan;
};

constexpr char kNoteMagic[4] = {'Z', 'B', 'R', 'J'};

std::string NoteBytes(const Note& note) {
  std::string data(kNoteMagic, 4);
  auto put = [&data](uint32_t v) { data.append(reinterpret_cast<const char*>(&v), 4); };
  put(static_cast<uint32_t>(note.controller));
  put(static_cast<uint32_t>(note.offset));
  put(note.plan.undoWhenCut ? 0 : 1);
  put(static_cast<uint32_t>(note.plan.chunks.size()));
  for (const ChunkChange& e : note.plan.chunks) {
    put(e.index);
    data.append(reinterpret_cast<const char*>(e.before.data()), kFlashChunk);
    data.append(reinterpret_cast<const char*>(e.after.data()), kFlashChunk);
  }
  // After the chunks (a note without them is read as a span over its whole chunks): the span.
  put(static_cast<uint32_t>(note.plan.spanFrom));
  put(static_cast<uint32_t>(note.plan.spanTo));
  return data;
}

bool ParseNote(const std::string& data, Note* note) {
  size_t at = 0;
  auto get = [&](uint32_t* v) {
    if (at + 4 > data.size()) return false;
    std::memcpy(v, data.data() + at, 4);
    at += 4;
    return true;
  };
  if (data.size() < 4 || std::memcmp(data.data(), kNoteMagic, 4) != 0) return false;
  at = 4;
  uint32_t controller = 0, offset = 0, complete = 0, count = 0;
  if (!get(&controller) || !get(&offset) || !get(&complete) || !get(&count)) return false;
  if (count > 2 * kFlashConfigAreaSize / kFlashChunk) return false;
  note->controller = static_cast<int>(controller);
  note->offset = static_cast<int>(offset);
  note->plan.undoWhenCut = complete == 0;
  for (uint32_t i = 0; i < count; ++i) {
    ChunkChange e;
    if (!get(&e.index) || e.index >= kFlashConfigAreaSize / kFlashChunk || at + 2 * kFlashChunk > data.size()) return false;
    e.before.assign(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + kFlashChunk));
    e.after.assign(data.begin() + static_cast<long>(at + kFlashChunk), data.begin() + static_cast<long>(at + 2 * kFlashChunk));
    at += 2 * kFlashChunk;
    note->plan.chunks.push_back(std::move(e));
  }
  note->plan.spanFrom = kFlashConfigAreaSize;
  note->plan.spanTo = 0;
  for (const ChunkChange& e : note->plan.chunks) {
    note->plan.spanFrom = std::min<size_t>(note->plan.spanFrom, e.index * kFlashChunk);
    note->plan.spanTo = std::max<size_t>(note->plan.spanTo, (e.index + 1) * kFlashChunk);
  }
  if (at == data.size()) return true;
  uint32_t from = 0, to = 0;
  if (!get(&from) || !get(&to) || from > to || to > static_cast<uint32_t>(kFlashConfigAreaSize)) return false;
  note->plan.spanFrom = from;
  note->plan.spanTo = to;
  return at == data.size();
}

// Settles the chunks of a cut write in the order recovery_span.h gives: nothing when its last chunk
// was written (the write is whole), else each chunk whose span bytes still hold the cut value.
// false when a chunk could not be read or written: the note must stay.
bool SettleNote(const Note& note, const ControllerFlashArea& area) {
  if (note.plan.chunks.empty()) return true;
  Chunk last;
  if (!ReadChunk(area, note.plan.chunks.back().index, &last)) return false;
  if (SpanWriteFinished(note.plan, last)) return true;
  const bool useEnable = UsesWriteEnable(area.controller);
  SetWriteEnable(area.controller, useEnable, true);
  bool settled = true;
  for (const ChunkChange* e : SettleOrder(note.plan)) {
    Chunk now, to;
    if (!ReadChunk(area, e->index, &now)) {
      settled = false;
      break;
    }
    if (SettledChunk(note.plan, *e, now, &to) && !WriteChunk(area, useEnable, e->index, to.data())) {
      settled = false;
      break;
    }
  }
  SetWriteEnable(area.controller, useEnable, false);
  return settled;
}

}  // namespace

bool LocateRecoveryArea(int controller, ControllerFlashArea* area) {
  area->controller = controller;
  area->located = false;
  uint32_t base = 0, end = 0;
  if (DeviceApi::FlashReadBuf(0, controller, NVL_FLASH_AREA_BASE, &base, 4) != 0) base = 0;
  if (DeviceApi::FlashReadBuf(0, controller, NVL_FLASH_AREA_END, &end, 4) != 0) end = 0;
  area->flashSize = end;
  if (!ValidAreaValue(base) || !ValidAreaValue(end) || end < base) return false;
  const uint32_t value = end - base;
  if (value > static_cast<uint32_t>(INT32_MAX - kFlashConfigAreaSize)) return false;
  area->offset = static_cast<int>(value);
  area->located = true;
  return true;
}

bool ReadRecoveryArea(int controller, ControllerFlashArea* area) {
  area->image.clear();
  if (!LocateRecoveryArea(controller, area)) return false;
  std::vector<unsigned char> image(kFlashConfigAreaSize, 0);
  for (size_t chunk = 0; chunk < image.size(); chunk += kFlashChunk) {
    if (DeviceApi::FlashReadBuf(0, controller, area->offset + static_cast<int>(chunk), image.data() + chunk,
                                static_cast<int>(kFlashChunk)) != 0)
      return false;
  }
  area->image = std::move(image);
  return true;
}

SpanWrite WriteRecoverySpan(ControllerFlashArea* area, size_t position, const std::vector<unsigned char>& bytes,
                            const std::string& journal) {
  const std::vector<unsigned char>& image = area->image;
  if (!area->located || image.size() != static_cast<size_t>(kFlashConfigAreaSize) || position > image.size() ||
      bytes.size() > image.size() - position)
    return SpanWrite::kFailed;
  Note note;
  note.controller = area->controller;
  note.offset = area->offset;
  note.plan = PlanRecoverySpan(image, position, bytes);
  if (note.plan.chunks.empty()) return SpanWrite::kUnchanged;
  std::vector<unsigned char> target = image;
  std::copy(bytes.begin(), bytes.end(), target.begin() + static_cast<long>(position));

  {
    SectionLockGuard guard(&RecoveryStateLock());
    const std::function<void(int)> hook = Hook();
    if (hook) hook(area->controller);
  }
  std::vector<bool> seen(image.size() / kFlashChunk, false);
  for (const ChunkChange& e : note.plan.chunks) {
    if (seen[e.index]) continue;  // a header's chunk written again last: compared as it is now
    seen[e.index] = true;
    Chunk now;
    if (!ReadChunk(*area, e.index, &now)) return SpanWrite::kFailed;
    if (now != e.before) return SpanWrite::kChangedMeanwhile;
  }
  // Without its note a plan that keeps every record whole by the order of its chunks alone still
  // goes ahead (a new record over blank bytes, a removal); only the clean-up of a cut write at the
  // next start is lost. A record changed where it lies has its tag taken away while it is written:
  // without the note a cut there would hide the records after it for good, so nothing is written.
  // An earlier write whose note could not be settled yet keeps its note: settled first, or nothing
  // is written (the note would be lost under this one's).
  if (!journal.empty() && ::access(journal.c_str(), F_OK) == 0) {
    FinishInterruptedRecoveryWrite(journal);
    if (::access(journal.c_str(), F_OK) == 0) {
      ReportUnnotedChange(area->controller, journal);
      area->image.clear();
      return SpanWrite::kFailed;
    }
  }
  const bool noted = !journal.empty() && zb::platform::WriteFileAtomic(journal, NoteBytes(note), 0600);
  if (note.plan.needsNote && !noted) {
    ReportUnnotedChange(area->controller, journal);
    return SpanWrite::kFailed;
  }
  const bool useEnable = UsesWriteEnable(area->controller);
  SetWriteEnable(area->controller, useEnable, true);
  SpanWrite result = SpanWrite::kWritten;
  for (const ChunkChange& e : note.plan.chunks) {
    Chunk now;
    if (!ReadChunk(*area, e.index, &now)) {
      result = SpanWrite::kFailed;
      break;
    }
    if (now != e.before) {
      result = SpanWrite::kChangedMeanwhile;
      break;
    }
    if (!WriteChunk(*area, useEnable, e.index, e.after.data())) {
      result = SpanWrite::kFailed;
      break;
    }
  }
  SetWriteEnable(area->controller, useEnable, false);
  if (result != SpanWrite::kWritten) {
    // Nothing half done stays: the chunks written so far are settled as at a start after a crash.
    // Only the span's bytes are compared and put back: another writer's change in a shared chunk
    // (the reason a write stops) stays, and a tag taken away comes back.
    Note undo = note;
    undo.plan.undoWhenCut = true;
    const bool settled = SettleNote(undo, *area);
    if (result == SpanWrite::kFailed) ReportWriteFailure(area->controller);
    area->image.clear();
    // A write that could not be settled keeps its note: what the flash holds is unknown until then.
    if (noted && settled) ::unlink(journal.c_str());
    return result;
  }
  area->image = std::move(target);
  if (noted) ::unlink(journal.c_str());
  return result;
}

void FinishInterruptedRecoveryWrite(const std::string& journal) {
  if (journal.empty()) return;
  std::string data;
  if (!zb::platform::ReadFile(journal, data)) return;
  Note note;
  ControllerFlashArea area;
  if (ParseNote(data, &note) && LocateRecoveryArea(note.controller, &area) && area.offset == note.offset &&
      !SettleNote(note, area))
    return;  // kept: settled at the next read of the area
  ::unlink(journal.c_str());
}

void SetRecoveryWriteHook(std::function<void(int controller)> hook) {
  SectionLockGuard guard(&RecoveryStateLock());
  Hook() = std::move(hook);
}

}  // namespace zb
