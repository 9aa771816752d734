/*
 * Finds out which forms the XSL stylesheets can produce, and supplies values to fill them in.
 * Stylesheets loads the texts, and the other functions search them with regular expressions
 * instead of an XML parser, so they depend on how the sheets are written, such as the order of
 * attributes. Field names that contain XSL expressions pass through ExpandFieldName, which turns
 * them into concrete names. StylesheetForms brings page, functions, fields and values of each form
 * together; FolderSnapshot stands apart and reads a folder tree into a map.
 */
#include "tests/support/stylesheet_forms.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <regex>

#include "tests/support/page_text.h"
#include "tests/support/temp_folder.h"

namespace zb::test {

namespace {

// The [^>]* parts keep the match inside one tag; group 1 is the field name, possibly with XSL
// expressions in braces.
const std::regex& FieldPattern() {
  static const std::regex field("<(?:input|select|textarea|button)\\b[^>]*\\bname=\"([^\"]+)\"");
  return field;
}

// Digits only: "64" passes, while "", "-1" and "1.5" do not.
bool IsWholeNumber(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The body of the named template `name` of `sheet`; empty when it has none.
std::string TemplateBody(const std::string& sheet, const std::string& name) {
  // The name has to be the first attribute of the template. XSLT does not nest templates, so the
  // next closing tag belongs to this one.
  const size_t start = sheet.find("<xsl:template name=\"" + name + "\"");
  if (start == std::string::npos) return "";
  const size_t end = sheet.find("</xsl:template>", start);
  return sheet.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The fields of `block` and of the templates it calls (a few levels down).
void CollectFields(const std::vector<std::string>& sheets, const std::string& sheet, const std::string& block, int depth,
                   std::set<std::string>* fields) {
  for (std::sregex_iterator it(block.begin(), block.end(), FieldPattern()), end; it != end; ++it) {
    for (const std::string& name : ExpandFieldName(sheets, (*it)[1])) fields->insert(name);
  }
  // The form's own block is depth 0, so templates up to three calls away are read. The limit also
  // ends the recursion when a template calls itself.
  if (depth >= 3) return;
  static const std::regex call("<xsl:call-template name=\"([^\"]+)\"");
  for (std::sregex_iterator it(block.begin(), block.end(), call), end; it != end; ++it) {
    // Called templates are looked up in the same sheet only; one defined elsewhere gives an empty
    // body and adds no field.
    CollectFields(sheets, sheet, TemplateBody(sheet, (*it)[1]), depth + 1, fields);
  }
}

// The page named by a form's action in `sheet`: a literal "x.cgi", or the one of the variable it names.
std::string ActionPage(const std::string& sheet, const std::string& action) {
  static const std::regex page("([A-Za-z_]+\\.cgi)");
  std::smatch m;
  if (std::regex_search(action, m, page)) return m[1];
  static const std::regex variable("^\\{\\$([A-Za-z0-9_-]+)\\}$");
  if (!std::regex_match(action, m, variable)) return "";
  // For the action "{$target}" this finds the variable "target" and, in a select such as
  // "concat($base, 'disk.cgi')", captures disk.cgi. The [^\"]*? part cannot leave the select
  // attribute.
  const std::regex definition("<xsl:variable name=\"" + std::string(m[1]) + "\" select=\"[^\"]*?([A-Za-z_]+\\.cgi)");
  std::smatch d;
  return std::regex_search(sheet, d, definition) ? std::string(d[1]) : std::string();
}

void Snapshot(const std::string& dir, const std::string& relative, std::map<std::string, std::string>* files) {
  DIR* folder = ::opendir((dir + relative).c_str());
  if (folder == nullptr) return;
  while (dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = relative + "/" + name;
    struct stat st {};
    // lstat does not follow symbolic links, so links are left out and one that points back up the
    // tree cannot cause an endless descent.
    if (::lstat((dir + path).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Snapshot(dir, path, files);
    } else if (S_ISREG(st.st_mode)) {
      // The map entry is created before the read, so a file that cannot be read still has its key.
      ReadWholeFileText(dir + path, &(*files)[path]);
    }
  }
  ::closedir(folder);
}

}  // namespace

std::set<std::string> LiteralsOf(const std::vector<std::string>& sheets, const std::string& var) {
  std::set<std::string> values;
  // Only selects holding a quoted string, like "'RAID1'", match; an expression such as "$level"
  // has no value that could be read from the text. ExpandFieldName passes names of letters,
  // digits, "_" and "-", none of which acts as an operator in the pattern here.
  const std::regex literal("<xsl:(?:with-param|variable|param) name=\"" + var + "\" select=\"'([^']*)'\"");
  for (const std::string& sheet : sheets) {
    for (std::sregex_iterator it(sheet.begin(), sheet.end(), literal), end; it != end; ++it) values.insert((*it)[1]);
  }
  return values;
}

// The texts come in the order readdir delivers, which is not sorted. A folder that cannot be
// opened gives an empty list, and with it the functions that search the sheets find nothing.
std::vector<std::string> Stylesheets() {
  std::vector<std::string> texts;
  const std::string dir = RepoPath("webguiroot/xsl");
  DIR* folder = ::opendir(dir.c_str());
  if (folder == nullptr) return texts;
  while (dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (!EndsWith(name, ".xsl")) continue;
    std::string text;
    if (ReadWholeFileText(dir + "/" + name, &text)) texts.push_back(text);
  }
  ::closedir(folder);
  return texts;
}

// A leading variable is replaced by each literal known for it: "{$kind}_id" with the literals
// 'disk' and 'array' gives "disk_id" and "array_id", and with no literal nothing at all. Any other
// expression becomes 0 and then 1, so "check_{@id}" gives "check_0" and "check_1". A plain name is
// returned as it is.
std::set<std::string> ExpandFieldName(const std::vector<std::string>& sheets, const std::string& name) {
  static const std::regex fromVariable("^\\{\\$([A-Za-z0-9_-]+)\\}(.*)$");
  static const std::regex expression("\\{[^}]*\\}");
  std::set<std::string> names;
  std::smatch m;
  if (std::regex_match(name, m, fromVariable)) {
    for (const std::string& value : LiteralsOf(sheets, m[1])) names.insert(value + std::string(m[2]));
  } else if (name.find('{') != std::string::npos) {
    names.insert(std::regex_replace(name, expression, "0"));
    names.insert(std::regex_replace(name, expression, "1"));
  } else {
    names.insert(name);
  }
  return names;
}

std::set<std::string> FormFieldNames(const std::vector<std::string>& sheets) {
  std::set<std::string> names;
  for (const std::string& sheet : sheets) {
    for (std::sregex_iterator it(sheet.begin(), sheet.end(), FieldPattern()), end; it != end; ++it) {
      // All sheets are passed on, not just this one, because a literal for the variable may stand
      // in another sheet.
      for (const std::string& name : ExpandFieldName(sheets, (*it)[1])) names.insert(name);
    }
  }
  return names;
}

std::set<std::string> NumberFieldNames(const std::vector<std::string>& sheets) {
  std::set<std::string> names;
  // The lookahead checks the type without consuming text, so it may stand before or after the
  // name.
  static const std::regex numberInput(
      "<input\\b(?=[^>]*\\b(?:type=\"number\"|inputmode=\"numeric\"))[^>]*\\bname=\"([^\"]+)\"");
  static const std::regex select("<select\\b[^>]*\\bname=\"([^\"]+)\"[^>]*>([\\s\\S]*?)</select>");
  // An offered value is either an option's value (group 1) or the "value" parameter handed to a
  // template (group 2).
  static const std::regex offered("<option\\b[^>]*\\bvalue=\"([^\"]*)\"|<xsl:with-param name=\"value\" select=\"([^\"]*)\"");
  for (const std::string& sheet : sheets) {
    for (std::sregex_iterator it(sheet.begin(), sheet.end(), numberInput), end; it != end; ++it) {
      for (const std::string& name : ExpandFieldName(sheets, (*it)[1])) names.insert(name);
    }
    for (std::sregex_iterator it(sheet.begin(), sheet.end(), select), end; it != end; ++it) {
      const std::string body = (*it)[2];
      int values = 0;
      bool allNumbers = true;
      for (std::sregex_iterator o(body.begin(), body.end(), offered), oend; o != oend; ++o) {
        ++values;
        // One value that is empty or an expression like "{@id}" is enough to rule the whole select
        // out.
        allNumbers = allNumbers && IsWholeNumber((*o)[1].matched ? (*o)[1] : (*o)[2]);
      }
      // A select with no recognisable value says nothing about its type and is not counted as
      // numeric.
      if (values > 0 && allNumbers) {
        for (const std::string& name : ExpandFieldName(sheets, (*it)[1])) names.insert(name);
      }
    }
  }
  return names;
}

std::vector<StylesheetForm> StylesheetForms(const std::vector<std::string>& sheets) {
  std::vector<StylesheetForm> forms;
  static const std::regex open("<form\\b[^>]*\\baction=\"([^\"]*)\"[^>]*>");
  static const std::regex hiddenFunc("name=\"func\"[^>]*value=\"([^\"{]+)\"");
  static const std::regex paramFunc("<xsl:with-param name=\"func\" select=\"'([^']+)'\"");
  for (const std::string& sheet : sheets) {
    for (std::sregex_iterator it(sheet.begin(), sheet.end(), open), end; it != end; ++it) {
      StylesheetForm form;
      form.page = ActionPage(sheet, (*it)[1]);
      if (form.page.empty()) continue;
      const size_t start = static_cast<size_t>(it->position(0));
      const size_t close = sheet.find("</form>", start);
      const std::string block = sheet.substr(start, close == std::string::npos ? std::string::npos : close - start);
      std::string whole = block;  // with the templates it calls, for a func given there
      static const std::regex call("<xsl:call-template name=\"([^\"]+)\"");
      // Adds the templates called directly from the form, one level deep; CollectFields gets the
      // bare block because it follows the calls itself.
      for (std::sregex_iterator c(block.begin(), block.end(), call), cend; c != cend; ++c) whole += TemplateBody(sheet, (*c)[1]);
      // Pointers, because a braced list of the regex objects would copy both for every form.
      for (const std::regex* pattern : {&hiddenFunc, &paramFunc}) {
        for (std::sregex_iterator f(whole.begin(), whole.end(), *pattern), fend; f != fend; ++f) form.funcs.insert((*f)[1]);
      }
      CollectFields(sheets, sheet, block, 0, &form.fields);
      static const std::regex literal("<input\\b[^>]*\\bname=\"([^\"{]+)\"[^>]*\\bvalue=\"([^\"{]*)\"");
      for (std::sregex_iterator v(whole.begin(), whole.end(), literal), vend; v != vend; ++v) {
        form.values.emplace((*v)[1], (*v)[2]);  // the first one given
      }
      static const std::regex radio("<input\\b[^>]*\\btype=\"radio\"[^>]*\\bname=\"([^\"]+)\"[^>]*\\bvalue=\"([^\"{]+)\"");
      for (std::sregex_iterator r(whole.begin(), whole.end(), radio), rend; r != rend; ++r) {
        for (const std::string& name : ExpandFieldName(sheets, (*r)[1])) {
          std::vector<std::string>& values = form.choices[name];
          // The same radio button can turn up twice when the form calls its template twice, so
          // repeated values are dropped while the order stays.
          if (std::find(values.begin(), values.end(), (*r)[2]) == values.end()) values.push_back((*r)[2]);
          // The first choice becomes the default, but emplace leaves a value alone that the
          // literal pattern has already set.
          form.values.emplace(name, values.front());
        }
      }
      // The func values are reported through form.funcs, so the name is not listed as a field as
      // well.
      form.fields.erase("func");
      form.fields.erase("userid");
      forms.push_back(form);
    }
  }
  return forms;
}

// The rules run from exact to general and the first match wins: the table, then prefixes, then
// parts of the name, then "1". So "user" gives "RAID" from the table, while "username" is not in
// it and gives "Probe". A table entry left empty yields arrayId.
std::string PlausibleFieldValue(const std::string& name, const std::string& arrayId, const std::string& diskId) {
  static const std::map<std::string, std::string> kByName = {
      {"devid", ""},  // the array, below
      {"sourceid", ""},
      {"targetid", ""},
      {"radio_arrid", ""},
      {"ControlId", "con_0"},
      {"arraytype", "RAID1"},
      {"capacity", "1"},
      {"cc_capacity", "1"},
      {"blocksize", "64"},
      {"initmethod", "1"},
      {"pwd", "nvl"},
      {"password", "nvl"},
      {"passdd", "nvl"},
      {"current", "nvl"},
      {"user", "RAID"},
      {"email", "probe@example.com"},
      {"fromadd", "probe@example.com"},
      {"smtpadd", "127.0.0.1"},
      {"port", "25"},
      {"cmd", "delete 1"},
      {"indexthreshold", "14"},
      {"valuethreshold", "1"},
      {"indexbuzzer", "1"},
      {"temhold", "57"},
      {"recover_id", "0"},
      {"dvselect", "5"},
      {"margin", "5"},
      {"tasktype", "1"},
      {"everytype", "1"},
      {"every", "1"},
      {"enddate", "0"},
  };
  auto it = kByName.find(name);
  if (it != kByName.end()) return it->second.empty() ? arrayId : it->second;
  // The three excluded names share the prefix but fall through to the final "1" instead of getting
  // a disk.
  if (name.rfind("check_", 0) == 0 && name != "check_error" && name != "check_info" && name != "check_warn") {
    return diskId;
  }
  if (name.rfind("spinup_", 0) == 0 || name.rfind("dump_", 0) == 0) return diskId;
  if (name.find("name") != std::string::npos || name.rfind("welmess", 0) == 0) return "Probe";
  if (EndsWith(name, "year")) return "2030";
  if (EndsWith(name, "minute") || EndsWith(name, "second")) return "0";
  return "1";
}

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes above 127 are valid for isalnum and give an index from 0 to 15 after
  // the shift. "/" is 0x2F: the shift gives 2, the mask 15, and the result is "%2F". Multi-byte
  // characters are encoded byte by byte.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Keys are paths relative to dir with a leading "/", like "/sub/file", so snapshots taken at
// different times or of different folders can be compared directly. A folder that cannot be opened
// gives an empty map.
std::map<std::string, std::string> FolderSnapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  Snapshot(dir, "", &files);
  return files;
}

}  // namespace zb::test
