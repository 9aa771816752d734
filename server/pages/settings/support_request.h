// "senddiagmail.cgi": asks the mail thread to send the support mail. The handler writes the two
// diagnostic pages ("diagdqm.xml", the disk-health page, and "diagarrman.xml", the array page,
// each as the page family registered for "dqm.cgi" and "arrman.cgi" answers this request) into the
// temporary folder (SupportFilePath, data_paths.h; never the program folder), keeps the case id for the mail, raises ServerFlags::SupportMailRequested and
// answers at once with "record.xml" (stylesheet "record.xsl", title "Array Management").
//
// Needs MailRight ("Insufficient privilege!" otherwise). The case id must be 1..31 letters,
// digits, '.', '_' or '-' ("Parameter error." otherwise; nothing is requested). Runs under the
// dispatch lock; returns a new PageDocument (the caller owns it).
#pragma once

namespace zb {

class HttpRequest;
class PageDocument;
class WebGuiHandler;
struct SessionInfo;

PageDocument* SendDiagMail(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session);

}  // namespace zb
