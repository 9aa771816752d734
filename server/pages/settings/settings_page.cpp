/*
 * Builds the settings page as an XML document and dispatches the requests made to it.
 * ManageSettings maps the "func" parameter to an id and the session's rights word to flags, then
 * refuses, runs an action or shows a section. ShowSettings reads the stored settings first and
 * then asks the model and the driver for optional values, leaving an element out when its value is
 * not available. The system and script-file actions write first and build the page afterwards, so
 * the page shows the state after the write and carries the result as a message.
 */
#include "server/pages/settings/settings_page.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "nvlio/nvlio.h"
#include "server/core/access/session_manager.h"
#include "server/core/access/user_file.h"
#include "server/core/access/user_record.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/request_vocabulary.h"
#include "server/core/runtime/server_settings.h"
#include "server/core/runtime/server_state.h"
#include "server/core/runtime/text_element.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_frame.h"
#include "server/core/web/page_registry.h"
#include "server/core/web/web_server.h"
#include "server/core/web/web_gui_handler.h"
#include "server/events/mail/smtp/mail_status.h"
#include "server/events/mail/store/mail_records.h"
#include "server/model/device_api.h"
#include "server/model/driver_capabilities.h"
#include "server/model/raid_system.h"
#include "server/pages/settings/lcd_actions.h"
#include "server/pages/settings/mail_actions.h"
#include "server/pages/settings/script_selection.h"
#include "server/pages/settings/security_actions.h"
#include "server/pages/settings/support_request.h"
#include "server/pages/settings/system_settings.h"
#include "server/views/device_tree.h"

namespace zb {

namespace {

// These ids are compile-time constants because ManageSettings uses them as case labels; two names
// with the same id would not compile there. GetCgiId has to number the request's text the same way
// at run time.
constexpr int kFuncSetPassword = CgiIdOf("SetPassword");
constexpr int kFuncUpdateFw = CgiIdOf("UpdateFW");
constexpr int kFuncUpdateMes = CgiIdOf("UpdateMes");
constexpr int kFuncSetPrivilege = CgiIdOf("SetPrivilege");
constexpr int kFuncAddUser = CgiIdOf("AddUser");
constexpr int kFuncDeleteUser = CgiIdOf("DeleteUser");
constexpr int kFuncSetSafte = CgiIdOf("SetSAFTE");
constexpr int kFuncSetSys = CgiIdOf("SetSys");
constexpr int kFuncSetSecurity = CgiIdOf("SetSecurity");
constexpr int kFuncShowEnc = CgiIdOf("ShowEnc");
constexpr int kFuncShowEmail = CgiIdOf("ShowEmail");
constexpr int kFuncShowSecurity = CgiIdOf("ShowSecurity");
constexpr int kFuncShowSystem = CgiIdOf("ShowSystem");

void Append(PageDocument* doc, tinyxml2::XMLElement* parent, const char* name, const char* text) {
  parent->InsertEndChild(TextElement(doc, name, text));
}

void AppendInt(PageDocument* doc, tinyxml2::XMLElement* parent, const char* name, int value) {
  parent->InsertEndChild(TextElement(doc, name, value));
}

// Reads the named controller parameter with the given state byte; true and *value on success.
bool ReadParameter(const char* name, uint8_t state, uint8_t* value) {
  return DeviceApi::ReadParameterValue(name, state, value);
}

// A field that fills its whole array has no terminating zero, so the length is bounded by the
// array size instead of being left to strlen.
std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Adds smtp, mailstatus and recipients side by side under `setting`. The three elements are
// created even when nothing can be read: a failed GetSmtpSettings leaves an empty smtp without the
// enabled attribute.
void AppendMail(PageDocument* doc, tinyxml2::XMLElement* setting) {
  RaidSystem* model = RaidSystem::GetInstance();
  tinyxml2::XMLElement* smtp = doc->NewElement("smtp");
  setting->InsertEndChild(smtp);
  MailSettings mail;
  std::memset(&mail, 0, sizeof mail);
  if (model->GetSmtpSettings(&mail) == 0) {
    Append(doc, smtp, "server", FieldText(mail.server, sizeof mail.server).c_str());
    Append(doc, smtp, "from", FieldText(mail.sender, sizeof mail.sender).c_str());
    Append(doc, smtp, "logname", FieldText(mail.user, sizeof mail.user).c_str());
    AppendInt(doc, smtp, "port", mail.port);
    AppendInt(doc, smtp, "ssl", mail.tls);
    // The stored flag says that mail is off while the attribute says that it is on, so a set bit
    // gives "0" and a clear one "1".
    smtp->SetAttribute("enabled", (mail.flags & kMailEventMailOff) != 0 ? "0" : "1");
  }
  // What delivery meets: working, off or failing, the last failure and when, the last test mail.
  const MailStatus status = GetMailStatus();
  tinyxml2::XMLElement* state = doc->NewElement("mailstatus");
  setting->InsertEndChild(state);
  state->SetAttribute("failing", status.failing ? "1" : "0");
  for (const std::string& line : MailStatusLines(status)) Append(doc, state, "line", line.c_str());
  std::memset(&mail, 0, sizeof mail);  // the password leaves no copy behind

  tinyxml2::XMLElement* recipients = doc->NewElement("recipients");
  setting->InsertEndChild(recipients);
  MailRecipient recipient;
  // No count is asked for: the index runs from 0 until the model returns non-zero, so a failed
  // read ends the list as well.
  for (int n = 0;; ++n) {
    // Cleared on each turn so that nothing of the previous recipient stays in the record.
    std::memset(&recipient, 0, sizeof recipient);
    if (model->GetMailRecipient(&recipient, n) != 0) break;
    tinyxml2::XMLElement* item = doc->NewElement("recipient");
    recipients->InsertEndChild(item);
    Append(doc, item, "email", FieldText(recipient.address, sizeof recipient.address).c_str());
    Append(doc, item, "name", FieldText(recipient.name, sizeof recipient.name).c_str());
    // Each of these elements stands for a set flag by being there; a recipient without the flag
    // gets no element rather than a "0".
    if (recipient.flags & kRecipientInformation) Append(doc, item, "information", " Information");
    if (recipient.flags & kRecipientWarning) Append(doc, item, "warning", " Warning");
    if (recipient.flags & kRecipientError) Append(doc, item, "error", " Error");
  }
}

void AppendFrameBlocks(HttpRequest* request, tinyxml2::XMLElement* root) {
  AddPageFrameBlocks(request, root);
}

// The port the web server listens on (the one it was started with until it is bound).
int PortInUse() {
  // The pointer is loaded once, so the null test and the call see the same server. No server, or a
  // bound port of 0, falls back to the configured start port.
  WebServer* server = ServerState.webServer.load();
  const uint16_t bound = server != nullptr ? server->GetBoundPort() : 0;
  return bound != 0 ? bound : ServerState.webPort.load();
}

// Callers return this before their action has run, which is why a refusal changes nothing.
// ShowSettings returns a document even when the settings cannot be read; the page then carries
// both messages.
PageDocument* Refused(WebGuiHandler* handler, HttpRequest* request, const SettingsRights& rights) {
  PageDocument* doc = ShowSettings(handler, request, rights, SettingsSection::Enclosure);
  doc->AddMessage(1, "Insufficient privilege!", nullptr, nullptr);
  return doc;
}

}  // namespace

PageDocument* ShowSettings(WebGuiHandler* handler, HttpRequest* request, const SettingsRights& rights,
                           SettingsSection section) {
  auto* doc = new PageDocument(handler->tempDir + "setting.xml");
  AttachStylesheet(doc, "setting.xsl");
  tinyxml2::XMLElement* root = doc->CreateRoot();
  doc->SetTitle("Setting");
  tinyxml2::XMLElement* setting = doc->NewElement("setting");
  root->InsertEndChild(setting);
  setting->SetAttribute("enc", section == SettingsSection::Enclosure ? 0 : -1);
  setting->SetAttribute("email", section == SettingsSection::Email ? 0 : -1);
  setting->SetAttribute("security", section == SettingsSection::Security ? 0 : -1);
  setting->SetAttribute("sys", section == SettingsSection::System ? 0 : -1);

  RaidSystem* model = RaidSystem::GetInstance();
  ServerSettings settings;
  std::memset(&settings, 0, sizeof settings);
  // The document goes back early here, without the nvl_raid element and the frame blocks, because
  // the values below come from `settings` or follow it.
  if (!model->GetSystemConfig(&settings)) {
    doc->AddMessage(1, model->GetResultText().c_str(), nullptr, nullptr);
    return doc;
  }

  tinyxml2::XMLElement* port = TextElement(doc, "server_port", settings.webPort);
  port->SetAttribute("modify", rights.task ? 1 : 0);
  // The stored port takes effect at the next start; the page also names the one this server uses.
  port->SetAttribute("in_use", PortInUse());
  setting->InsertEndChild(port);
  AppendInt(doc, setting, "remote_access", settings.remoteAccess);
  // The element is the reverse of the driver's value: alarm state 0 gives "1" for disabled.
  // ApplySystemSettings turns the form's value round in the same way.
  if (!model->IsPlainModel()) Append(doc, setting, "alarm_disabled", GetAudibleAlarm(nullptr) == 0 ? "1" : "0");
  uint8_t value = 0;
  // The model's state is tested first, so the driver is not asked for a parameter the model does
  // not report; either test failing leaves the element out.
  if (model->AutoRebuildState() > 0 && ReadParameter("Auto Rebuild", 0, &value)) {
    Append(doc, setting, "auto_rebuild", value != 0 ? "1" : "0");
  }
  if (ReadParameter("Continue Rebuilding on Error", 0, &value)) {
    Append(doc, setting, "rebcononerr", value != 0 ? "1" : "0");
  }
  // Zeroed so that the page gets an empty path if the call below writes nothing.
  char path[kDataPathSize] = {};
  LoadEventLogPath(nullptr, path);
  Append(doc, setting, "EventLogPath", path);
  if (model->RebuildPriorityState() > 0 && ReadParameter("Rebuild Priority", 0, &value)) {
    // The driver's byte is shown as one of the steps 0, 25, 50, 75 or 100; a stored 70, for
    // example, appears as 75.
    AppendInt(doc, setting, "RebuildPriority", RebuildPriorityStep(value));
  }
  // This read passes state 1, as the spin-down write in ApplySystemSettings does; the other reads
  // on this page pass 0.
  if (model->SpindownState() > 0 && ReadParameter("Spindown Idle Disk (minutes)", 1, &value)) {
    AppendInt(doc, setting, "MAID", value);
  }
  // Without a request the version of controller 0 is asked for. Plain models are skipped, so no
  // LCD traffic is caused for them.
  if (!model->IsPlainModel()) AppendLcdVersion(doc, setting, request != nullptr ? request->controllerIndex : 0);
  if (ReadDriverCapabilityBits().reportCritical && ReadParameter("Report Critical RAID to OS", 0, &value)) {
    Append(doc, setting, "auto_register", value != 0 ? "1" : "0");
  }
  // Without the mail right the page holds no mail element at all, neither server data nor
  // recipients.
  if (rights.mail) AppendMail(doc, setting);
  BuildScriptFileList(doc, setting);

  tinyxml2::XMLElement* raid = doc->NewElement("nvl_raid");
  root->InsertEndChild(raid);
  // The controller passed here comes from the server's state, while the LCD version above uses the
  // request's own index. The result is tested because tinyxml2 cannot insert a null node.
  tinyxml2::XMLElement* controllers = BuildControllersXml(doc, 1, ServerState.controllerIndex.load());
  if (controllers != nullptr) raid->InsertEndChild(controllers);
  AppendFrameBlocks(request, root);
  return doc;
}

// Turns one request into one page. Each case returns its own document, and the right is checked
// before the action is called, so a refused action has no effect.
PageDocument* ManageSettings(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session) {
  std::string func;
  // The parameter is read only when there is a request; a missing request or "func" gives id 0.
  const int id = request != nullptr && request->GetParam("func", &func) ? GetCgiId(func) : 0;
  // A null session counts as a user without rights, so the flags below stay false and the guarded
  // actions are refused.
  const uint32_t word = session != nullptr ? session->user.rights : 0;
  SettingsRights rights;
  rights.task = (word & TaskRight) != 0;
  rights.mail = (word & MailRight) != 0;
  rights.userManagement = (word & UserManagementRight) != 0;
  // One common bit with the DeviceRights mask is enough; the user need not hold all of its bits.
  const bool device = (word & DeviceRights) != 0;

  switch (id) {
    case kFuncSetPassword:
      // No rights flag is tested here. The session may have ended when this call returns, so its
      // result is returned directly and `session` is not touched again.
      return SetPassword(handler, request, rights, session);
    case kFuncSetSecurity:
      if (!rights.task) return Refused(handler, request, rights);
      return SetSecurity(handler, request, rights);
    case kFuncSetSmtp:
    case kFuncAddRecipient:
    case kFuncDeleteRecipient:
      if (!rights.mail) return Refused(handler, request, rights);
      // The id goes along because three funcs share this call and ManageMail has to tell them
      // apart.
      return ManageMail(handler, request, id, rights);
    case kFuncSetSys:
      if (!device) return Refused(handler, request, rights);
    {
      // The settings are written before the page is built, so the page reads back the new values;
      // the answer is then added to it.
      const SystemSettingsAnswer answer = ApplySystemSettings(request);
      PageDocument* doc = ShowSettings(handler, request, rights, SettingsSection::System);
      doc->AddMessage(answer.type, answer.text.c_str(), nullptr, nullptr);
      return doc;
    }
    case kFuncSetSafte: {
      if (!device) return Refused(handler, request, rights);
      // A non-zero id can only come from a non-null request, so `request` is used without another
      // test. A missing "saftefile" is handed on as an empty name.
      auto it = request->params.find("saftefile");
      // Starts as 1, the type the refusals use; ChooseScriptFile receives the address and can
      // change it.
      int type = 1;
      const std::string message = ChooseScriptFile(it == request->params.end() ? std::string() : it->second, &type);
      PageDocument* doc = ShowSettings(handler, request, rights, SettingsSection::Enclosure);
      doc->AddMessage(type, message.c_str(), nullptr, nullptr);
      return doc;
    }
    case kFuncUpdateFw:
      if (!device) return Refused(handler, request, rights);
      return UpdateLcdFirmware(handler, request, rights);
    case kFuncUpdateMes:
      if (!device) return Refused(handler, request, rights);
      return UpdateLcdMessage(handler, request, rights);
    case kFuncSetPrivilege:
    case kFuncAddUser:
    case kFuncDeleteUser:
      // User management is not offered by the web GUI.
      return Refused(handler, request, rights);
    case kFuncShowEmail:
      return ShowSettings(handler, request, rights, SettingsSection::Email);
    case kFuncShowSecurity:
      return ShowSettings(handler, request, rights, SettingsSection::Security);
    case kFuncShowSystem:
      return ShowSettings(handler, request, rights, SettingsSection::System);
    case kFuncShowEnc:
      return ShowSettings(handler, request, rights, SettingsSection::Enclosure);
    default:
      // The page opens on its first tab, System.
      return ShowSettings(handler, request, rights, SettingsSection::System);
  }
}

void RegisterSettingsPages() {
  // Both functions have the signature the registry calls with handler, request and session, so a
  // new page needs one more line here.
  RegisterPage(kCgiSetting, ManageSettings);
  RegisterPage(kCgiSendDiagMail, SendDiagMail);
}

}  // namespace zb
