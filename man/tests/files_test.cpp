// The FILES section of every manual page names only paths the installed programs use: each entry is
// one of the paths the code computes (the settings, log, data and web-root folders of an installed
// program, the per-user files of the console client, the unit and the desktop entries the packages
// install), with "~" for the home folder. A page that names a folder the code never reads or writes
// sends an administrator's cron job or script to the wrong place.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/build_config.h"
#include "platform/folders.h"
#include "shell/client/default_account.h"
#include "shell/editor/history.h"

namespace {

const char kHome[] = "/home/man-page-reader";

// The page's FILES entries: the first argument of each .I, .IR or .IB line of the section that is a
// path (starts with "/" or "~/").
std::vector<std::string> FilesEntries(const std::string& page) {
  std::ifstream in(page);
  std::vector<std::string> entries;
  std::string line;
  bool inFiles = false;
  while (std::getline(in, line)) {
    if (line.rfind(".SH", 0) == 0) {
      inFiles = line.find("FILES") != std::string::npos;
      continue;
    }
    if (!inFiles) continue;
    std::istringstream words(line);
    std::string macro, path;
    words >> macro >> path;
    const bool isPath = path.rfind("/", 0) == 0 || path.rfind("~/", 0) == 0;
    if ((macro == ".I" || macro == ".IR" || macro == ".IB") && isPath) entries.push_back(path);
  }
  return entries;
}

// A per-user path with the home folder written "~".
std::string Tilde(const std::string& path) {
  const std::string home = kHome;
  return path.rfind(home + "/", 0) == 0 ? "~" + path.substr(home.size()) : path;
}

// Every path the installed programs and packages use that a manual page may name.
std::set<std::string> CodePaths() {
  using zb::platform::ChooseDataFolder;
  using zb::platform::JoinPath;
  const std::string bin = ZB_INSTALLED_PROGRAM_DIR;
  const std::string settings = ChooseDataFolder(bin, false, bin, ZB_INSTALLED_SETTINGS_DIR);
  const std::string logs = ChooseDataFolder(bin, false, bin, ZB_INSTALLED_LOG_DIR);
  std::set<std::string> paths = {
      JoinPath(settings, "DrvSvr.ini"),
      JoinPath(settings, "bayctl.conf"),
      JoinPath(logs, "nvl_error.log"),
      std::string(zb::platform::kDefaultSystemDir) + "/",
      JoinPath(bin, "webguiroot") + "/",
      JoinPath(bin, "smart.def"),
      JoinPath(ZB_UNIT_DIR, "nvlzbsvc.service"),
  };
  // The desktop entries of desktop/data, installed into /usr/share/applications.
  if (DIR* d = opendir((std::string(ZB_SOURCE_DIR) + "/desktop/data").c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0) {
        paths.insert("/usr/share/applications/" + name);
      }
    }
    closedir(d);
  }
  // The console client's per-user files, with the XDG variables unset.
  setenv("HOME", kHome, 1);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_STATE_HOME");
  paths.insert(Tilde(zb::shell::DefaultAccountPath()));
  paths.insert(Tilde(zb::shell::HistoryFilePath()));
  return paths;
}

TEST(ManualPages, FilesNameThePathsTheProgramsUse) {
  const std::set<std::string> known = CodePaths();
  const std::string dir = std::string(ZB_SOURCE_DIR) + "/man";
  std::map<std::string, std::vector<std::string>> pages;
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot + 2 == name.size() && name[dot + 1] >= '1' && name[dot + 1] <= '8') {
      pages[name] = FilesEntries(dir + "/" + name);
    }
  }
  closedir(d);
  ASSERT_GE(pages.size(), 7u);
  for (const auto& [page, entries] : pages) {
    for (const std::string& entry : entries) {
      EXPECT_EQ(known.count(entry), 1u) << page << " names " << entry << ", which no program uses";
    }
  }
  // The console client's page names each of its per-user files.
  const std::vector<std::string>& shell = pages["nvlshell.1"];
  for (const std::string& path : {Tilde(zb::shell::DefaultAccountPath()), Tilde(zb::shell::HistoryFilePath())}) {
    EXPECT_NE(std::find(shell.begin(), shell.end(), path), shell.end()) << "nvlshell.1 does not name " << path;
  }
}

}  // namespace
