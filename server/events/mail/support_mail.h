// The support mail: a storage configuration record (case id, disk-health page, array page, the
// system's description and the event log) mailed over TLS with the installation's support account.
//
// Support settings live in "nvlzbsupport.ini" in the data folder, section "Support Mail": "Server",
// "Port" (default 465), "Account" (sender and only recipient), "Display Name" and "Password". A
// password written there in plain text is replaced by its protected form ("protected:" and
// hexadecimal, password_guard.h) the first time it is read; the file is kept at mode 0600.
//
// Only the mail thread sends the support mail; SetSupportCaseId may be called by any thread.
#pragma once

#include <string>

#include "server/events/mail/smtp/smtp_connection.h"
#include "server/events/mail/store/mail_records.h"

namespace zb {

inline constexpr int kSupportMailBodyLimit = 0x200000;

struct SupportMailSettings {
  std::string server;
  int port = 465;
  std::string account;
  std::string password;
  std::string displayName;
};

// Reads the support settings (path: SupportSettingsPath()). False when the server or the account is
// missing, or the password cannot be read back.
bool LoadSupportMailSettings(SupportMailSettings* out);
std::string SupportSettingsPath();

// Keeps the case id of the next support mail: ids of 32 characters or more are kept empty (as the
// page does). False (and nothing kept) when the id holds a control character.
bool SetSupportCaseId(const char* caseId);
std::string SupportCaseId();

// Appends one attachment part for the file at `path` to *out: the part header, then the content in
// Base64, 60 input bytes a line. The number of characters appended; 0 when the file is at least
// `limit` bytes; -1 when it cannot be opened or the encoded text would pass `limit` (nothing is
// appended then).
int AppendAttachmentPart(const std::string& path, std::string* out, long limit, const char* name);

// Writes the system's description (kernel, distribution, memory, processors; read in this process,
// nothing is run) to the support file "systeminfo.txt" (SupportFilePath, appended, at most 12,288 bytes). The
// number of bytes written; 0 when nothing could be written.
int CaptureSystemInfo();

// The whole mail body with its attachments and the final "\r\n.\r\n"; the attached page files and
// "systeminfo.txt" are deleted afterwards. Never longer than kSupportMailBodyLimit.
std::string BuildSupportMailBody();

// Sends the support mail. 0 when the server accepted it; else a failure result of the event mail
// (ConnectFailed also when the support settings are missing).
int SendSupportMail();
int SendSupportMailWith(const SupportMailSettings& settings, const SmtpTimeouts& timeouts);

}  // namespace zb
