// Choosing the enclosure script: the "*.conf" files beside "bayctl.conf" in the script folder (the
// settings folder, EnclosureScriptFolder) are the candidates; the settings page lists them (marking
// the one whose first two lines equal those of the script the server loads, BayctlConfPath) and
// SetSafte copies a chosen one over "bayctl.conf" of that folder (through a temporary file and a
// rename), to take effect at the next start. The installed program folder is never written.
//
// Runs on a web connection thread under the dispatch lock; the folder work also holds
// ScriptFileLock (taken after the dispatch lock).
#pragma once

#include <tinyxml2.h>

#include <string>

namespace zb {

class SectionLock;

// The in-process lock around listing the script folder's scripts and copying one. Never destroyed.
SectionLock& ScriptFileLock();

// 1 when the first two lines of both files (up to 1,000 characters each, line end included) are
// equal, 0 when they differ, -1 when either file cannot be opened.
int CompareScriptHeads(const std::string& a, const std::string& b);

// Appends `SAFTE` to `setting`: one `file` (description, filepath: the file name; flag "1" when
// it is the same as the current script, else "0") per candidate in the folder's order, then the
// entry "no config file  " / "N/A" / "1" when no candidate is the current script.
void BuildScriptFileList(tinyxml2::XMLDocument* doc, tinyxml2::XMLElement* setting);

// The "saftefile" choice: "N/A" changes nothing and gives "No i2c config file is changed.";
// a listed candidate's plain name is copied over "bayctl.conf" and gives "Change config file
// successfully! You should restart the server!." (*type 2); anything else, or a failed copy, gives
// "Parameter error." and leaves the current script as it was. *type is 1 for the errors.
std::string ChooseScriptFile(const std::string& choice, int* type);

}  // namespace zb
