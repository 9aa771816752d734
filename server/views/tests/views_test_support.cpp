/*
 * Prepares the simulated machine and the storage model for the view tests, and reads the XML the
 * views write. SetUp compares the wanted scenario with the one loaded last and either just opens
 * the device again or resets the machine and rebuilds the model. That remembered name is shared by
 * all tests of the process, so a test that changes the machine must call Reload. The XML lookups
 * accept a null parent and answer with a placeholder, null or an empty list, so a missing element
 * shows up as a failed comparison instead of a crash.
 */
#include "server/views/tests/views_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "nvlio/nvlio.h"
#include "nvlio/nvlsim.h"
#include "server/core/runtime/data_paths.h"
#include "server/core/runtime/server_state.h"
#include "server/events/log/event_log.h"
#include "server/views/back_plane_pause.h"
#include "tests/support/temp_folder.h"

namespace zb {

namespace views_test {

namespace {

zb::test::TempFolder& ProcessFolder() { return zb::test::ProcessTempFolder(); }

}  // namespace

// Absolute paths pass through so that a test can write a scenario into the temporary folder and
// load it from there.
std::string ScenarioPath(const char* file) {
  if (file[0] == '/') return file;
  return std::string(ZB_SOURCE_DIR) + "/nvlio/scenarios/" + file;
}

std::string ModelTest::Folder() { return ProcessFolder().Path(); }

namespace {
// The scenario the simulated machine of this process was last loaded from ("" none yet). Building
// a model writes recovery records to the machine's flash on its first build, which is slow, so
// tests of one scenario share the machine and the model unless a test asks for a fresh one.
std::string loadedScenario;
}  // namespace

void ModelTest::Reload() { loadedScenario.clear(); }

void ModelTest::SetUp() {
  ASSERT_TRUE(ProcessFolder().Ok());
  const std::string wanted = Scenario() != nullptr ? Scenario() : "<default>";
  // Replaces the pause with one that returns at once, so tests do not wait for it.
  SetBackPlanePause([](int) {});
  if (wanted == loadedScenario) {
    ASSERT_EQ(nvl_dev_init(nullptr, 1), 0);
    return;
  }
  // Forgotten before the load starts: if an ASSERT below leaves early, the next test loads
  // everything again instead of sharing a half-prepared machine.
  loadedScenario.clear();
  setenv("NVLIO_CLOCK", "manual", 1);
  if (Scenario() != nullptr) {
    setenv("NVLIO_SCENARIO", ScenarioPath(Scenario()).c_str(), 1);
  } else {
    unsetenv("NVLIO_SCENARIO");
  }
  ASSERT_EQ(nvlsim_reset(), 0) << nvlsim_last_error();
  ASSERT_EQ(nvl_dev_init(nullptr, 1), 0);
  // Comes after the device is open, because the model is built by reading it.
  Rebuild();
  loadedScenario = wanted;
}

void ModelTest::TearDown() {}

RaidSystem* ModelTest::Rebuild() {
  RaidSystem::GetInstance()->Invalidate();
  return RaidSystem::GetInstance();
}

// The driver is set before the paths are built and the log is deleted last, so the deletion works
// on the log of this driver and folder.
void ModelTest::FreshEventLog() {
  SetServerDriver("nvliop", 0);
  BuildDataPaths();
  DeleteEventLog(0);
}

const tinyxml2::XMLElement* Child(const tinyxml2::XMLElement* parent, const char* name, const char* attr,
                                  const char* value) {
  if (parent == nullptr) return nullptr;
  for (const tinyxml2::XMLElement* e = parent->FirstChildElement(name); e != nullptr;
       e = e->NextSiblingElement(name)) {
    if (attr == nullptr) return e;
    const char* v = e->Attribute(attr);
    // With an attribute name but a null value nothing matches, even if the attribute is there.
    if (v != nullptr && value != nullptr && std::string(v) == value) return e;
  }
  return nullptr;
}

std::string ChildText(const tinyxml2::XMLElement* parent, const char* name) {
  const tinyxml2::XMLElement* e = Child(parent, name);
  if (e == nullptr) return "<missing>";
  return e->GetText() != nullptr ? e->GetText() : "";
}

std::vector<std::string> ChildNames(const tinyxml2::XMLElement* parent) {
  std::vector<std::string> names;
  for (const tinyxml2::XMLElement* e = parent ? parent->FirstChildElement() : nullptr; e; e = e->NextSiblingElement()) {
    names.push_back(e->Name());
  }
  return names;
}

std::vector<std::string> ChildTexts(const tinyxml2::XMLElement* parent, const char* name) {
  std::vector<std::string> texts;
  for (const tinyxml2::XMLElement* e = parent ? parent->FirstChildElement(name) : nullptr; e;
       e = e->NextSiblingElement(name)) {
    // An element without text still adds an empty entry, so positions in the list match positions
    // in the XML.
    texts.push_back(e->GetText() != nullptr ? e->GetText() : "");
  }
  return texts;
}

std::vector<std::string> ChildIds(const tinyxml2::XMLElement* parent, const char* name) {
  std::vector<std::string> ids;
  for (const tinyxml2::XMLElement* e = parent ? parent->FirstChildElement(name) : nullptr; e;
       e = e->NextSiblingElement(name)) {
    ids.push_back(e->Attribute("id") != nullptr ? e->Attribute("id") : "<none>");
  }
  return ids;
}

std::string Print(const tinyxml2::XMLElement* element) {
  if (element == nullptr) return "<null>";
  tinyxml2::XMLPrinter printer;
  element->Accept(&printer);
  return printer.CStr();
}

// The returned element belongs to `doc` and is valid only as long as the caller keeps that
// document and does not parse into it again.
const tinyxml2::XMLElement* Reparse(const tinyxml2::XMLElement* element, tinyxml2::XMLDocument* doc) {
  const std::string text = Print(element);
  if (doc->Parse(text.c_str()) != tinyxml2::XML_SUCCESS) return nullptr;
  return doc->RootElement();
}

}  // namespace views_test

}  // namespace zb
