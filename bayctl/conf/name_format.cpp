#include "bayctl/conf/name_format.h"

#include <cstdio>
#include <cstring>

namespace bayctl {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads up to two digits at f[*i]; false when a third digit follows.
bool ReadSmallNumber(const std::string& f, size_t* i, std::string* pattern) {
  size_t digits = 0;
  while (*i < f.size() && IsDigit(f[*i])) {
    if (++digits > 2) return false;
    pattern->push_back(f[(*i)++]);
  }
  return true;
}

// Parses the conversion that starts at f[start] ('%'). On success returns true, the printf pattern
// rebuilt without length modifier (only flags, width, precision and the conversion) in *pattern and
// the index after it in *end.
bool ParseIntegerConversion(const std::string& f, size_t start, std::string* pattern, size_t* end) {
  size_t i = start + 1;
  *pattern = "%";
  while (i < f.size() && std::strchr("-+ 0#", f[i]) != nullptr && f[i] != '\0') pattern->push_back(f[i++]);
  if (!ReadSmallNumber(f, &i, pattern)) return false;
  if (i < f.size() && f[i] == '.') {
    pattern->push_back(f[i++]);
    if (!ReadSmallNumber(f, &i, pattern)) return false;
  }
  while (i < f.size() && std::strchr("hljztL", f[i]) != nullptr && f[i] != '\0') ++i;
  if (i >= f.size() || std::strchr("diouxX", f[i]) == nullptr || f[i] == '\0') return false;
  pattern->push_back(f[i++]);
  *end = i;
  return true;
}

}  // namespace

std::string FormatPropertyName(const std::string& format, int32_t number, size_t max_length) {
  std::string out;
  bool filled = false;
  for (size_t i = 0; i < format.size() && out.size() < max_length;) {
    if (format[i] != '%') {
      out.push_back(format[i++]);
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out.push_back('%');
      i += 2;
      continue;
    }
    std::string pattern;
    size_t end = 0;
    if (!filled && ParseIntegerConversion(format, i, &pattern, &end)) {
      char buffer[160];
      const char conversion = pattern.back();
      // The pattern holds only flags, two-digit width and precision, and an integer conversion.
      if (conversion == 'd' || conversion == 'i') {
        std::snprintf(buffer, sizeof buffer, pattern.c_str(), number);
      } else {
        std::snprintf(buffer, sizeof buffer, pattern.c_str(), static_cast<unsigned>(number));
      }
      out += buffer;
      filled = true;
      i = end;
      continue;
    }
    out.push_back(format[i++]);
  }
  if (out.size() > max_length) out.resize(max_length);
  return out;
}

}  // namespace bayctl
