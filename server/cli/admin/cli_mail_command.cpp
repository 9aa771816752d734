/*
 * Runs the "mail" command by choosing a handler from the words of the line, and each handler works
 * straight on the mail store. Handlers that change something check their words first, then build
 * or look up a record, write it, and call MailChanged only once the store has returned 0.
 * Recipients are reached by walking the store's index from 0 until a read fails, while the SMTP
 * settings are read and written as one record. A failure prints one error and returns a nonzero
 * result, which CliMail passes on unchanged.
 */
#include "server/cli/admin/cli_mail_command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/cli/core/cli_help.h"
#include "server/cli/core/cli_words.h"
#include "server/core/runtime/server_state.h"
#include "server/core/runtime/text_utils.h"
#include "server/events/mail/smtp/mail_change_point.h"
#include "server/events/mail/smtp/mail_status.h"
#include "server/events/mail/smtp/test_mail.h"
#include "server/model/operation_results.h"
#include "server/events/mail/store/mail_records.h"
#include "server/events/mail/store/mail_settings_store.h"

namespace zb {

namespace {

// Case matters here: "Inf" matches the type word, "inf" does not.
bool Is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Prints the error and hands back the result, so a caller can fail in one return statement. Store
// failures pass their own code; refused words use the default -1.
int32_t FailBlank(CliContext* c, const char* text, int32_t result = -1) {
  c->output->ErrorBlank(text);
  return result;
}

// Texts of the store hold at most 63 characters with their terminator; a longer value is refused
// rather than cut (a cut address, server or password would be stored silently wrong).
bool FitsField(const char* text) { return std::strlen(text) < static_cast<size_t>(kMailTextSize); }
// Zeroing the whole array first removes the tail of a longer old value: "ab" written over "abcdef"
// leaves no "cdef" behind. The copy stops one byte short of the array, so the last byte stays zero
// as the terminator.
void SetField(char (&field)[kMailTextSize], const char* text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text, std::min(std::strlen(text), sizeof field - 1));
}

// A port number of 1 to 65535 written in decimal digits; -1 for anything else.
int ParsePort(const char* word) {
  // The length limit comes before the conversion and keeps the number small: "99999" is the
  // largest that gets through and is then refused by the range test below, while "00025" is read
  // as 25.
  if (word[0] == '\0' || std::strlen(word) > 5) return -1;
  for (const char* p = word; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
  }
  // Digits only, at most five (checked above): the plain reading is exact here.
  const int port = DecimalAtoi(std::string(word));
  return port >= 1 && port <= 65535 ? port : -1;
}

// Looks only for an '@' somewhere in the text; the rest of the address is not examined.
bool IsSenderAddress(const char* text) { return std::strchr(text, '@') != nullptr; }

// The status word of the settings: "e" (event mail on) or "d" (off), nothing else.
bool IsStatusWord(const char* word) { return Is(word, "e") || Is(word, "d"); }
constexpr const char* kStatusWordError = "The status word must be e or d.";

// Call this only after a successful write. A refused or failed command must not raise the flag,
// since the mail thread would then reload settings that have not changed.
void MailChanged() {
  NoteMailChangePoint();
  ServerFlags::Set(ServerFlags::MailSettingsChanged);
}

// Joins the names in a fixed order, whatever order they were typed in: the information and error
// bits give "Information Error", and no bits give an empty string.
std::string TypeTexts(uint8_t flags) {
  std::string out;
  if (flags & kRecipientInformation) out += "Information ";
  if (flags & kRecipientWarning) out += "Warning ";
  if (flags & kRecipientError) out += "Error";
  return out;
}

// The ID column is the store index plus one and serves for display only; delete and test find a
// recipient by name.
int32_t ListRecipients(CliContext* c) {
  c->output->AppendF("%-5s%-10s%-40s%s\n", "ID", "Name", "Mail  Address", "Notify Types");
  c->output->Rule();
  MailRecipient r;
  for (int n = 0; ReadMailRecipient(0, &r, n) == 0; ++n) {
    // The last byte is forced to zero because the fields are printed with %s, which would read on
    // past a field filled to its end.
    r.address[kMailTextSize - 1] = '\0';
    r.name[kMailTextSize - 1] = '\0';
    c->output->AppendF("%-5d%-10s%-40s%s\n", n + 1, r.name, r.address, TypeTexts(r.flags).c_str());
  }
  return 0;
}

// The first recipient whose name equals `name` exactly, into *out; false when there is none.
bool FindRecipientByName(const char* name, MailRecipient* out) {
  for (int n = 0; ReadMailRecipient(0, out, n) == 0; ++n) {
    out->name[kMailTextSize - 1] = '\0';
    if (Is(out->name, name)) return true;
  }
  return false;
}

int32_t AddRecipient(CliContext* c) {
  if (c->argc < 5) return FailBlank(c, "Invaild param!");
  const char* name = c->argv[3];
  const char* address = c->argv[4];
  if (!FitsField(name) || !FitsField(address)) {
    return FailBlank(c, "The recipient name and the mail address may have at most 63 characters.");
  }
  uint8_t types = 0;
  // Type words start at word 5 and add up, so "War Err" sets both bits; repeating one has no
  // further effect.
  for (int i = 5; i < c->argc; ++i) {
    if (Is(c->argv[i], "Inf")) types |= kRecipientInformation;
    if (Is(c->argv[i], "War")) types |= kRecipientWarning;
    if (Is(c->argv[i], "Err")) types |= kRecipientError;
  }
  // With no type bit set the recipient gets all three kinds, so "add" with just a name and an
  // address is enough.
  if (types == 0) types = kRecipientInformation | kRecipientWarning | kRecipientError;
  MailRecipient existing;
  // The address is what makes a recipient a duplicate, compared exactly. The whole list is walked
  // before the new record is built, so a duplicate leaves the store untouched.
  for (int n = 0; ReadMailRecipient(0, &existing, n) == 0; ++n) {
    existing.address[kMailTextSize - 1] = '\0';
    if (Is(existing.address, address)) return FailBlank(c, "The mail address is already exist.");
  }
  MailRecipient record;
  std::memset(&record, 0, sizeof record);
  SetField(record.address, address);
  SetField(record.name, name);
  record.flags = types;
  const int result = UpdateMailRecipient(0, &record, kRecipientAdd);
  if (result != 0) return FailBlank(c, "Add recipient Error.", result);
  MailChanged();
  return 0;
}

// Looks the recipient up first and gives the store the complete record it read, not just the typed
// name.
int32_t DeleteRecipient(CliContext* c) {
  if (c->argc != 4) return FailBlank(c, "Invaild param!");
  MailRecipient record;
  if (!FindRecipientByName(c->argv[3], &record)) return FailBlank(c, "The recipient is not exist.");
  const int result = UpdateMailRecipient(0, &record, kRecipientDelete);
  if (result != 0) return FailBlank(c, "Delete mail recipient Error.", result);
  MailChanged();
  return 0;
}

int32_t TestRecipient(CliContext* c) {
  if (c->argc != 4) return FailBlank(c, "Invalid param!");
  MailRecipient record;
  if (!FindRecipientByName(c->argv[3], &record)) return FailBlank(c, "The recipient name doesn't exist.");
  // The mail goes out in the background: the console never waits on the mail server. Its result
  // follows in the event log and in "mail server".
  record.address[kMailTextSize - 1] = '\0';
  // Zero means the sending has started, not that the mail arrived. The two known refusals are
  // tested before the general case so that they get their own text and -1; another nonzero result
  // is returned as it is. Nothing is stored here, so MailChanged is not called.
  const int result = StartTestMail(0, &record);
  if (result == 1) return FailBlank(c, "A test mail is being sent already.");
  if (result == kTestMailNoServer) return FailBlank(c, kTestMailNoServerText);
  if (result != 0) return FailBlank(c, "Test mail Error.", result);
  c->output->AppendF("Sending a test mail to %s ... (its result follows in the event log and in \"mail server\")\n",
                     record.address);
  return 0;
}

int32_t ShowServer(CliContext* c) {
  c->output->AppendF("%-20s%-7s%-5s%-9s%-20s%s\n", "ServerAddress", "Port", "ssl", "Status", "Mail From", "User Name");
  c->output->Rule();
  MailSettings s;
  std::memset(&s, 0, sizeof s);
  if (ReadMailSettings(0, &s) != 0) return FailBlank(c, "Can't get server informations.");
  s.server[kMailTextSize - 1] = '\0';
  s.sender[kMailTextSize - 1] = '\0';
  s.user[kMailTextSize - 1] = '\0';
  c->output->AppendF("%-20s%-7d%-5d%-9s%-20s%s\n", s.server, s.port, s.tls,
                     (s.flags & kMailEventMailOff) ? "Disabled" : "Enabled", s.sender, s.user);
  // The password was read along with the rest of the record but is not printed; it is cleared here
  // because only the flags are still needed.
  std::memset(s.password, 0, sizeof s.password);
  MailStatus status = GetMailStatus();
  if (s.flags & kMailEventMailOff) {  // switched off here: the thread may not have reloaded yet
    status.known = true;
    status.off = true;
    status.failing = false;
  }
  for (const std::string& line : MailStatusLines(status)) c->output->AppendF("%s\n", line.c_str());
  return 0;
}

// Shared last step of both "set" forms. The password in the caller's record is cleared whether or
// not the write succeeded, so the record must not be written again afterwards.
int32_t StoreSettings(CliContext* c, MailSettings* s) {
  const int result = WriteMailSettings(0, s);
  std::memset(s->password, 0, sizeof s->password);
  if (result != 0) return FailBlank(c, "Set SMTP server Error.", result);
  MailChanged();
  return 0;
}

// Reads the stored settings, changes one field and writes the whole record back, so the other
// fields keep their values. If the read fails nothing is written, as a record of zeros would
// replace the real settings.
int32_t SetOneField(CliContext* c) {
  const char* field = c->argv[3];
  const char* value = c->argv[4];
  MailSettings s;
  std::memset(&s, 0, sizeof s);
  if (ReadMailSettings(0, &s) != 0) return FailBlank(c, "Can't get server informations.");
  // Refusals are collected here instead of returned at once, so that they all leave through the
  // one exit below that clears the password just read.
  int32_t refused = 0;
  if (Is(field, "a") || Is(field, "m") || Is(field, "u") || Is(field, "t")) {
    if (!FitsField(value)) {
      refused = FailBlank(c, "The value may have at most 63 characters.");
    } else if (Is(field, "m") && !IsSenderAddress(value)) {
      refused = FailBlank(c, "The sender must be a mail address (with '@').");
    } else if (Is(field, "a")) {
      SetField(s.server, value);
    } else if (Is(field, "m")) {
      SetField(s.sender, value);
    } else if (Is(field, "u")) {
      SetField(s.user, value);
    } else {
      // Only "t" is left at this point, as the outer test admits just a, m, u and t.
      SetField(s.password, value);
    }
  } else if (Is(field, "p")) {
    const int port = ParsePort(value);
    if (port < 0) {
      refused = FailBlank(c, "The port must be a number from 1 to 65535.");
    } else {
      s.port = static_cast<uint16_t>(port);
    }
  } else if (Is(field, "s")) {
    if (!IsStatusWord(value)) {
      refused = FailBlank(c, kStatusWordError);
    } else {
      // Replaces the flags as a whole: "e" stores 0, "d" stores the off bit alone.
      s.flags = Is(value, "e") ? 0 : kMailEventMailOff;
    }
  } else {
    refused = FailBlank(c, "Invaild param!");
  }
  if (refused != 0) {
    std::memset(s.password, 0, sizeof s.password);
    return refused;
  }
  return StoreSettings(c, &s);
}

// "mail server set {server_address} {port} {ssl} {e|d} {from_address} [username] [password]": 8 to
// 10 words, each checked before anything is stored, so that a left-out word can never shift the
// password into the user name. No message repeats a word of the line (it may be the password).
int32_t SetServer(CliContext* c) {
  if (c->argc < 8 || c->argc > 10) {
    c->output->ErrorBlank("Invaild param!");
    c->output->Append(
        "Usage: mail server set {server_address} {port} {ssl} {e|d} {from_address} [username] [password]\n");
    return -1;
  }
  for (int i = 3; i < c->argc && i <= 9; ++i) {
    if (!FitsField(c->argv[i])) return FailBlank(c, "The value may have at most 63 characters.");
  }
  const int port = ParsePort(c->argv[4]);
  if (port < 0) return FailBlank(c, "The port must be a number from 1 to 65535.");
  if (!Is(c->argv[5], "0") && !Is(c->argv[5], "1")) return FailBlank(c, "The ssl word must be 0 or 1.");
  if (!IsStatusWord(c->argv[6])) return FailBlank(c, kStatusWordError);
  if (!IsSenderAddress(c->argv[7])) return FailBlank(c, "The sender must be a mail address (with '@').");
  // Starts from zeros, not from the stored settings as SetOneField does: a user name or password
  // left out of the line is stored as empty.
  MailSettings s;
  std::memset(&s, 0, sizeof s);
  SetField(s.server, c->argv[3]);
  s.port = static_cast<uint16_t>(port);
  s.tls = Is(c->argv[5], "1") ? 1 : 0;
  s.flags = Is(c->argv[6], "e") ? 0 : kMailEventMailOff;
  SetField(s.sender, c->argv[7]);
  if (c->argc > 8) SetField(s.user, c->argv[8]);
  if (c->argc > 9) SetField(s.password, c->argv[9]);
  return StoreSettings(c, &s);
}

}  // namespace

int32_t CliMail(CliContext* c) {
  if (c->argc == 1) {
    GetCliHelp("mail", c->output);
    return -1;
  }
  const char* word = c->argv[1];
  if (Is(word, "recipient")) {
    // An empty word stands in for a missing one so the comparisons below stay valid; the count
    // test after them separates plain "mail recipient", which lists, from an unknown subcommand.
    const char* op = c->argc > 2 ? c->argv[2] : "";
    if (Is(op, "add")) return AddRecipient(c);
    if (Is(op, "delete")) return DeleteRecipient(c);
    if (Is(op, "test")) return TestRecipient(c);
    if (c->argc > 2) return CliUnknownWord(c, "subcommand", op, "mail recipient");
    return ListRecipients(c);
  }
  if (Is(word, "server")) {
    // The word count tells the two forms apart: "mail server set p 25" has five words and changes
    // one field, while the full form needs at least eight. Other counts also go to SetServer,
    // which answers them with the usage line.
    if (c->argc > 2 && Is(c->argv[2], "set")) return c->argc == 5 ? SetOneField(c) : SetServer(c);
    if (c->argc > 2) return CliUnknownWord(c, "subcommand", c->argv[2], "mail server");
    return ShowServer(c);
  }
  return CliUnknownWord(c, "subcommand", word, "mail");
}

}  // namespace zb
