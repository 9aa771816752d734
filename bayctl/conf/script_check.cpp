/*
 * Parses the directives and then each property's scripts in file order, and stops at the first one
 * that fails. One Checker serves the whole file, so the variable names of all scripts gather in
 * its single context and count together against the table's size. A parse failure comes back as an
 * offset in the script, which Locate turns into a line and column of the file.
 */
#include "bayctl/conf/script_check.h"

#include <initializer_list>
#include <string>

#include "bayctl/script/interpreter.h"

namespace bayctl {

namespace {

// Indexed by the value of Directive, so the order here must follow that enum.
constexpr const char* kDirectiveNames[] = {".getprop", ".init", ".exit", ".apply", ".reset", ".reset-interval"};

class Checker {
 public:
  explicit Checker(LoadError* error) : context_(CreateScriptContext(ScriptHost{})), error_(error) {}

  // Parses one script (absent: nothing to check) after entering the names its runner binds.
  bool Check(const std::optional<std::string>& script, const ScriptOrigin& origin, const std::string& what,
             std::initializer_list<const char*> bound) {
    if (!script) return true;
    for (const char* name : bound) {
      // No particular text of the script causes a full table at this point, so the failure is
      // placed at the script's first character (offset 0) and quotes nothing.
      if (FindOrAddVariable(*context_, name) == nullptr) return Fail(kErrTableFull, origin, 0, what, false);
    }
    const int err = CheckScript(*context_, script->c_str());
    if (err == 0) return true;
    return Fail(err, origin, context_->failure.offset, what, true);
  }

 private:
  // `quote`: the failure stands at a place in the script (not at a name the runner binds).
  bool Fail(int err, const ScriptOrigin& origin, int offset, const std::string& what, bool quote) {
    const SourcePosition at = Locate(origin, offset);
    error_->line = at.line;
    error_->column = at.column;
    error_->reason = DescribeFailure(*context_, err) + " in " + what;
    error_->near = quote ? context_->failure.near : std::string();
    return false;
  }

  std::unique_ptr<ScriptContext> context_;
  LoadError* error_;
};

}  // namespace

bool CheckScripts(const ScriptFile& file, LoadError* error) {
  Checker checker(error);
  for (int d = 0; d < static_cast<int>(Directive::Count); ++d) {
    const bool apply = static_cast<Directive>(d) == Directive::Apply;
    const bool ok = apply ? checker.Check(file.directives[d], file.directive_at[d], kDirectiveNames[d], {"$c", "$s", "$f"})
                          : checker.Check(file.directives[d], file.directive_at[d], kDirectiveNames[d], {});
    if (!ok) return false;
  }
  for (const PropertyDefinition& p : file.properties) {
    const std::string of = " of .prop " + p.name_format;
    if (!checker.Check(p.loop, p.loop_at, "loop=" + of, {}) ||
        !checker.Check(p.namearg, p.namearg_at, "namearg=" + of, {"$i"}) ||
        !checker.Check(p.read, p.read_at, "read=" + of, {"$i"}) ||
        !checker.Check(p.write, p.write_at, "write=" + of, {"$v", "$i"})) {
      return false;
    }
  }
  return true;
}

}  // namespace bayctl
