/*
 * Resolves the per-user state folder and carries out one launch: the click file first, then the
 * address from the settings, then the browser. Trouble with the folder or the file is only
 * reported, so the page still opens. The browser's answer alone decides the result.
 */
#include "desktop/launch/launch_page.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/folders.h"

namespace zb::desktop {

std::string UserStateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative value counts as unset: XDG_STATE_HOME=state falls through to HOME.
  if (state && state[0] == '/') return std::string(state) + "/zephon";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/state/zephon";
  return "";
}

int RunLaunchPage(const std::string& iniPath, const std::string& stateFolder, Browser* browser) {
  if (stateFolder.empty() || !platform::MakeDirs(stateFolder, 0700)) {
    std::fprintf(stderr, "launchpage: cannot create the state folder \"%s\"\n", stateFolder.c_str());
  } else {
    const std::string click = platform::JoinPath(stateFolder, "click.txt");
    // O_NOFOLLOW makes the open fail when click.txt is itself a symbolic link, so O_TRUNC cannot
    // empty the link's target.
    int fd = open(click.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
      std::fprintf(stderr, "launchpage: cannot write \"%s\": %s\n", click.c_str(), std::strerror(errno));
    else
      close(fd);
  }
  const std::string url = ManagerUrl(ManagerPort(iniPath));
  if (!browser->Open(url)) {
    std::fprintf(stderr, "launchpage: cannot start xdg-open for %s\n", url.c_str());
    return 1;
  }
  return 0;
}

}  // namespace zb::desktop
