/*
 * Decides from raw request text whether a client named HTML as acceptable. RequestAcceptsHtml lets
 * FindHeader copy the header's value out of the head, then AcceptsHtml splits that value at commas
 * and semicolons. The pieces are views into the caller's text, so splitting copies nothing, and no
 * state is kept between calls.
 */
#include "server/core/render/accept_header.h"

#include <cctype>
#include <string>

namespace zb::render {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for negative values, which bytes above 127
    // become where char is signed.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The quality value of RFC 9110: "0" or "1" with up to three decimals. Anything else: 0.
double ParseQuality(std::string_view text) {
  // Five characters is the longest form, as in "0.125".
  if (text.empty() || text.size() > 5 || (text[0] != '0' && text[0] != '1')) return 0;
  double value = text[0] - '0';
  if (text.size() == 1) return value;
  if (text[1] != '.') return 0;
  double scale = 0.1;
  for (size_t i = 2; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
    value += (text[i] - '0') * scale;
    scale /= 10;
  }
  // Digits after a leading 1 must be zeros: "1.000" gives 1, while "1.5" adds up to 1.5 and so
  // counts as 0.
  return value > 1 ? 0 : value;
}

}  // namespace

bool AcceptsHtml(std::string_view accept) {
  while (!accept.empty()) {
    size_t comma = accept.find(',');
    std::string_view range = accept.substr(0, comma);
    // Moved on before the range is examined, so the continue below cannot loop on the same range.
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);

    size_t semicolon = range.find(';');
    std::string_view type = Trim(range.substr(0, semicolon));
    if (!EqualsNoCase(type, "text/html")) continue;
    double quality = 1;
    // For "text/html;level=1;q=0.5" the first pass skips level and the second sets quality to 0.5.
    // If q is repeated, the last one wins.
    while (semicolon != std::string_view::npos) {
      range = range.substr(semicolon + 1);
      semicolon = range.find(';');
      std::string_view param = Trim(range.substr(0, semicolon));
      size_t eq = param.find('=');
      if (eq == std::string_view::npos) continue;
      if (EqualsNoCase(Trim(param.substr(0, eq)), "q")) quality = ParseQuality(Trim(param.substr(eq + 1)));
    }
    // A range with quality 0 doesn't end the search; a later text/html may still accept.
    if (quality > 0) return true;
  }
  return false;
}

bool FindHeader(std::string_view head, std::string_view name, std::string* value) {
  size_t lineStart = head.find('\n');  // skip the request line
  // Here lineStart is the newline before the next line; npos after an unterminated last line ends
  // the loop.
  while (lineStart != std::string_view::npos) {
    ++lineStart;
    size_t lineEnd = head.find('\n', lineStart);
    std::string_view line = head.substr(lineStart, lineEnd == std::string_view::npos ? head.size() - lineStart
                                                                                     : lineEnd - lineStart);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return false;  // the end of the head
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && EqualsNoCase(line.substr(0, colon), name)) {
      *value = std::string(Trim(line.substr(colon + 1)));
      return true;
    }
    lineStart = lineEnd;
  }
  return false;
}

bool RequestAcceptsHtml(std::string_view head) {
  std::string accept;
  return FindHeader(head, "Accept", &accept) && AcceptsHtml(accept);
}

}  // namespace zb::render
