// The login of the web GUI: the handler of "login.cgi" with func "Auth" (WebGuiHandler::Login,
// declared with the handler) and the redirect ("skip") page that a successful login answers with.
//
// Login messages are fixed texts; neither the password nor the new session id is ever printed.
// Called by the cgi front on the request's connection thread, under the web GUI's dispatch lock.
#pragma once

#include <string>

namespace zb {

class PageDocument;

// The page texts of a failed login.
inline constexpr const char* kLoginFailedMessage =
    "Login failed. Make sure that CAPS Lock key is not accidently on, your account is not "
    "disabled, and your password is not expired.";
// A login from a group that guessed wrong too recently: not checked (the same for every name).
inline constexpr const char* kLoginWaitMessage =
    "Too many failed logins from your side. Wait a few seconds, then try again.";
inline constexpr const char* kLoginRefusedMessage = "Connection refused by the remote system.";
inline constexpr const char* kInitialPasswordRemoteMessage =
    "This account still has its initial password, which is accepted only from the server machine itself. "
    "Log in there (at http://localhost) and change the password first.";

// The redirect page: a new PageDocument named tempDir + "skip.xml" with the stylesheet "skip.xsl",
// a root and under it "autoskip" with the text children "name" and "url" (sanitised). No title.
// The caller owns the result.
PageDocument* BuildSkipPage(const std::string& tempDir, const std::string& name, const std::string& url);

// The redirect page after a login: name = the cgi name of `cgiId` ("login.cgi" for 1), url =
// "/<controllerIndex>/global.cgi". The caller owns the result.
PageDocument* ShowSkipPage(const std::string& tempDir, int controllerIndex, int cgiId);

// The controller index of this server's driver: driverOrdinal - 1 of the first DriverTable record
// in use whose scsiPort is ServerState's, or 0 without such a record.
int LoginControllerIndex();

}  // namespace zb
