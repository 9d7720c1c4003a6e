#include "lang/int_text.h"

#include <gmp.h>

#include <cstring>
#include <string>

namespace kestrun::lang {

namespace {

// An arbitrary-size int that frees itself; GMP converts between bases in subquadratic time.
class Integer {
 public:
  // Digits valid in `base` after an optional "-" (and "0x" in base 16); no digits is zero.
  Integer(std::string_view text, int base) {
    mpz_init(value_);
    std::string digits;
    if (text.starts_with('-')) {
      digits = "-";
      text.remove_prefix(1);
    }
    if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
    if (text.empty()) return;
    digits += text;
    mpz_set_str(value_, digits.c_str(), base);
  }
  ~Integer() { mpz_clear(value_); }
  Integer(const Integer&) = delete;
  Integer& operator=(const Integer&) = delete;

  bool negative() const { return mpz_sgn(value_) < 0; }

  std::string text(int base) const {
    // Room for every digit, a sign and the terminating NUL; the size may be one too large.
    std::string out(mpz_sizeinbase(value_, base) + 2, '\0');
    mpz_get_str(out.data(), base, value_);
    out.resize(std::strlen(out.c_str()));
    return out;
  }

 private:
  mpz_t value_;
};

}  // namespace

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

std::string decimal_from_digits(std::string_view digits, int base) {
  return Integer(digits, base).text(10);
}

std::string decimal_from_hex(std::string_view hex_text) { return Integer(hex_text, 16).text(10); }

std::string hex_from_decimal(std::string_view decimal) {
  const Integer number(decimal, 10);
  std::string hex = number.text(16);
  hex.insert(number.negative() ? 1 : 0, "0x");
  return hex;
}

}  // namespace kestrun::lang
