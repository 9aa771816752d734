// The end of a command-line program's run when its output may have been lost (a full disk, a closed
// pipe): as the standard tools do, a lost write is a failure whatever the program did.
#pragma once

namespace zb::platform {

// Flushes stdout. When that or an earlier write to it failed, prints "<program>: write error: <reason>"
// on stderr and returns 1 (or `status` when it already tells a failure); else returns `status`.
int FinishOutput(const char* program, int status);

// The same for a program that tracked the failure itself: `error` is the errno of the lost write
// (0: none).
int FinishOutputWithError(const char* program, int status, int error);

}  // namespace zb::platform
