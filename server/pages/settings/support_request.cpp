/*
 * Handles the request for a support mail: it checks the request, saves two diagnostic pages as
 * files and raises a flag, but sends no mail itself. SendDiagMail builds the answer page in every
 * case and puts the outcome on it as a message. SaveDiagnosticPage obtains each diagnostic page
 * from the builder registered for its id, so the files hold what that page would answer to this
 * same request.
 */
#include "server/pages/settings/support_request.h"

#include <tinyxml2.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "server/core/access/session_manager.h"
#include "server/core/access/user_record.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/console_logger.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/request_vocabulary.h"
#include "server/core/runtime/server_state.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_frame.h"
#include "server/core/web/page_registry.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/mail_store_hooks.h"
#include "server/pages/settings/field_checks.h"

namespace zb {

namespace {

constexpr size_t kMaxCaseId = 31;

// Builds the page that the family registered for `cgiId` answers to this request and writes it
// to the support file `name` (SupportFilePath; temporary file and rename). A missing family writes nothing.
void SaveDiagnosticPage(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session, int cgiId,
                        const char* name) {
  PageBuilder builder = FindPage(cgiId);
  if (builder == nullptr) return;
  // The builder hands over a new document; the unique_ptr frees it on each way out, including a
  // failed write.
  std::unique_ptr<PageDocument> page(builder(handler, request, session));
  if (!page) return;
  tinyxml2::XMLPrinter printer;
  page->Print(&printer);
  const std::string path = SupportFilePath(name);
  // tinyxml2 counts the terminating zero in CStrSize, so one byte less is written. Mode 0600 gives
  // access to the file's owner only. A failure is logged and the request goes on.
  if (!zb::platform::WriteFileAtomic(path, std::string_view(printer.CStr(), printer.CStrSize() - 1), 0600)) {
    ConsoleLogger().Log(kLogError, (std::string("Failed to write ") + name).c_str());
  }
}

}  // namespace

PageDocument* SendDiagMail(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session) {
  auto* doc = new PageDocument(handler->tempDir + "record.xml");
  AttachStylesheet(doc, "record.xsl");
  tinyxml2::XMLElement* root = doc->CreateRoot();
  doc->SetTitle("Array Management");

  std::string func, caseId;
  if (request != nullptr && request->GetParam("func", &func) && func == "sendmail" &&
      request->GetParam("caseid", &caseId)) {
    const uint32_t rights = session != nullptr ? session->user.rights : 0;
    MailStoreHooks hooks = GetMailStoreHooks();
    // Right, text and store are checked in this order, and the first failure sets the message. No
    // file is written and no flag raised unless all three pass; a missing hook counts as a failed
    // store.
    if ((rights & MailRight) == 0) {
      doc->AddMessage(1, "Insufficient privilege!", nullptr, nullptr);
    } else if (caseId.size() > kMaxCaseId || !IsCaseIdText(caseId)) {
      doc->AddMessage(1, "Parameter error.", nullptr, nullptr);
    } else if (hooks.setSupportCaseId == nullptr || !hooks.setSupportCaseId(caseId.c_str())) {
      doc->AddMessage(1, "Failed to send mail.", nullptr, nullptr);
    } else {
      ConsoleLogger().Print(kLogInformation, ("CaseID: " + caseId).c_str());
      SaveDiagnosticPage(handler, request, session, kCgiDqm, "diagdqm.xml");
      SaveDiagnosticPage(handler, request, session, kCgiArrman, "diagarrman.xml");
      // Raised only after the case id is stored and both pages have been handled, because the mail
      // thread may act as soon as it sees the flag.
      ServerFlags::Set(ServerFlags::SupportMailRequested);
      doc->AddMessage(2, "Sending Email to Norvale Support. You can view result in event page later.", nullptr,
                      nullptr);
    }
  }
  root->InsertEndChild(doc->NewElement("nvl_raid"));
  AddPageFrameBlocks(request, root);
  return doc;
}

}  // namespace zb
