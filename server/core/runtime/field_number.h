// The one reading of a number that comes from outside — a form field of the web pages or a word of
// a console command: ids, slots, indexes, counts, sizes and thresholds. A text that is not wholly a
// number in range is refused with a message naming the field and what is allowed, so that no
// action runs on a value that was defaulted ("" or "abc" read as 0) or half read ("1x" read as 1).
// Pure functions: any thread, no state.
#pragma once

#include <cstdint>
#include <string>

namespace zb {

// True with *out set when `text` is wholly a decimal number within [low, high]: an optional '-'
// (only when low is below 0), then one to eighteen digits, nothing else (no blank, no '+', no
// fraction, no unit). False, *out untouched, for anything else.
bool ReadFieldNumber(const std::string& text, int64_t low, int64_t high, int64_t* out);

// The refusal of `text` as a value of `field`:
//   Invalid <field> '<text>': a whole number from <low> to <high> is allowed.
// `text` is shown with its control characters escaped and cut to 24 characters; "" shows as empty.
std::string FieldNumberRefusal(const std::string& field, const std::string& text, int64_t low, int64_t high);

// ReadFieldNumber into an int: true with *out set, or false with *refusal = FieldNumberRefusal(...).
bool ReadFieldNumber(const std::string& field, const std::string& text, int low, int high, int* out,
                     std::string* refusal);

// The number of an id a page names a device or a controller by ("disk_1f", "arr_10002", "con_0"):
// one to eight hexadecimal digits after the last '_', nothing else. True with *out set when there
// are such digits and their number is at most `high`; false, *out untouched, for a text without '_',
// with nothing after it ("con_"), with anything else after it ("disk_10x", "disk_ 1"), more than
// eight digits, or a number above `high`. The one strict reading of ids: a missing or garbled id
// is never read as 0.
bool ReadIdSuffix(const std::string& text, uint32_t high, uint32_t* out);

// The refusal of `text` as an id of `field`:
//   Invalid <field> '<text>': an id of the form name_<n> with n a hexadecimal number up to <high> is allowed.
std::string FieldIdRefusal(const std::string& field, const std::string& text, uint32_t high);

// ReadIdSuffix with the refusal: true with *out set, or false with *refusal = FieldIdRefusal(...).
bool ReadFieldId(const std::string& field, const std::string& text, uint32_t high, uint32_t* out,
                 std::string* refusal);

}  // namespace zb
