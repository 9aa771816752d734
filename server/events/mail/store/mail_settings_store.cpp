/*
 * Keeps the mail settings and recipients in one file by loading it whole into a string, changing
 * bytes at computed offsets and writing it whole again. The writers hold the file mutex from
 * before the load until after the save, since each save also puts back the part it did not change.
 * The password passes through the protect and restore calls on its way to and from disk; recipient
 * changes carry its stored bytes along untouched. The functions without a path argument forward to
 * the path versions.
 */
#include "server/events/mail/store/mail_settings_store.h"

#include <cerrno>
#include <cstring>

#include "platform/atomic_file.h"
#include "server/core/runtime/console_logger.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/file_mutexes.h"
#include "server/core/runtime/result_code.h"
#include "server/events/mail/store/mail_text_check.h"
#include "server/events/mail/store/password_guard.h"

namespace zb {

namespace {

constexpr size_t kSettingsSize = sizeof(MailSettings);
constexpr size_t kSlotSize = sizeof(MailRecipient);

void ReportError(const std::string& text) {
  ConsoleLogger logger;
  logger.Log(kLogError, text.c_str());
}

enum class Load { Ok, Missing, Failed };

// Missing is kept apart from Failed because the writers start a new file for the first but give up
// on the second. The distinction relies on errno as ReadFile leaves it.
Load LoadFile(const std::string& path, std::string* data) {
  if (path.empty()) return Load::Failed;
  if (zb::platform::ReadFile(path, *data)) return Load::Ok;
  return errno == ENOENT ? Load::Missing : Load::Failed;
}

bool SaveFile(const std::string& path, const std::string& data) {
  if (zb::platform::WriteFileAtomic(path, data, 0600)) return true;
  ReportError("Cannot write the mail settings file " + path + ": " + std::strerror(errno));
  return false;
}

void TerminateSettings(MailSettings* s) {
  s->server[sizeof s->server - 1] = '\0';
  s->user[sizeof s->user - 1] = '\0';
  s->password[sizeof s->password - 1] = '\0';
  s->sender[sizeof s->sender - 1] = '\0';
  s->subject[sizeof s->subject - 1] = '\0';
}

bool SettingsTextsClean(const MailSettings& s) {
  return !HasControlCharacters(s.server, sizeof s.server) && !HasControlCharacters(s.user, sizeof s.user) &&
         !HasControlCharacters(s.sender, sizeof s.sender) && !HasControlCharacters(s.subject, sizeof s.subject);
}

// Bytes after the NUL do not count, and the length limit covers a stored slot without a NUL.
bool SameAddress(const MailRecipient& slot, const MailRecipient& wanted) {
  return std::strncmp(slot.address, wanted.address, sizeof slot.address) == 0;
}

// Counts whole slots, used or free: a 703-byte file gives (703 - 389) / 132 = 2, the odd 50 bytes
// ignored. The data must hold at least kSettingsSize bytes, or the unsigned subtraction wraps.
size_t FullSlots(const std::string& data) { return (data.size() - kSettingsSize) / kSlotSize; }

MailRecipient SlotAt(const std::string& data, size_t i) {
  MailRecipient r;
  std::memcpy(&r, data.data() + kSettingsSize + i * kSlotSize, kSlotSize);
  return r;
}

void PutSlot(std::string* data, size_t i, const MailRecipient& r) {
  std::memcpy(data->data() + kSettingsSize + i * kSlotSize, &r, kSlotSize);
}

}  // namespace

int ReadMailSettingsFile(const std::string& path, MailSettings* out) {
  if (out == nullptr) return -1;
  std::string data;
  const Load load = LoadFile(path, &data);
  if (load != Load::Ok) return AsResult(ResultCode::NoFile);
  if (data.size() < kSettingsSize) return -1;
  std::memcpy(out, data.data(), kSettingsSize);
  // A separate buffer is needed: RestorePasswordField zeroes its output before it reads the field.
  char plain[64];
  if (!RestorePasswordField(out->password, plain, MailKeyPath(path))) {
    ReportError("The SMTP password cannot be read back: the mail key " + MailKeyPath(path) +
                " is missing or does not belong to this file. Enter the password again.");
  }
  // Runs after a failed restore too; plain is then empty, so no enciphered bytes reach the caller
  // and the other settings still read with result 0.
  std::memcpy(out->password, plain, sizeof plain);
  return 0;
}

int WriteMailSettingsFile(const std::string& path, MailSettings* settings) {
  if (settings == nullptr || path.empty()) return -1;
  TerminateSettings(settings);
  if (!SettingsTextsClean(*settings)) return -1;
  FileMutexGuard guard(kMailSettingsFileMutex);
  if (!guard.Owned()) {
    ReportError("Cannot take the mail settings mutex; the settings were not saved.");
    return -1;
  }
  std::string data;
  if (LoadFile(path, &data) == Load::Failed) return -1;
  // The protected password goes into this copy; the caller's record keeps the plain one.
  MailSettings stored = *settings;
  if (!ProtectPasswordField(settings->password, stored.password, MailKeyPath(path))) {
    ReportError("Cannot make the mail key " + MailKeyPath(path) + "; the settings were not saved.");
    return -1;
  }
  // A new or incomplete file grows to one record; in a longer one the recipient slots behind it
  // stay.
  if (data.size() < kSettingsSize) data.resize(kSettingsSize);
  std::memcpy(data.data(), &stored, kSettingsSize);
  return SaveFile(path, data) ? 0 : -1;
}

int ReadMailRecipientFile(const std::string& path, MailRecipient* out, int n) {
  if (out == nullptr) return -1;
  std::string data;
  if (LoadFile(path, &data) != Load::Ok) return AsResult(ResultCode::NoFile);
  if (data.size() < kSettingsSize) return -1;
  int seen = 0;
  for (size_t i = 0; i < FullSlots(data); ++i) {
    const MailRecipient r = SlotAt(data, i);
    if (!(r.flags & kRecipientInUse)) continue;
    // n counts recipients in use, not slots: with a free slot between two used ones, n = 1 gives
    // the third slot. A negative n matches nothing.
    if (seen++ == n) {
      *out = r;
      return 0;
    }
  }
  return AsResult(ResultCode::NoSuchRecord);
}

int UpdateMailRecipientFile(const std::string& path, MailRecipient* recipient, int op) {
  if (recipient == nullptr || path.empty() || op < kRecipientAdd || op > kRecipientDelete) return -1;
  recipient->address[sizeof recipient->address - 1] = '\0';
  recipient->name[sizeof recipient->name - 1] = '\0';
  if (HasControlCharacters(recipient->address, sizeof recipient->address) ||
      HasControlCharacters(recipient->name, sizeof recipient->name)) {
    return -1;
  }
  FileMutexGuard guard(kMailSettingsFileMutex);
  if (!guard.Owned()) {
    ReportError("Cannot take the mail settings mutex; the recipients were not changed.");
    return -1;
  }
  std::string data;
  if (LoadFile(path, &data) == Load::Failed) return -1;
  // A new file starts with an all-zero settings record so that slots land at their fixed offset; 1
  // to 388 bytes are refused instead.
  if (data.empty()) data.assign(kSettingsSize, '\0');
  if (data.size() < kSettingsSize) return -1;
  // A torn slot at the end (not a whole record) holds no recipient; new slots go after whole ones.
  const size_t slots = FullSlots(data);
  data.resize(kSettingsSize + slots * kSlotSize);

  // The value slots doubles as "not found", being one past the last index.
  size_t found = slots;
  for (size_t i = 0; i < slots; ++i) {
    const MailRecipient r = SlotAt(data, i);
    if ((r.flags & kRecipientInUse) && SameAddress(r, *recipient)) {
      found = i;
      break;
    }
  }

  switch (op) {
    case kRecipientAdd: {
      recipient->flags |= kRecipientInUse;
      // Returning here skips the save, so the file stays as it was.
      if (found != slots) return AsResult(ResultCode::AddressExists);
      size_t target = slots;
      for (size_t i = 0; i < slots; ++i) {
        if (!(SlotAt(data, i).flags & kRecipientInUse)) {
          target = i;
          break;
        }
      }
      if (target == slots) data.resize(data.size() + kSlotSize);
      PutSlot(&data, target, *recipient);
      break;
    }
    case kRecipientSetMask: {
      if (found == slots) return AsResult(ResultCode::NotFound);
      MailRecipient r = SlotAt(data, found);
      // Replaces the old bits rather than adding to them: 0x81 with a wanted 0x04 becomes 0x84.
      r.flags = recipient->flags | kRecipientInUse;
      PutSlot(&data, found, r);
      break;
    }
    case kRecipientSetName: {
      if (found == slots) return AsResult(ResultCode::NotFound);
      MailRecipient r = SlotAt(data, found);
      std::memcpy(r.name, recipient->name, sizeof r.name);
      PutSlot(&data, found, r);
      break;
    }
    default: {  // kRecipientDelete
      if (found == slots) return AsResult(ResultCode::NotFound);
      // The slot is emptied in place, so later slots keep their positions while the n of their
      // recipients drops by one.
      MailRecipient zero;
      std::memset(&zero, 0, sizeof zero);
      PutSlot(&data, found, zero);
      break;
    }
  }
  return SaveFile(path, data) ? 0 : -1;
}

int ReadMailSettings(int, MailSettings* out) { return ReadMailSettingsFile(MailSettingsFilePath(), out); }

int WriteMailSettings(int, MailSettings* settings) { return WriteMailSettingsFile(MailSettingsFilePath(), settings); }

int ReadMailRecipient(int, MailRecipient* out, int n) { return ReadMailRecipientFile(MailSettingsFilePath(), out, n); }

int UpdateMailRecipient(int, MailRecipient* recipient, int op) {
  return UpdateMailRecipientFile(MailSettingsFilePath(), recipient, op);
}

}  // namespace zb
