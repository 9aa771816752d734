/*
 * Handles two posts of the security section: the web port with the access switch, and the change
 * of the login password. Settings start from the stored configuration, are checked field by field
 * and are written back only when something differs. The password path checks the peer address, the
 * new text, the session's user and the current password in that order before it changes anything.
 * Refusals answer with the settings page and a message, while a changed password ends the session
 * and leads to the login page.
 */
#include "server/pages/settings/security_actions.h"

#include <cstring>
#include <string>

#include "server/core/access/cgi_admission.h"
#include "server/core/access/session_manager.h"
#include "server/core/access/user_file.h"
#include "server/core/access/user_record.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/field_number.h"
#include "server/core/runtime/server_settings.h"
#include "server/core/runtime/text_utils.h"
#include "server/core/web/page_document.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

constexpr size_t kMaxPassword = 63;
constexpr const char* kWrongCurrentPassword = "The current password is not correct.";
constexpr const char* kTooManyPasswordChecks = "Too many wrong passwords. Try again in a few seconds.";
constexpr const char* kPasswordChangedMessage = "The password has been changed. Log in again with the new password.";

// An empty text shows the page without a message, which SetSecurity uses when nothing has changed.
PageDocument* Answer(WebGuiHandler* handler, HttpRequest* request, const SettingsRights& rights, int type,
                     const std::string& text) {
  PageDocument* doc = ShowSettings(handler, request, rights, SettingsSection::Security);
  if (!text.empty()) doc->AddMessage(type, text.c_str(), nullptr, nullptr);
  return doc;
}

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The port text as a number within 0..65536 (65536 standing for anything larger), never wrapped.
uint32_t PortValue(const std::string& text) {
  // A result of 0 covers both a text that is no number and the number 0, and the caller refuses
  // the two alike. "00080" gives 80; "70000" has five digits and is caught by its value, "123456"
  // by its length, and both give 65536.
  if (!AllDigits(text)) return 0;
  size_t start = text.find_first_not_of('0');
  if (start == std::string::npos) return 0;
  if (text.size() - start > 5) return 65536;
  const uint64_t value = DecimalToUInt64(text.substr(start));
  return value > 65535 ? 65536 : static_cast<uint32_t>(value);
}

}  // namespace

PageDocument* SetSecurity(WebGuiHandler* handler, HttpRequest* request, const SettingsRights& rights) {
  SettingsRights shown = rights;
  shown.task = true;
  RaidSystem* model = RaidSystem::GetInstance();
  ServerSettings settings;
  std::memset(&settings, 0, sizeof settings);
  // Starting from the stored configuration lets the values that the form does not carry go back as
  // they were read.
  if (!model->GetSystemConfig(&settings)) {
    return Answer(handler, request, shown, 1, "Failed to get system configuration.");
  }
  settings.mask = 0x09;
  bool changed = false;
  uint16_t port = settings.webPort;
  std::string text;
  if (request->GetParam("port", &text)) {
    const uint32_t value = PortValue(text);
    if (value > 65535) return Answer(handler, request, shown, 1, "Port number should be in the range 1 to 65535.");
    // Not a number, or 0: the refusal names the field and the range.
    if (value == 0) return Answer(handler, request, shown, 1, FieldNumberRefusal("port", text, 1, 65535));
    port = static_cast<uint16_t>(value);
    changed = port != settings.webPort;
  }
  // Zero gets this far only when the post has no port field and the stored port is 0; a typed 0
  // has been refused above.
  if (port == 0) return Answer(handler, request, shown, 1, "Parameter error.");
  // Compared even when no port was posted, so a change of the other field alone is also refused
  // while the two stored ports are equal.
  if (port == settings.eventPort) {
    return Answer(handler, request, shown, 1, "System Port can't be the same as Event Port.");
  }
  if (request->GetParam("localhost", &text)) {
    int value = 0;
    std::string refusal;
    if (!ReadFieldNumber("localhost", text, 0, 1, &value, &refusal)) return Answer(handler, request, shown, 1, refusal);
    if (value != settings.remoteAccess) {
      settings.remoteAccess = static_cast<uint8_t>(value);
      changed = true;
    }
  }
  // Posting the page unaltered ends here: nothing is written and no message appears.
  if (!changed) return Answer(handler, request, shown, 1, "");
  settings.webPort = port;
  const bool stored = model->SetSystemConfig(&settings);
  // Success and failure both show the model's text; only the type tells them apart, 2 for
  // information and 1 for an error.
  return Answer(handler, request, shown, stored ? 2 : 1, model->GetResultText());
}

PageDocument* SetPassword(WebGuiHandler* handler, HttpRequest* request, const SettingsRights& rights,
                          SessionInfo* session) {
  // The peer address decides here, before any field is read, whatever rights the session has.
  if (!IsLoopbackPeer(request->peerAddress)) {
    return Answer(handler, request, rights, 1,
                  "Password can't be changed by remote access, please login by localhost to change password");
  }
  std::string password;
  if (!request->GetParam("password", &password)) return Answer(handler, request, rights, 1, "Parameter error.");

  // Trimming comes before the empty and length tests, and the confirmation is trimmed as well, so
  // the two texts are compared in the same form.
  TrimString(password);
  if (password.empty()) return Answer(handler, request, rights, 1, "The password must not be empty.");
  if (password.size() > kMaxPassword) {
    return Answer(handler, request, rights, 1,
                  "The password length must less than " + std::to_string(kMaxPassword) + ".");
  }
  std::string confirm;
  if (!request->GetParam("confirm", &confirm)) confirm.clear();
  TrimString(confirm);
  if (confirm != password) return Answer(handler, request, rights, 1, "The passwords you typed do not match.");

  // Only the session's own user changes: also while the first-start prompt is pending, the default
  // user's password is changed only in that user's own session.
  const char* name = session != nullptr ? session->user.name : "";
  // strnlen bounds the name should it fill its field without a terminator. A length of 0 covers
  // both a missing session and one without a user name, and the test below refuses both.
  const size_t nameLength = session != nullptr ? strnlen(name, sizeof session->user.name) : 0;
  if (nameLength == 0 || handler->sessionManager == nullptr) {
    return Answer(handler, request, rights, 1, "The password was not changed.");
  }
  UserRecord record;
  std::memset(&record, 0, sizeof record);
  // Cuts the name if needed so that the last byte stays 0 from the memset; the std::string built
  // from the record below depends on that terminator.
  std::memcpy(record.name, name, nameLength < sizeof record.name ? nameLength : sizeof record.name - 1);
  // A session id travels in addresses: whoever holds one must still know the password. The check
  // is throttled like a login (a group that must wait is told so at once).
  const std::string user(record.name);
  std::string current;
  if (!request->GetParam("current", &current) || current.empty() || current.size() > kMaxPassword) {
    return Answer(handler, request, rights, 1, kWrongCurrentPassword);
  }
  // A result above 0 means the group has to wait. Asking before Authenticate means that a
  // held-back request gets no password check, not even with the right password.
  if (handler->loginThrottle.Admit(request->ownerGroup, user) > 0) {
    return Answer(handler, request, rights, 1, kTooManyPasswordChecks);
  }
  std::memcpy(record.password, current.data(), current.size());
  const bool known = handler->sessionManager->Authenticate(&record);
  std::fill(current.begin(), current.end(), '\0');
  // The record is emptied and rebuilt from the user name because the copy of the new password
  // writes no terminator: after a current password of 10 characters, a new one of 6 would keep the
  // last 4 of the old.
  std::memset(&record, 0, sizeof record);
  std::memcpy(record.name, user.data(), user.size());
  if (!known) {
    std::fill(password.begin(), password.end(), '\0');
    return Answer(handler, request, rights, 1, kWrongCurrentPassword);
  }
  // Reported as soon as the current password has proved right, so it does not depend on whether
  // the change below succeeds.
  handler->loginThrottle.Passed(request->ownerGroup, user);
  std::memcpy(record.password, password.data(), password.size());
  const int result = handler->sessionManager->ChangePassword(&record, kUserOpChangePassword);
  std::memset(&record, 0, sizeof record);
  std::fill(password.begin(), password.end(), '\0');
  // A failed change returns before the logout, so this path does not end the session.
  if (result != 0) return Answer(handler, request, rights, 1, "The password was not changed.");
  // The session that changed the password ends here: the browser logs in again with the new one.
  PasswordPromptState = 0;
  // The session pointer cannot be null here, since a missing session gave a name length of 0 and
  // was refused above. The login page is then built from the request alone, without the session
  // just ended.
  handler->sessionManager->Logout(session->sessionId);
  PageDocument* doc = handler->ShowLogin(request);
  doc->AddMessage(2, kPasswordChangedMessage, nullptr, nullptr);
  return doc;
}

}  // namespace zb
