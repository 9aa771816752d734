// The mail settings store: the SMTP settings and the recipients in "nvlzbmailset.dat" (data
// folder, see data_paths.h). Layout: one MailSettings record (389 bytes) at offset 0, then
// MailRecipient slots of 132 bytes; a slot whose kRecipientInUse bit is clear is free.
//
// Every write rewrites the whole file through a temporary file and a rename (mode 0600), under the
// machine-wide mail-settings mutex, so a crash leaves the old or the new file and two writers never
// lose each other's change. Readers take no lock (they see the old or the new file whole).
// The password is kept protected in the file (password_guard.h) and plain in memory.
// Texts with control characters (addresses, names, server, user, sender, subject) are refused.
//
// The leading `reserved` argument is not read; callers pass 0. Any thread may call any function.
// Results: 0 on success; the ResultCode values (result_code.h) and -1 as each function says.
#pragma once

#include <string>

#include "server/events/mail/store/mail_records.h"

namespace zb {

// UpdateMailRecipient operations.
enum MailRecipientOp : int {
  kRecipientAdd = 0,
  kRecipientSetMask = 1,
  kRecipientSetName = 2,
  kRecipientDelete = 3,
};

// The settings record with its password restored. 0; NoFile when the file cannot be opened; -1 when
// it holds fewer than 389 bytes or `out` is null. A protected password that cannot be read back
// (missing key file) reads as empty and is reported on the console.
int ReadMailSettings(int reserved, MailSettings* out);

// Sets the last byte of each text field of *settings to NUL, then writes the record at the start
// of the file (created when missing) with the password protected; the recipients stay as they were.
// 0; -1 when a text holds a control character, the password cannot be protected, the file cannot
// be read or written, or the mutex cannot be taken.
int WriteMailSettings(int reserved, MailSettings* settings);

// The n-th recipient in use (from 0). 0; NoFile; -1 when there is no complete settings record;
// NoSuchRecord when fewer than n + 1 recipients are in use.
int ReadMailRecipient(int reserved, MailRecipient* out, int n);

// Changes the recipients (op: MailRecipientOp). The last bytes of address and name are set to NUL.
// add: the record gets kRecipientInUse and takes the first free slot (or is appended); AddressExists
// when a recipient has that address (compared exactly). set mask: the first recipient with the
// address gets the record's flags (in use kept). set name: its display name. delete: its slot is
// zeroed. NotFound when no recipient has the address. -1 when op is not 0 to 3, a text holds a
// control character, the file cannot be read or written, or its settings record is incomplete.
// An empty file first gets a zeroed settings record.
int UpdateMailRecipient(int reserved, MailRecipient* recipient, int op);

// The same operations on an explicit file, for tools and tests; the functions above use
// MailSettingsFilePath().
int ReadMailSettingsFile(const std::string& path, MailSettings* out);
int WriteMailSettingsFile(const std::string& path, MailSettings* settings);
int ReadMailRecipientFile(const std::string& path, MailRecipient* out, int n);
int UpdateMailRecipientFile(const std::string& path, MailRecipient* recipient, int op);

}  // namespace zb
