// Ints of any size written in any base, without the interpreter's 4300-digit limit on decimal
// text: a scanned file may hold a literal of millions of digits, which hex() and the parser
// take in linear time, so the decimal form is made by GMP's subquadratic conversion.
#pragma once

#include <string>
#include <string_view>

namespace kestrun::lang {

// The value of a digit character in bases up to 36 ("0".."9", "a".."z" in either case), else
// a value no base accepts.
int digit_value(char c);

// Decimal text of unsigned digits that are all valid in `base` (2..36): int(digits, base).
std::string decimal_from_digits(std::string_view digits, int base);

// str(int(hex_text, 16)) for a text such as "-0x1f" (hex() of an int).
std::string decimal_from_hex(std::string_view hex_text);

// hex() of the int whose decimal text (optional leading "-") is given: "-0x1f".
std::string hex_from_decimal(std::string_view decimal);

}  // namespace kestrun::lang
