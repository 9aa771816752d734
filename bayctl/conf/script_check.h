// The load-time check of a script file: every script is parsed (never run) in one scratch
// context, with the names the library binds for it ($i for loop, namearg and read; $v and $i for
// write; $c, $s and $f for .apply) already entered, as when it runs. A file whose scripts name more
// variables than one context holds fails here too, since some script would fail at every run.
// Pure function; no bus, no clock.
#pragma once

#include "bayctl/conf/script_file.h"

namespace bayctl {

// True when every script of `file` parses; else false with *error holding the line and column of
// the offending text, the reason (naming the attribute or directive) and the text quoted.
bool CheckScripts(const ScriptFile& file, LoadError* error);

}  // namespace bayctl
