/*
 * Adds up the sleeps of each script from its tokens alone, without running it, and compares the
 * sums with the time budgets. WorstSleepMs gives the figure for one script; CheckTimeBudgets
 * combines these figures the way the library's calls combine scripts, so a directive that runs
 * ahead of another is counted with it. An absent script counts as 0 ms, and a sum equal to its
 * budget gives no warning.
 */
#include "bayctl/conf/budget_check.h"

#include <algorithm>

#include "bayctl/library/enclosure_library.h"
#include "bayctl/script/tokens.h"

namespace bayctl {

namespace {

// The instance count of a loop script that is one constant, or kMaxInstances otherwise.
int64_t WorstInstances(const std::optional<std::string>& loop) {
  if (!loop) return 1;
  const char* pos = loop->c_str();
  Token first, next;
  ScanToken(&pos, &first);
  ScanToken(&pos, &next);
  // A lone number is taken as the count: "4" gives 4, while "4 + 0" has a second token and counts
  // as kMaxInstances. The clamp keeps a larger constant from counting more instances than that.
  if (first.kind == Tok::Number && next.kind == Tok::End) return std::clamp<int64_t>(first.number, 0, kMaxInstances);
  return kMaxInstances;
}

int64_t Worst(const std::optional<std::string>& script) { return script ? WorstSleepMs(*script) : 0; }

std::string Place(const std::string& path, const ScriptOrigin& at) {
  return path + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": warning: ";
}

std::string Over(int64_t ms, int64_t budget, const char* what) {
  return " may sleep " + std::to_string(ms) + " ms, over the " + std::to_string(budget) + " ms " + what;
}

}  // namespace

int64_t WorstSleepMs(const std::string& script) {
  int64_t total = 0;
  const char* pos = script.c_str();
  Token token;
  for (ScanToken(&pos, &token); token.kind != Tok::End && token.kind != Tok::Invalid; ScanToken(&pos, &token)) {
    if (token.kind != Tok::Sleep) continue;
    // "sleep ( number )" waits that long; any other argument counts as the longest sleep.
    const char* look = pos;
    // Peeks ahead on a copy of the position, so the outer loop goes on right after the word sleep
    // and still finds a sleep nested in the argument. "sleep(200)" adds 200; "sleep(2 * 100)" has
    // no closing parenthesis after the 2 and adds kMaxSleepMs.
    Token open, value, close;
    ScanToken(&look, &open);
    ScanToken(&look, &value);
    ScanToken(&look, &close);
    const bool constant = open.kind == Tok::LParen && value.kind == Tok::Number && close.kind == Tok::RParen;
    total += constant ? std::clamp<int64_t>(value.number, 0, kMaxSleepMs) : kMaxSleepMs;
  }
  return total;
}

std::vector<std::string> CheckTimeBudgets(const ScriptFile& file, const std::string& path) {
  std::vector<std::string> warnings;
  const char* kPropertyBudget = "a script of a property may take";
  const char* kCallBudget = "one call of the library may take";
  auto directive = [&file](Directive d) { return Worst(file.Script(d)); };
  auto at = [&file](Directive d) { return file.directive_at[static_cast<int>(d)]; };

  const int64_t start = directive(Directive::Init) + directive(Directive::ResetInterval);
  if (start > kCallBudgetMs) {
    warnings.push_back(Place(path, at(Directive::Init)) + ".init" + Over(start, kCallBudgetMs, kCallBudget));
  }
  const Directive alone[] = {Directive::Exit, Directive::Apply};
  for (Directive d : alone) {
    const int64_t ms = directive(Directive::Reset) + directive(d);
    if (ms <= kCallBudgetMs) continue;
    warnings.push_back(Place(path, at(d)) + (d == Directive::Exit ? ".exit" : ".apply") +
                       Over(ms, kCallBudgetMs, kCallBudget));
  }
  // Both a listing and a write may first run .reset and .getprop, so these sleeps are counted in
  // either sum.
  const int64_t before = directive(Directive::Reset) + directive(Directive::GetProp);
  int64_t listing = before;
  for (const PropertyDefinition& p : file.properties) {
    const std::string name = " of .prop " + p.name_format;
    const struct {
      const std::optional<std::string>& script;
      const ScriptOrigin& origin;
      const char* attribute;
    } scripts[] = {{p.loop, p.loop_at, "loop="}, {p.namearg, p.namearg_at, "namearg="}, {p.read, p.read_at, "read="}};
    for (const auto& s : scripts) {
      const int64_t ms = Worst(s.script);
      if (ms > kPropertyScriptBudgetMs) {
        warnings.push_back(Place(path, s.origin) + s.attribute + name +
                           Over(ms, kPropertyScriptBudgetMs, kPropertyBudget));
      }
    }
    const int64_t write = before + Worst(p.write);
    if (p.write && write > kCallBudgetMs) {
      warnings.push_back(Place(path, p.write_at) + "write=" + name + Over(write, kCallBudgetMs, kCallBudget));
    }
    if (!p.read) continue;
    // A script fails at its own budget, so one run can't add more than that to a listing. With
    // loop "16" and a read that sleeps 2,000 ms, the property adds 16 * 2,000 = 32,000 ms, which
    // alone exceeds the 30,000 ms of a call.
    const int64_t each = std::min(Worst(p.namearg), kPropertyScriptBudgetMs) + std::min(Worst(p.read), kPropertyScriptBudgetMs);
    listing += std::min(Worst(p.loop), kPropertyScriptBudgetMs) + WorstInstances(p.loop) * each;
  }
  if (listing > kCallBudgetMs) {
    warnings.push_back(path + ": warning: a listing of the properties" + Over(listing, kCallBudgetMs, kCallBudget) +
                       "; the reads past it fail");
  }
  return warnings;
}

}  // namespace bayctl
