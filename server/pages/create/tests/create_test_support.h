// Test helpers of the create pages: scenario files written into the test's folder (from the model
// tests' scenario texts) so that views_test::ModelTest can load them by path.
#pragma once

#include <string>

namespace create_test {

// Writes `text` to "<folder>/<name>.json" (once per process) and returns the absolute path, kept
// alive for the process (ModelTest keeps the pointer it is given).
const char* ScenarioFile(const std::string& name, const std::string& text);

}  // namespace create_test
