/*
 * Cuts texts out of raw enclosure records and turns their codes and bit fields into words and
 * numbers.
 */
#include "server/views/enclosure_record_text.h"

#include <cstring>

namespace zb {

std::string RecordText(const void* record, size_t size, size_t offset) {
  // Testing the offset first keeps size - offset below from wrapping around.
  if (record == nullptr || offset >= size) return std::string();
  const char* start = static_cast<const char*>(record) + offset;
  // Without a NUL the text ends with the record: offset 8 of 16 bytes gives at most 8 characters.
  return std::string(start, strnlen(start, size - offset));
}

std::string FirstWord(const std::string& text) {
  const size_t blank = text.find(' ');
  return blank == std::string::npos ? text : text.substr(0, blank);
}

std::string WithoutLastCharacter(const std::string& text) {
  return text.empty() ? text : text.substr(0, text.size() - 1);
}

std::string VendorName(const std::string& vendorText) {
  const std::string word = FirstWord(vendorText);
  return word == "NVL" ? "Norvale" : word;
}

bool ProductIs(const std::string& productId, const char* model) {
  // Characters after the fifteenth are ignored, so longer ids can still match.
  return std::strncmp(productId.c_str(), model, 15) == 0;
}

int BitNumber(uint32_t field) {
  int n = 0;
  // 0x10 takes four shifts and gives 4; with several bits set, the highest one counts.
  for (uint32_t v = field; v > 1; v >>= 1) ++n;
  return n;
}

const char* ElementStatusWord(uint8_t code) {
  static const char* const kWords[] = {"UnSupported",   "Ok",      "Critical",      "NonCritical", "UnRecoverable",
                                       "Not installed", "Unknown", "Not available", "Reserved"};
  return code < sizeof kWords / sizeof kWords[0] ? kWords[code] : nullptr;
}

}  // namespace zb
