/*
 * Turns a cli.cgi request into a rescan, an alarm mute, an interpreter run or the bare CLI page,
 * chosen by the request's func. Rights are taken from the session and checked here for the two
 * quick actions, while for a command they are passed on to the interpreter. The paths share the
 * RaidSystem singleton: a command runs on a model brought up to date first, and the model is read
 * again afterwards. RegisterCliPages must have run before requests can reach ManageCli through the
 * page registry.
 */
#include "server/pages/cli/cli_page.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "server/cli/cli_interpreter.h"
#include "server/core/access/session_manager.h"
#include "server/core/access/user_record.h"
#include "server/core/http/http_request.h"
#include "server/core/render/accept_header.h"
#include "server/core/runtime/request_vocabulary.h"
#include "server/core/runtime/text_element.h"
#include "server/core/web/page_document.h"
#include "server/core/web/page_frame.h"
#include "server/core/web/page_message.h"
#include "server/core/web/page_registry.h"
#include "server/core/web/web_gui_handler.h"
#include "server/model/raid_system.h"

namespace zb {

namespace {

constexpr int kFuncRescan = CgiIdOf("Rescan");
constexpr int kFuncBeeperMute = CgiIdOf("BeeperMute");
constexpr int kFuncSendcmd = CgiIdOf("Sendcmd");

// A missing session counts as no rights at all: both quick actions are refused, and the
// interpreter receives 0.
uint32_t RightsOf(const SessionInfo* session) { return session != nullptr ? session->user.rights : 0; }

void AddFrameBlocks(HttpRequest* request, tinyxml2::XMLElement* root) {
  AddPageFrameBlocks(request, root);
}

// The refusal is shown on the complete CLI page, so the user keeps the form. Nothing has been
// carried out when this is called.
PageDocument* Refused(WebGuiHandler* handler, HttpRequest* request) {
  PageDocument* doc = ShowCli(handler, request);
  doc->AddMessage(1, "Insufficient privilege!", nullptr, nullptr);
  return doc;
}

}  // namespace

PageDocument* ShowCli(WebGuiHandler* handler, HttpRequest* request) {
  auto* doc = new PageDocument(handler->tempDir + "cli.xml");
  AttachStylesheet(doc, "cli.xsl");
  tinyxml2::XMLElement* root = doc->CreateRoot();
  doc->SetTitle("CLI Management");
  root->InsertEndChild(doc->NewElement("nvl_cli"));
  AddFrameBlocks(request, root);
  return doc;
}

PageDocument* RunCliCommand(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session) {
  // A browser posting the form without script gets the reply drawn as the CLI page; every other
  // client (the console client, page scripts) gets the plain command reply.
  const bool html = request != nullptr && zb::render::RequestAcceptsHtml(request->rawText);
  auto* doc = new PageDocument(handler->tempDir + "cli.xml");
  if (html) AttachStylesheet(doc, "cli.xsl");
  tinyxml2::XMLElement* root = doc->CreateRoot();
  if (html) doc->SetTitle("CLI Management");
  tinyxml2::XMLElement* cli = doc->NewElement("nvl_cli");
  root->InsertEndChild(cli);

  // The trailing () zeroes the buffer, so a command that prints nothing leaves an empty string and
  // an empty res. With nothrow, a failed allocation gives a null pointer, and the reply carries
  // "Memory Error!" instead of an exception.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCliOutputSize]());
  const char* text = "Memory Error!";
  if (buffer) {
    std::string line;
    if (request == nullptr || !request->GetParam("cmd", &line)) line.clear();
    const char* user = session != nullptr ? session->user.name : "";
    // The length is bounded by the field, since a name may fill it without a terminator. The
    // sizeof is not evaluated, so it does no harm when session is null.
    std::string name(user, strnlen(user, sizeof session->user.name));
    // The command reads the kept model, read again first when the driver changed since.
    RaidSystem::GetInstance()->RefreshWhenChanged();
    ExecuteCliCommand(line.c_str(), buffer.get(), kCliOutputSize, RightsOf(session), name.c_str());
    text = buffer.get();
  }
  cli->InsertEndChild(TextElement(doc, "res", text));
  // The next page or command sees the effect of the command, whatever the command was.
  RaidSystem::GetInstance()->Refresh();
  // Added after the refresh, so whatever these blocks take from the model is the state the command
  // left behind.
  if (html) AddFrameBlocks(request, root);
  return doc;
}

PageDocument* ManageCli(WebGuiHandler* handler, HttpRequest* request, SessionInfo* session) {
  std::string func;
  // A missing request or func gives 0, which ends at the plain page below.
  const int id = request != nullptr && request->GetParam("func", &func) ? GetCgiId(func) : 0;
  const uint32_t rights = RightsOf(session);
  if (id == kFuncRescan) {
    // Either right is enough: the test fails only when both bits are clear. Muting the alarm below
    // needs the array right.
    if ((rights & (ArrayRights | DeviceRights)) == 0) return Refused(handler, request);
    RaidSystem::GetInstance()->Rescan();
    PageDocument* doc = ShowCli(handler, request);
    doc->AddMessage(kMessageInfo, kRescannedText, nullptr, nullptr);
    return doc;
  }
  if (id == kFuncBeeperMute) {
    if ((rights & ArrayRights) == 0) return Refused(handler, request);
    // Zero means that the command was accepted; any other result becomes the error text.
    const bool muted = RaidSystem::GetInstance()->SendNullDeviceSettings() == 0;
    PageDocument* doc = ShowCli(handler, request);
    doc->AddMessage(muted ? kMessageInfo : kMessageError, muted ? kAlarmMutedText : kAlarmNotMutedText, nullptr, nullptr);
    return doc;
  }
  PrepareCli();
  if (id == kFuncSendcmd) return RunCliCommand(handler, request, session);
  return ShowCli(handler, request);
}

void RegisterCliPages() { RegisterPage(kCgiCli, ManageCli); }

}  // namespace zb
