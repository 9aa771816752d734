// "setting.cgi": the settings page and the dispatch of its actions.
//
// The page ("setting.xml", stylesheet "setting.xsl", title "Setting") has four sections
// (enclosure, e-mail, security, system); the content element `setting` carries the selectors enc,
// email, security and sys (0 shown, -1 hidden) and exactly one is shown. The actions live in
// system_settings.h, security_actions.h, mail_actions.h and lcd_actions.h (the front-panel LCD
// module, whose firmware version the page also shows); each ends with ShowSettings and its
// message.
//
// Rights: SetSecurity needs TaskRight, the mail funcs MailRight, SetSys and the enclosure funcs
// (UpdateFW, UpdateMes, SetSAFTE) a device right; SetPrivilege, AddUser and DeleteUser are always
// refused. A refusal changes nothing and shows the enclosure section with "Insufficient privilege!".
//
// All builders run on a web connection thread under the web GUI's dispatch lock. Each returns a new
// PageDocument named handler->tempDir + "setting.xml"; the caller (the cgi front) owns it.
#pragma once

#include <cstdint>

#include "server/core/runtime/request_vocabulary.h"

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;
struct SessionInfo;

// The page cgi id of "setting.cgi".
inline constexpr int kCgiSetting = CgiIdOf("setting.cgi");

// Which section the page shows.
enum class SettingsSection { Enclosure, Email, Security, System };

// The rights flags the page hands on (each from the session user's rights word).
struct SettingsRights {
  bool task = false;            // TaskRight: may change the web port and remote access
  bool mail = false;            // MailRight: sees and changes the mail settings
  bool userManagement = false;  // UserManagementRight: accepted, not read
};

// The settings page with one section shown (see the header comment). When the server settings
// cannot be read, the page holds only the empty `setting` element and the model's error message.
PageDocument* ShowSettings(WebGuiHandler* handler, HttpRequest* request, const SettingsRights& rights,
                           SettingsSection section);

// The handler of "setting.cgi".
PageDocument* ManageSettings(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session);

// Registers "setting.cgi" and "senddiagmail.cgi" with the cgi front. Called once at start-up.
void RegisterSettingsPages();

}  // namespace zb
