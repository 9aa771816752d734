// The forms of the web root's stylesheets, read as the tests that post over the whole surface need
// them: every field name a form posts, the number fields among them, each form's page, funcs and
// fields, and a plausible value for each field on a given machine. Also a snapshot of a folder's
// files, to show that a request changed nothing. Plain functions on strings; any thread.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace zb::test {

// The texts of the stylesheets of webguiroot/xsl (every generation).
std::vector<std::string> Stylesheets();

// The literal values the stylesheets give the parameter or variable `var` (select="'X'").
std::set<std::string> LiteralsOf(const std::vector<std::string>& sheets, const std::string& var);

// The names a field name of a form stands for: a name built from a variable ("{$prefix}day") takes
// each literal value the sheets give that variable; one built from another expression
// ("check_{position() - 1}") takes 0 and 1 in its place; a plain name is itself.
std::set<std::string> ExpandFieldName(const std::vector<std::string>& sheets, const std::string& name);

// Every field name a form of the stylesheets posts (input, select, textarea, button), expanded.
std::set<std::string> FormFieldNames(const std::vector<std::string>& sheets);

// The fields a form asks as a number: an input of type "number" or with inputmode "numeric", and a
// select whose every offered value is a whole number. Fields asked as text (names, passwords,
// addresses, hosts), hidden fields and check boxes are not among them.
std::set<std::string> NumberFieldNames(const std::vector<std::string>& sheets);

// One form of a stylesheet: the page it posts to ("setting.cgi"), the func values it posts (a
// hidden field, a template parameter or a button; none when the func comes from elsewhere) and the
// names of its fields, with those of the templates it calls, expanded; `values` holds the literal
// value the form itself gives a field (a hidden field, the first radio button), by name, and
// `choices` every literal value of each group of radio buttons (a form's modes: once or repeatedly).
struct StylesheetForm {
  std::string page;
  std::set<std::string> funcs;
  std::set<std::string> fields;
  std::map<std::string, std::string> values;
  std::map<std::string, std::vector<std::string>> choices;
};
std::vector<StylesheetForm> StylesheetForms(const std::vector<std::string>& sheets);

// A value a form would post for `name` on a machine whose first array is `arrayId` and first disk
// `diskId`.
std::string PlausibleFieldValue(const std::string& name, const std::string& arrayId, const std::string& diskId);

// `text` URL-encoded for a query or a form body (letters, digits, '_', '-', '.' stay).
std::string UrlEncode(const std::string& text);

// Every regular file below `dir`, by path relative to it, with its content.
std::map<std::string, std::string> FolderSnapshot(const std::string& dir);

}  // namespace zb::test
