/*
 * Builds one multipart message from the stored case id, two page files, a fresh system description
 * and the event log, then sends it over SMTP from the support account to itself. SendSupportMail
 * loads the ini settings and passes them to SendSupportMailWith, which runs the SMTP dialogue and
 * builds the body only in the middle of DATA. Building has side effects: it writes systeminfo.txt
 * and deletes attached files. The case id is the only state kept in memory between calls, and a
 * mutex guards it because other threads may set it.
 */
#include "server/events/mail/support_mail.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/folders.h"
#include "platform/mutex.h"
#include "platform/profile.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/result_code.h"
#include "server/events/mail/digest/base64.h"
#include "server/events/mail/smtp/event_mail.h"
#include "server/events/mail/smtp/smtp_auth.h"
#include "server/events/mail/store/mail_text_check.h"
#include "server/events/mail/store/password_guard.h"

namespace zb {

namespace {

constexpr const char* kSection = "Support Mail";
constexpr const char* kProtectedPrefix = "protected:";
// Each limit is applied to the file's size and again to its encoded part. Three parts at this
// limit plus the event log's come to 819,200, well under kSupportMailBodyLimit (2,097,152).
constexpr long kPageLimit = 102400;
constexpr long kEventLogLimit = 512000;
constexpr size_t kSystemInfoLimit = 12288;

// Allocated once and never deleted, so a thread still running during process exit never meets a
// destroyed mutex; CaseId() does the same.
zb::Mutex& CaseLock() {
  static auto* lock = new zb::Mutex;
  return *lock;
}
std::string& CaseId() REQUIRES(CaseLock()) {
  static auto* id = new std::string;
  return *id;
}

std::string ToHex(const char* data, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[static_cast<unsigned char>(data[i]) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(data[i]) & 15]);
  }
  return out;
}

// Accepts exactly 2 * n lower-case digits, as ToHex writes them: "3f" gives 3 << 4 | 15 = 63. On
// false, out may already be partly written.
bool FromHex(const std::string& text, char* out, size_t n) {
  if (text.size() != 2 * n) return false;
  auto v = [](char c) { return c >= '0' && c <= '9' ? c - '0' : (c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1); };
  for (size_t i = 0; i < n; ++i) {
    const int hi = v(text[2 * i]), lo = v(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<char>(hi << 4 | lo);
  }
  return true;
}

// Reads up to limit bytes without asking for the size first, since /proc files report a size of 0.
// A file that cannot be opened gives an empty string.
std::string ReadPart(const char* path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

}  // namespace

std::string SupportSettingsPath() { return zb::platform::JoinPath(DataFolder(), "nvlzbsupport.ini"); }

// Fills *out as it goes, so after false some fields may already be set.
bool LoadSupportMailSettings(SupportMailSettings* out) {
  const std::string file = SupportSettingsPath();
  out->server = zb::platform::ProfileGetString(kSection, "Server", "", file);
  out->port = zb::platform::ProfileGetInt(kSection, "Port", 465, file);
  out->account = zb::platform::ProfileGetString(kSection, "Account", "", file);
  out->displayName = zb::platform::ProfileGetString(kSection, "Display Name", "", file);
  const std::string stored = zb::platform::ProfileGetString(kSection, "Password", "", file);
  out->password.clear();
  char plain[64] = {};
  char field[64] = {};
  if (stored.rfind(kProtectedPrefix, 0) == 0) {
    if (!FromHex(stored.substr(std::strlen(kProtectedPrefix)), field, sizeof field) ||
        !RestorePasswordField(field, plain, MailKeyPath(MailSettingsFilePath()))) {
      return false;
    }
    out->password = plain;
  } else if (!stored.empty()) {
    // 63 characters leave room for the terminating null in the 64-byte, zeroed plain buffer; a
    // 70-character password loses its last 7.
    out->password = stored.substr(0, 63);
    std::memcpy(plain, out->password.data(), out->password.size());
    // If protecting fails, the plain text stays in the ini file, this load still uses it, and the
    // next load tries again.
    if (ProtectPasswordField(plain, field, MailKeyPath(MailSettingsFilePath()))) {
      zb::platform::ProfileWriteString(kSection, "Password", kProtectedPrefix + ToHex(field, sizeof field), file);
    }
  }
  ::chmod(file.c_str(), 0600);
  // Both values go unescaped into SMTP commands or header lines, where a line break would start a
  // new command or header.
  if (HasControlCharacters(out->account.c_str(), out->account.size() + 1) ||
      HasControlCharacters(out->displayName.c_str(), out->displayName.size() + 1)) {
    return false;
  }
  return !out->server.empty() && !out->account.empty();
}

bool SetSupportCaseId(const char* caseId) {
  const std::string id = caseId ? caseId : "";
  if (HasControlCharacters(id.c_str(), id.size() + 1)) return false;
  // Taken after the check, so a rejected id leaves the earlier one in place.
  zb::MutexLock guard(CaseLock());
  CaseId() = id.size() < 32 ? id : std::string();
  return true;
}

std::string SupportCaseId() {
  zb::MutexLock guard(CaseLock());
  return CaseId();
}

int AppendAttachmentPart(const std::string& path, std::string* out, long limit, const char* name) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  // This tests the raw size; the loop below tests the encoded size. A 90,000-byte page passes here
  // but needs 1,500 lines of 82 characters, 123,000 in all, and ends in -1 under the 102,400
  // limit.
  if (st.st_size >= limit) return 0;
  char header[512];
  std::snprintf(header, sizeof header,
                "Content-Type: application/octet-stream; name=\"%s\"\r\nContent-Disposition:attachment;\r\n"
                "\tfilename=\"%s\"\r\nContent-Transfer-Encoding:base64\r\n\r\n\r\n",
                name, name);
  std::string part = header;
  // 60 is a multiple of 3, so each full piece encodes to 80 characters without padding, and
  // padding can appear only on the last line. Another size could put padding in the middle of the
  // content.
  char piece[60];
  for (;;) {
    in.read(piece, sizeof piece);
    const auto n = in.gcount();
    if (n <= 0) break;
    if (static_cast<long>(part.size()) + 60 > limit) return -1;
    part += Base64EncodeString(std::string_view(piece, static_cast<size_t>(n)));
    part += "\r\n";
  }
  // The part is built apart from *out so that a failure halfway leaves the body untouched.
  out->append(part);
  return static_cast<int>(part.size());
}

int CaptureSystemInfo() {
  std::string text;
  struct utsname u;
  if (::uname(&u) == 0) {
    text += std::string("Host Name: ") + u.nodename + "\nKernel: " + u.sysname + " " + u.release + " " + u.version +
            "\nMachine: " + u.machine + "\n";
  }
  for (const char* file : {"/etc/os-release", "/proc/meminfo", "/proc/cpuinfo"}) {
    text += std::string("\n[") + file + "]\n" + ReadPart(file, kSystemInfoLimit);
    // A long file can use up the whole limit, in which case the later ones are left out; the
    // resize below trims the overshoot.
    if (text.size() >= kSystemInfoLimit) break;
  }
  if (text.size() > kSystemInfoLimit) text.resize(kSystemInfoLimit);
  const std::string path = SupportFilePath("systeminfo.txt");
  FILE* f = std::fopen(path.c_str(), "a+");
  if (f == nullptr) return 0;
  const size_t written = std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return static_cast<int>(written);
}

std::string BuildSupportMailBody() {
  std::string body =
      "Content-Type:multipart/mixed;\r\n\tboundary=\"NextPart_000_0000_000\"\r\n\r\n--NextPart_000_0000_000\r\n"
      "Content-Type: multipart/mixed;\r\n\tboundary=\"NextPart_AAA_AAAA_AAA\"\r\n\r\n\r\n--NextPart_AAA_AAAA_AAA\r\n"
      "Content-Type:text/plain;\r\n\tcharset=\"US-ASCII\"\r\n\r\n\n\tNorvale ZephonBay RAID Manager Storage Config "
      "Record.\nCase ID: ";
  body += " " + SupportCaseId() + " ";
  body += "\r\n\r\n--NextPart_AAA_AAAA_AAA--\r\n\r\n\r\n--NextPart_000_0000_000\r\n";
  // Must run before the loop below, which attaches the file written here.
  CaptureSystemInfo();
  const struct {
    std::string path;
    const char* name;
    long limit;
    bool remove;
  } parts[] = {
      {SupportFilePath("diagdqm.xml"), "dqm.xml", kPageLimit, true},
      {SupportFilePath("diagarrman.xml"), "arrman.xml", kPageLimit, true},
      {SupportFilePath("systeminfo.txt"), "systeminfo.txt", kPageLimit, true},
      {EventLogFilePath(), "event.log", kEventLogLimit, false},
  };
  // The body already ends with a delimiter line, so each attached part adds only the one for its
  // successor. A file that is missing or too large adds neither and is not deleted.
  for (const auto& p : parts) {
    if (AppendAttachmentPart(p.path, &body, p.limit, p.name) > 0) {
      body += "--NextPart_000_0000_000\r\n";
      if (p.remove) ::unlink(p.path.c_str());
    }
  }
  // The line with a single dot ends the DATA phase, so the caller sends nothing more and waits for
  // the reply.
  body += "\r\n.\r\n";
  return body;
}

int SendSupportMailWith(const SupportMailSettings& s, const SmtpTimeouts& timeouts) {
  SmtpConnection c(timeouts);
  if (!c.Open(s.server.c_str(), s.port, true)) return AsResult(ResultCode::ConnectFailed);
  MailSettings auth;
  // Authenticate takes the event mail's settings record, so the support settings are copied into a
  // zeroed one; snprintf cuts values that are too long and keeps them terminated.
  std::memset(&auth, 0, sizeof auth);
  std::snprintf(auth.server, sizeof auth.server, "%s", s.server.c_str());
  auth.port = static_cast<uint16_t>(s.port);
  auth.tls = 1;
  auth.flags = kMailAuthenticate;
  std::snprintf(auth.user, sizeof auth.user, "%s", s.account.c_str());
  std::snprintf(auth.sender, sizeof auth.sender, "%s", s.account.c_str());
  std::snprintf(auth.password, sizeof auth.password, "%s", s.password.c_str());
  int result = 0;
  // Run on the spot as a lambda so that a failing step can return early and still reach the Quit
  // below.
  [&] {
    SmtpMechanisms offered;
    if (!c.Expect(220)) {
      result = AsResult(ResultCode::SmtpGreeting);
      return;
    }
    if (!c.Send("EHLO " + LocalHostName() + "\r\n") || !c.ReadEhlo(250, &offered)) {
      result = AsResult(ResultCode::SmtpHello);
      return;
    }
    if ((result = Authenticate(auth, c, offered)) != 0) return;
    if (!c.Send("MAIL FROM:<" + s.account + ">\r\n") || !c.Expect(250)) {
      result = AsResult(ResultCode::SmtpMailFrom);
      return;
    }
    if (!c.Send("RCPT TO:<" + s.account + ">\r\n") || !c.Expect(250)) {
      result = AsResult(ResultCode::SmtpRcptTo);
      return;
    }
    if (!c.Send("DATA\r\n") || !c.Expect(354)) {
      result = AsResult(ResultCode::SmtpData);
      return;
    }
    // The && chain stops at the first failed send, so the body is not built, and no page file
    // deleted, unless the headers went out. The To line has no line end of its own; the Subject
    // string begins with it.
    const bool sent = c.Send("From: \"" + s.displayName + "\" <" + s.account + ">\r\n") &&
                      c.Send("To: " + s.displayName + " <" + s.account + ">") &&
                      c.Send("\r\nSubject: Norvale ZephnBay RAID Manager Mail Support\r\n") &&
                      c.Send(MailDateLines(std::time(nullptr))) && c.Send(BuildSupportMailBody());
    if (!sent || !c.Expect(250)) result = AsResult(ResultCode::SmtpEndOfData);
  }();
  c.Quit();
  return result;
}

int SendSupportMail() {
  SupportMailSettings settings;
  if (!LoadSupportMailSettings(&settings)) return AsResult(ResultCode::ConnectFailed);
  return SendSupportMailWith(settings, SmtpTimeouts{});
}

}  // namespace zb
