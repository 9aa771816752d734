// The security section's actions: the web port and remote access ("SetSecurity") and the password
// of the session's own user ("SetPassword"). Both answer with the settings page showing the
// security section and, when there is one, the action's message. Run under the dispatch lock.
#pragma once

#include "server/pages/settings/settings_page.h"

namespace zb {

// "port" (decimal digits, 1..65535, not the event port) and "localhost" (the remote-access value,
// 0 or 1) are stored through the storage model when either changed; the page then carries the
// model's text (information on success, error otherwise). Refusals store nothing and answer one
// error message.
PageDocument* SetSecurity(WebGuiHandler* handler, HttpRequest* request, const SettingsRights& rights);

// Changes the password of the session's user to the trimmed "password" (1..63 characters), which
// "confirm" must repeat exactly, when "current" is the user's present password (checked in a turn
// of the login throttle; a wrong one uses the turn up). Only from a loopback peer. On success the
// password prompt is done (state 0), the session ends (the caller must not use it any more) and the
// answer is the login page with a note that the password was changed.
PageDocument* SetPassword(WebGuiHandler* handler, HttpRequest* request, const SettingsRights& rights,
                          SessionInfo* session);

}  // namespace zb
