/*
 * Each check stops at its first failed test and returns that reason, so null means every test
 * passed. RecoveryImageProblem walks an image slot by slot and hands tagged slots to
 * RecoveryRecordProblem, which leaves everything past tag and length to DiskRecordProblem.
 */
#include "server/pages/recovery/record_check.h"

#include <cstring>

#include "server/model/array_naming.h"

namespace zb {

namespace {

bool Terminated(const char* field, size_t width) { return std::memchr(field, '\0', width) != nullptr; }

uint32_t TagAt(const unsigned char* bytes) {
  uint32_t tag;
  // Copied because the bytes may not be aligned for a uint32_t.
  std::memcpy(&tag, bytes, sizeof tag);
  return tag;
}

}  // namespace

// The record's type codes are the level codes of a create request.
const char* RecoveryTypeName(int raidType) { return CreateLevelName(raidType); }

const char* RecoveryRecordProblem(const ArrayRecoveryRecord& record) {
  if (record.tag != kRecoveryTag) return "no record tag";
  if (record.length != kRecoveryRecordSize) return "wrong record length";
  return DiskRecordProblem(record);
}

const char* DiskRecordProblem(const ArrayRecoveryRecord& record) {
  const int members = record.memberCount;
  // Must precede the loop below, which uses the count to index memberTexts.
  if (members < 1 || members > kRecoveryMaxMembers) return "member count outside 1 to 64";
  if (RecoveryTypeName(record.raidType)[0] == '\0') return "unknown RAID type";
  if (!Terminated(record.name, sizeof record.name)) return "name not terminated";
  for (int i = 0; i < members; ++i) {
    if (!Terminated(record.memberTexts[i], sizeof record.memberTexts[i])) return "serial text not terminated";
  }
  return nullptr;
}

const char* RecoveryImageProblem(const unsigned char* image, size_t size) {
  // The size test comes first, so TagAt never reads past a short image.
  if (size < sizeof(ArrayRecoveryRecord) || TagAt(image) != kRecoveryTag) return "not a recovery list";
  bool ended = false;
  // A partial record at the end is ignored: with 2,048-byte records, 5,000 bytes give two slots
  // and 904 unchecked bytes.
  for (size_t at = 0; at + sizeof(ArrayRecoveryRecord) <= size; at += sizeof(ArrayRecoveryRecord)) {
    ArrayRecoveryRecord record;
    std::memcpy(&record, image + at, sizeof record);
    if (record.tag != kRecoveryTag) {
      ended = true;
      continue;
    }
    if (ended) return "a record after the end of the list";
    if (const char* problem = RecoveryRecordProblem(record)) return problem;
  }
  return nullptr;
}

}  // namespace zb
