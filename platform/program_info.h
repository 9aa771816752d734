// The options every program of the storage manager answers the same way: "--version" prints
// "<program> <version>" and "--help" prints the program's usage, both on standard output.
// Single-threaded: called from main before anything else.
#pragma once

#include <string>

namespace zb::platform {

// The version line of `program`: "<program> <version>\n".
std::string VersionLine(const char* program);

// When the command line is exactly "<program> --version" or "<program> --help" (or "-h" when
// `shortHelp` is true), prints the version line or `usage` on standard output and returns true: the
// caller then ends with status 0. Otherwise prints nothing and returns false.
bool AnswerInfoOption(int argc, char** argv, const char* program, const char* usage, bool shortHelp = true);

}  // namespace zb::platform
