/*
 * Converts integer text between bases through BigInteger, from any base 2..36 or hex to decimal,
 * and from decimal to "0x" hex.
 */
#include "lang/int_text.h"

#include <string>

#include "lang/big_integer.h"

namespace kestrun::lang {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 exceeds every base up to 36, so a single digit < base test rejects any other character.
  return 99;
}

std::string decimal_from_digits(std::string_view digits, int base) {
  return BigInteger(digits, base).text(10);
}

std::string decimal_from_hex(std::string_view hex_text) {
  return BigInteger(hex_text, 16).text(10);
}

std::string hex_from_decimal(std::string_view decimal) {
  const BigInteger number(decimal, 10);
  std::string hex = number.text(16);
  // The prefix goes after any sign, so "-1f" becomes "-0x1f".
  hex.insert(number.negative() ? 1 : 0, "0x");
  return hex;
}

}  // namespace kestrun::lang
