// Fixture of the settings page tests: a fresh simulated controller per test, the connection
// options of the server's settings file, an empty mail settings file, and Manage() that answers one
// setting.cgi request with a session of the given user and rights from the given peer. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "nvlio/nvlio.h"
#include "platform/folders.h"
#include "platform/profile.h"
#include "server/core/access/session_manager.h"
#include "server/core/access/user_file.h"
#include "server/core/access/user_record.h"
#include "server/core/http/http_request.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/server_settings.h"
#include "server/core/web/page_document.h"
#include "server/core/web/tests/page_messages.h"
#include "server/core/web/web_gui_handler.h"
#include "server/events/log/event_log.h"
#include "server/events/mail/mail_hooks.h"
#include "server/model/raid_system.h"
#include "server/model/tests/model_test_env.h"
#include "server/model/tests/sim_session.h"
#include "server/pages/settings/settings_page.h"

namespace zb {

namespace settings_test {

using Doc = std::unique_ptr<PageDocument>;
using Params = std::map<std::string, std::string>;
// All 32 bits are set, so a test for any single right succeeds.
inline constexpr uint32_t kAll = 0xFFFFFFFFu;

// The handler is created on the first call and kept for the whole process, so every test in the
// program shares it along with any state it gathers.
inline WebGuiHandler* Handler() {
  static WebGuiHandler* handler = new WebGuiHandler;
  return handler;
}

// SetUp opens the simulated controller and resets what outlives a test. Manage then runs one
// request, and the static helpers read the returned page or the stored state.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("NVLIO_CLOCK", "manual", 1);
    RegisterMailHooks();
    // The adjacent literals join into one JSON text: one driver with one controller, holding a
    // single 500 GB disk at channel 0, slot 0.
    session_ = std::make_unique<model_test::SimSession>(
        model_test::FolderEnvironment::Folder().Path(),
        "{\"clock\": \"manual\", \"drivers\": [{\"name\": \"nvliop\", \"version\": \"0x02010000\", "
        "\"controllers\": [{\"scsi_port\": 0, \"model\": \"ZephonBay 5805A\", \"channels\": 2, "
        "\"disks\": [{\"channel\": 0, \"slot\": 0, \"capacity_gb\": 500}]}]}]}");
    ASSERT_TRUE(session_->Opened());
    BuildDataPaths();
    DeleteEventLog(0);
    // The result is ignored because the file need not exist yet.
    std::remove(MailSettingsFilePath().c_str());
    // The RaidSystem instance is shared between tests, so it is invalidated once the new session
    // is open and must then report itself valid before the test proceeds.
    RaidSystem::GetInstance()->Invalidate();
    ASSERT_TRUE(RaidSystem::GetInstance()->IsValid());
    const std::string ini = zb::platform::JoinPath(zb::platform::ProgramDir(), "DrvSvr.ini");
    // Values are written as text. Both system port keys get 7402, so the configured and current
    // ports agree at the start.
    const std::pair<const char*, const char*> options[] = {
        {"System Port", "7402"}, {"Current System Port", "7402"}, {"Event Port", "7403"}, {"Remote Access", "0"}};
    for (const auto& [key, value] : options) {
      ASSERT_TRUE(zb::platform::ProfileWriteString("Connection Options", key, value, ini));
    }
    // This variable lives outside the fixture, so a value left by an earlier test would carry
    // over.
    PasswordPromptState = 0;
  }
  // Destroys the session before the next SetUp builds another. Assignment alone would construct
  // the new one while the old one still existed.
  void TearDown() override { session_.reset(); }

  static Doc Manage(const Params& params, uint32_t rights = kAll, const char* user = "RAID",
                    const char* peer = "127.0.0.1", const std::string& sessionId = "s1") {
    HttpRequest request;
    for (const auto& [name, value] : params) request.params[name] = value;
    request.peerAddress = peer;
    SessionInfo session;
    session.sessionId = sessionId;
    std::strncpy(session.user.name, user, sizeof session.user.name - 1);
    session.user.rights = rights;
    // Doc takes ownership of the returned page. Element pointers taken from it are valid only
    // while that Doc lives; in a nested call such as Listed(Manage({}).get()) it lasts until the
    // full expression ends.
    return Doc(ManageSettings(Handler(), &request, &session));
  }
  static std::string Messages(const PageDocument* doc) { return web_test::MessageLines(doc); }
  static const tinyxml2::XMLElement* Setting(const PageDocument* doc) {
    return doc->root->FirstChildElement("setting");
  }
  // Keeps an absent element apart from an empty one: the first gives "<missing>", the second an
  // empty string. Without path2 the search stops at path1.
  static std::string Text(const PageDocument* doc, const char* path1, const char* path2 = nullptr) {
    const tinyxml2::XMLElement* e = Setting(doc)->FirstChildElement(path1);
    if (e && path2) e = e->FirstChildElement(path2);
    return e && e->GetText() ? e->GetText() : (e ? "" : "<missing>");
  }
  // "enc email security sys" of the page.
  static std::string Sections(const PageDocument* doc) {
    // An attribute that is absent reads as 0, so a page with only enc="1" and sys="1" gives "1 0 0
    // 1".
    const tinyxml2::XMLElement* s = Setting(doc);
    return std::to_string(s->IntAttribute("enc")) + " " + std::to_string(s->IntAttribute("email")) + " " +
           std::to_string(s->IntAttribute("security")) + " " + std::to_string(s->IntAttribute("sys"));
  }
  static int Parameter(const char* name, uint8_t controller = 0) {
    NvlControllerParameter p;
    // Zeroing first also ends the name: strncpy below copies at most size minus one bytes and
    // leaves the last one zero.
    std::memset(&p, 0, sizeof p);
    std::strncpy(p.name, name, sizeof p.name - 1);
    p.state = 1;
    p.controller = controller;
    // A failed lookup gives -1, which a caller cannot tell from a stored value of -1.
    return nvl_get_parameter(&p) == 0 ? p.value : -1;
  }
  static ServerSettings Stored() {
    // The braces zero the plain fields, so one that loading does not fill has a defined value.
    ServerSettings s{};
    LoadServerSettings(&s);
    return s;
  }

  std::unique_ptr<model_test::SimSession> session_;
};

}  // namespace settings_test

}  // namespace zb

