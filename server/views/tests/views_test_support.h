// Test helpers of the device tree: a process-wide temporary folder with the folder overrides, a
// fixture that loads a scenario of the stand-in device library and builds the model from it, and
// small lookups over the XML the builders write.
#pragma once

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <string>
#include <vector>

#include "server/model/raid_system.h"

namespace zb {

namespace views_test {

// nvlio/scenarios/<file> in the source tree; an absolute path stays as it is.
std::string ScenarioPath(const char* file);

// Loads the scenario (null: the built-in default) into a fresh simulated machine with a manual
// clock, opens the device and publishes a model built from it. Tests of the same scenario share the
// machine and the model until a test calls Reload. The folder overrides point into one
// temporary folder per test process (made on first use, removed at exit).
class ModelTest : public ::testing::Test {
 public:
  // A folder of this test process for files of its own.
  static std::string Folder();

 protected:
  virtual const char* Scenario() const { return nullptr; }
  void SetUp() override;
  void TearDown() override;
  // The next SetUp loads the scenario afresh (for tests that changed the machine or the model).
  static void Reload();
  // Throws the model away so that the next GetInstance rebuilds it from the machine.
  static RaidSystem* Rebuild();
  // Drives the simulated controller, builds the data paths and starts an empty event log.
  static void FreshEventLog();
};

// The first child element of `parent` named `name` whose attribute `attr` equals `value`
// (attr null: the first child of that name); null when none.
const tinyxml2::XMLElement* Child(const tinyxml2::XMLElement* parent, const char* name, const char* attr = nullptr,
                                  const char* value = nullptr);
// The text of the child element `name`, or "<missing>".
std::string ChildText(const tinyxml2::XMLElement* parent, const char* name);
// The names of the child elements in order.
std::vector<std::string> ChildNames(const tinyxml2::XMLElement* parent);
// The texts of the children named `name` in order.
std::vector<std::string> ChildTexts(const tinyxml2::XMLElement* parent, const char* name);
// The "id" attributes of the children named `name` in order.
std::vector<std::string> ChildIds(const tinyxml2::XMLElement* parent, const char* name);
// The element printed as XML (for failure messages).
std::string Print(const tinyxml2::XMLElement* element);
// Parses the element's printed form into `doc` and returns its root: assertions run on what a
// browser would read.
const tinyxml2::XMLElement* Reparse(const tinyxml2::XMLElement* element, tinyxml2::XMLDocument* doc);

}  // namespace views_test

}  // namespace zb
