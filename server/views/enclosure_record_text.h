// Texts of the enclosure information records as the enclosure element reads them. A text starts at
// its offset and ends at the first NUL; the identification fields lie one after the other, so a
// text may run on into the next field, but never past the end of the record. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zb {

// The text at `offset` of a record of `size` bytes (empty when the offset lies outside).
std::string RecordText(const void* record, size_t size, size_t offset);
// The text up to its first blank (all of it when it has none).
std::string FirstWord(const std::string& text);
// The text without its last character (empty stays empty).
std::string WithoutLastCharacter(const std::string& text);
// "Norvale" when the first word of a vendor text is "NVL", else that word.
std::string VendorName(const std::string& vendorText);
// True when the product id equals `model` over at most 15 characters.
bool ProductIs(const std::string& productId, const char* model);
// The number of the bit set in a single-bit field (the right shifts that bring it to 1; 0 for 0).
int BitNumber(uint32_t field);
// The status word of an element status code in the device tree: 0 "UnSupported", 1 "Ok",
// 2 "Critical", 3 "NonCritical", 4 "UnRecoverable", 5 "Not installed", 6 "Unknown",
// 7 "Not available", 8 "Reserved"; null for a code above 8.
const char* ElementStatusWord(uint8_t code);

}  // namespace zb
