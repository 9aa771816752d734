// Work done as another local user: a forked child that takes the uid of "nobody" (65534) and runs
// a piece of the test, as an attacker on the same machine would. Needs root (CI runs the tests as
// root); without it nothing runs and the test should skip.
#pragma once

#include <sys/types.h>

#include <functional>

namespace zb::test {

inline constexpr uid_t kOtherUserUid = 65534;

// True when this process may run work as another user.
bool CanRunAsOtherUser();

// A child running `work` as kOtherUserUid (threads it makes are its own); -1 when it could not
// start. The child ends with `work`'s answer (0 to 255) as its exit code.
pid_t StartAsOtherUser(const std::function<int()>& work);

// Waits for the child: its exit code, or -1 when it did not exit normally.
int WaitForOtherUser(pid_t child);

}  // namespace zb::test
