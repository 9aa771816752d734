/*
 * Forks a child that drops root before running the given work, and collects its exit code.
 */
#include "tests/support/other_user.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace zb::test {

bool CanRunAsOtherUser() { return geteuid() == 0; }

pid_t StartAsOtherUser(const std::function<int()>& work) {
  if (!CanRunAsOtherUser()) return -1;
  const pid_t child = fork();
  if (child != 0) return child;
  // The group goes first: once the uid is no longer root, setgid would be refused.
  if (setgid(kOtherUserUid) != 0 || setuid(kOtherUserUid) != 0) _exit(120);
  _exit(work() & 0xff);
}

int WaitForOtherUser(pid_t child) {
  if (child <= 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zb::test
