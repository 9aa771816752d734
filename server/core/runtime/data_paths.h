// The folder and names of the server's data files.
//
// The data folder is the "EventLogPath" value of the controller section of DrvSvr.ini; when that
// folder does not exist, the system folder (platform SystemDir) is used and written back as
// "EventLogPath". BuildDataPaths computes every path at start-up and again after a driver switch
// (the event log follows the driver name). Until it has run, every path is empty, so file
// operations on them fail.
//
// Threads: the paths are kept under an internal lock; every function may be called from any
// thread and the getters return copies.
#pragma once

#include <string>

namespace zb {

// Buffer size of the path texts handed out through C buffers.
inline constexpr int kDataPathSize = 260;

// Builds the data folder and every path below. Called by the start-up and after a driver switch.
// While the controller cannot be told (the driver is missing at start) and a controller's own
// section configures "EventLogPath", the build is provisional: the system folder stands in, is not
// written back, and the files that belong to the data folder wait for the real one.
void BuildDataPaths();
// True while the paths in use come from a provisional build.
bool DataPathsProvisional();
// True when the last build was provisional or a build now would take another data folder (the
// driver came back): the paths and the user file are then built again before anything relies on
// them.
bool DataPathsOutdated();

// The data folder in use (no trailing '/').
std::string DataFolder();
// "<folder>/nvlzb_<driver name>.log": the event log of this server's driver. A driver name with
// characters other than letters, digits, '_', '-' and '.' has each of them replaced by '_' (and
// "." or ".." becomes "_"), so the name can never lead out of the data folder.
std::string EventLogFilePath();
// "<folder>/nvlzbrec.bin": the recovery list (tests may name another file with
// SetRecoveryListPath; it keeps that value until the next BuildDataPaths).
std::string RecoveryListPath();
void SetRecoveryListPath(const std::string& path);
// "<folder>/nvlzbuser.dat": the user file.
std::string UserFilePath();
// "<folder>/nvlzbmailset.dat": the mail settings.
std::string MailSettingsFilePath();
// "<folder>/nvlzbtask.dat": the task store.
std::string TaskFilePath();
// "<folder>/nvlzbbios.bin": the uploaded controller firmware image (uploads append the controller
// number).
std::string FirmwareImagePath();
// "<folder>/nvlzbprompt.dat": the password-prompt marker.
std::string PromptFilePath();
// The enclosure script the server loads: "bayctl.conf" in the settings folder (which is the
// program folder, except for the installed programs), or, when there is none there, one an
// administrator left in the program folder (read only; an install moves it). Looked up on each call.
std::string BayctlConfPath();
// Where the enclosure scripts the Settings page offers lie and where the chosen one is written: the
// settings folder, never the installed program folder, which is only read.
std::string EnclosureScriptFolder();

// The files a support request gathers for its mail: "diagdqm.xml" and "diagarrman.xml" (the pages)
// and "systeminfo.txt" (the system's description). They lie in the process's temporary folder,
// never in the program folder, and live only until the mail thread has tried to send the mail.
inline constexpr const char* kSupportFileNames[] = {"diagdqm.xml", "diagarrman.xml", "systeminfo.txt"};
// "<temporary folder>/<name>".
std::string SupportFilePath(const char* name);
// Removes every file of kSupportFileNames; called after each attempt, whether or not a mail went out.
void RemoveSupportFiles();

// Fills `out` (kDataPathSize bytes) with the "EventLogPath" value, or the system folder when the
// key is missing; the text is cut to fit. A null `out` is left alone. `reserved` is ignored.
void LoadEventLogPath(void* reserved, char* out);

// Writes "EventLogPath" = text to the controller section (WriteDrvSvrKey). -1 when text is null,
// else the write's result. `reserved` is ignored.
int StoreEventLogPath(void* reserved, const char* text);

}  // namespace zb
