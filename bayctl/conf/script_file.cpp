/*
 * Turns the lines of a script file into a ScriptFile and stops at the first error. Loader joins
 * continued lines, then takes each result as a new property, a directive, or an attribute of the
 * latest property, so attributes depend on the .prop line before them. Scripts are stored as text
 * together with a ScriptOrigin, from which Locate later works out the file position of an offset
 * in the script. Load hands the finished file to CheckScripts and gives it to the caller only when
 * both steps succeed.
 */
#include "bayctl/conf/script_file.h"

#include "bayctl/conf/script_check.h"

#include <cstring>
#include <utility>

namespace bayctl {

namespace {

// Where lines come from: a stream or a text, read with the rules of fgets (at most size - 1 bytes,
// up to and including a line feed, always terminated).
class LineSource {
 public:
  explicit LineSource(std::FILE* file) : file_(file) {}
  explicit LineSource(const std::string* text) : text_(text) {}

  bool Gets(char* buffer, int size) {
    if (size <= 1) {
      if (size == 1) buffer[0] = '\0';
      return false;
    }
    if (file_ != nullptr) return std::fgets(buffer, size, file_) != nullptr;
    // Leaves the buffer as it is at the end of the text, as fgets does; JoinContinuations relies
    // on this when a backslash ends the last line.
    if (offset_ >= text_->size()) return false;
    int n = 0;
    while (n < size - 1 && offset_ < text_->size()) {
      const char c = (*text_)[offset_++];
      buffer[n++] = c;
      if (c == '\n') break;
    }
    buffer[n] = '\0';
    return true;
  }

 private:
  // The constructor sets one of the two pointers, and a null file_ means that lines come from
  // text_. The text is not copied, so it must outlive this reader.
  std::FILE* file_ = nullptr;
  const std::string* text_ = nullptr;
  size_t offset_ = 0;
};

struct DirectiveName {
  const char* prefix;
  Directive directive;
};
// The blank at the end of each prefix keeps .reset apart from .reset-interval, so the order of the
// entries does not matter.
constexpr DirectiveName kDirectives[] = {
    {".getprop ", Directive::GetProp}, {".init ", Directive::Init},   {".exit ", Directive::Exit},
    {".apply ", Directive::Apply},     {".reset ", Directive::Reset}, {".reset-interval ", Directive::ResetInterval},
};
constexpr char kPropPrefix[] = ".prop ";
// A property is addressed by one byte: its index goes from 0 to 255.
constexpr int32_t kMaxPropertyIndex = 255;

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

class Loader {
 public:
  Loader(ScriptFile* out, LoadError* error) : out_(out), error_(error) {}

  bool Run(LineSource& source) {
    char line[kLineBufferSize];
    int number = 0;
    while (source.Gets(line, kLineBufferSize)) {
      ++number;
      // Tested before continuations are joined: a backslash in a comment line joins nothing, and a
      // continuation line that begins with # is kept as text.
      if (line[0] == '#') continue;
      first_line_ = number;
      joins_.clear();
      JoinContinuations(source, line, &number);
      line[std::strcspn(line, "\r\n")] = '\0';
      if (!HandleLine(line, number)) return false;
    }
    return FinishProperty(number);
  }

 private:
  // A backslash cuts the line and the next line of the file is read in its place; joins_ keeps
  // where each continuation line begins in the joined text.
  void JoinContinuations(LineSource& source, char* line, int* number) {
    size_t from = 0;
    for (;;) {
      char* backslash = std::strchr(line + from, '\\');
      if (backslash == nullptr) return;
      from = static_cast<size_t>(backslash - line);
      *backslash = '\0';
      const int room = kLineBufferSize - static_cast<int>(from);
      if (room <= 1 || !source.Gets(backslash, room)) return;
      ++*number;
      joins_.emplace_back(static_cast<int>(from), *number);
    }
  }

  // The origin of a script that begins at byte `start` of the current (joined) line.
  ScriptOrigin OriginAt(size_t start) const {
    ScriptOrigin origin;
    origin.line = first_line_;
    origin.column = static_cast<int>(start) + 1;
    for (const auto& [offset, line] : joins_) {
      if (offset >= static_cast<int>(start)) origin.continuations.emplace_back(offset - static_cast<int>(start), line);
    }
    // A script that begins on a continuation line counts from there.
    for (const auto& [offset, line] : joins_) {
      // Joins are stored in rising order, so the last one at or before start wins. When "  re\" is
      // continued by "ad=5", the script starts at offset 7 and the join is at 4, which gives
      // column 4 of the second line.
      if (offset <= static_cast<int>(start)) {
        origin.line = line;
        origin.column = static_cast<int>(start) - offset + 1;
      }
    }
    return origin;
  }

  bool Fail(int line, const char* reason, int column = 1, std::string near = std::string()) {
    error_->line = line;
    error_->column = column;
    error_->reason = reason;
    error_->near = std::move(near);
    return false;
  }

  bool HandleLine(const char* line, int number) {
    if (StartsWith(line, kPropPrefix)) {
      // Checks the previous property while it is still the last in the list; Run does the same for
      // the final one at the end of the file.
      if (!FinishProperty(number)) return false;
      PropertyDefinition p;
      // Counts on from the property before: after index=10 this one gets 11, unless its own index=
      // line replaces it.
      p.index = out_->properties.empty() ? 0 : static_cast<int32_t>(static_cast<uint32_t>(out_->properties.back().index) + 1);
      p.name_format = line + std::strlen(kPropPrefix);
      prop_line_ = first_line_;
      out_->properties.push_back(std::move(p));
      return true;
    }
    for (const DirectiveName& d : kDirectives) {
      if (StartsWith(line, d.prefix)) {
        // The first line of a directive wins and later ones are ignored, whereas a repeated
        // property script replaces the earlier one.
        std::optional<std::string>& slot = out_->directives[static_cast<int>(d.directive)];
        if (!slot) {
          slot = std::string(line + std::strlen(d.prefix));
          out_->directive_at[static_cast<int>(d.directive)] = OriginAt(std::strlen(d.prefix));
        }
        return true;
      }
    }
    const char* rest = line;
    while (*rest == ' ' || *rest == '\t') ++rest;
    if (*rest == '\0') return true;
    const size_t indent = static_cast<size_t>(rest - line);
    if (out_->properties.empty()) {
      return Fail(first_line_, "attribute before the first .prop", static_cast<int>(indent) + 1, rest);
    }
    return HandleAttribute(out_->properties.back(), rest, indent, number);
  }

  bool HandleAttribute(PropertyDefinition& p, const char* text, size_t indent, int number) {
    struct Script {
      const char* prefix;
      std::optional<std::string> PropertyDefinition::*field;
      ScriptOrigin PropertyDefinition::*origin;
    };
    static constexpr Script kScripts[] = {
        {"loop=", &PropertyDefinition::loop, &PropertyDefinition::loop_at},
        {"namearg=", &PropertyDefinition::namearg, &PropertyDefinition::namearg_at},
        {"read=", &PropertyDefinition::read, &PropertyDefinition::read_at},
        {"write=", &PropertyDefinition::write, &PropertyDefinition::write_at},
    };
    for (const Script& s : kScripts) {
      if (StartsWith(text, s.prefix)) {
        p.*s.field = std::string(text + std::strlen(s.prefix));
        p.*s.origin = OriginAt(indent + std::strlen(s.prefix));
        return true;
      }
    }
    if (StartsWith(text, "index=")) {
      p.index = ParseFileNumber(text + 6);
      if (p.index < 0 || p.index > kMaxPropertyIndex) return Fail(number, "index= must be from 0 to 255");
    } else if (StartsWith(text, "type=")) {
      p.type = ParseFileNumber(text + 5);
      if (p.type == kBitSetType) {
        // A later low= or high= line still replaces this range.
        p.low = 0;
        p.high = 31;
      }
    } else if (StartsWith(text, "low=")) {
      p.low = ParseFileNumber(text + 4) == 0 ? 0 : 1;
    } else if (StartsWith(text, "high=")) {
      p.high = ParseFileNumber(text + 5);
    } else if (StartsWith(text, "string=")) {
      return SetValueNames(p, text + 7, number);
    } else {
      const std::string word(text, std::strcspn(text, "= \t"));
      return Fail(first_line_, ("unknown attribute '" + word + "'").c_str(), static_cast<int>(indent) + 1, text);
    }
    return true;
  }

  // Names separated by ';': two in a row give an empty name, one at the end adds none.
  bool SetValueNames(PropertyDefinition& p, const char* text, int number) {
    // Works with the type and range read so far, so type=, low= and high= must stand before
    // string=. With low=1 and high=3 a number property has room for 3 names: "a;;c" fills it with
    // an empty one in the middle, and "a;b;" gives two.
    int64_t room = kBitSetNames;
    if (p.type != kBitSetType) {
      room = static_cast<int64_t>(p.high) - p.low + 1;
      if (room < 1 || room > kMaxValueNames) return Fail(number, "string= needs a range of 1 to 100 values");
    }
    std::vector<std::optional<std::string>> names;
    const std::string all(text);
    size_t start = 0;
    while (start < all.size()) {
      const size_t end = all.find(';', start);
      const size_t stop = end == std::string::npos ? all.size() : end;
      names.emplace_back(all.substr(start, stop - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (static_cast<int64_t>(names.size()) > room) return Fail(number, "more names than values");
    p.value_names = std::move(names);
    return true;
  }

  // A choice property offers at most kMaxChoiceValues values.
  bool FinishProperty(int number) {
    // The range can be judged only once the property is complete, because type=, low= and high=
    // may come in any order. From low 0, a high of 255 offers 256 values and passes, while 256
    // fails.
    if (out_->properties.empty()) return true;
    const PropertyDefinition& p = out_->properties.back();
    if (p.type == kChoiceType && static_cast<int64_t>(p.high) - p.low + 1 > kMaxChoiceValues) {
      return Fail(number, "a choice property offers more than 256 values");
    }
    // Only a counted-on index can be out of range here (index= is checked at its line).
    if (p.index > kMaxPropertyIndex) {
      const std::string reason = "the index of .prop " + p.name_format + " would be " + std::to_string(p.index) +
                                 " (one more than the last): give it an index= from 0 to 255";
      return Fail(prop_line_, reason.c_str());
    }
    return true;
  }

  ScriptFile* out_;
  LoadError* error_;
  int first_line_ = 0;                       // the line the current (joined) line began on
  int prop_line_ = 0;                        // the line of the current property's .prop
  std::vector<std::pair<int, int>> joins_;   // continuation lines of the current line
};

bool Load(LineSource& source, ScriptFile* out, LoadError* error) {
  // Filled locally so that *out keeps its old content when a line or a script fails. A null error
  // is allowed; the details then go to the local one.
  ScriptFile file;
  LoadError ignored;
  Loader loader(&file, error != nullptr ? error : &ignored);
  if (!loader.Run(source)) return false;
  if (!CheckScripts(file, error != nullptr ? error : &ignored)) return false;
  *out = std::move(file);
  return true;
}

}  // namespace

SourcePosition Locate(const ScriptOrigin& origin, int offset) {
  SourcePosition at{origin.line, origin.column + offset};
  for (const auto& [start, line] : origin.continuations) {
    if (start <= offset) at = SourcePosition{line, offset - start + 1};
  }
  return at;
}

std::string FormatLoadError(const std::string& file, const LoadError& error) {
  std::string text = file + ":" + std::to_string(error.line) + ":" + std::to_string(error.column) + ": " + error.reason;
  if (!error.near.empty()) {
    constexpr size_t kQuoted = 40;
    text += " near \"" + error.near.substr(0, kQuoted) + "\"";
  }
  return text;
}

int32_t ParseFileNumber(const char* text) {
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' || *text == '\f') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    v = v * 10 + (*text - '0');
    // Capping after every digit keeps a long number from overflowing v. The cap is one above
    // INT32_MAX so that -2147483648 still comes out exactly; a positive 3000000000 ends as
    // INT32_MAX. Text without digits gives 0, and "12abc" gives 12.
    if (v > 0x80000000LL) v = 0x80000000LL;
  }
  if (negative) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  return static_cast<int32_t>(v);
}

bool LoadScriptFile(std::FILE* file, ScriptFile* out, LoadError* error) {
  LineSource source(file);
  return Load(source, out, error);
}

bool LoadScriptText(const std::string& text, ScriptFile* out, LoadError* error) {
  LineSource source(&text);
  return Load(source, out, error);
}

}  // namespace bayctl
