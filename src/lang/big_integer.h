// Ints of any size for the core's own arithmetic; GMP keeps every operation subquadratic, so a
// literal of millions of digits in a scanned file costs no more than reading it.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrun::lang {

// An arbitrary-size int that frees itself.
class BigInteger {
 public:
  explicit BigInteger(int64_t value);
  // Digits valid in `base` after an optional "-" (and "0x" in base 16); no digits is zero.
  BigInteger(std::string_view text, int base);
  BigInteger(BigInteger&& other) noexcept;
  ~BigInteger();
  BigInteger(const BigInteger&) = delete;
  BigInteger& operator=(const BigInteger&) = delete;
  BigInteger& operator=(BigInteger&&) = delete;

  bool negative() const;
  std::string text(int base) const;
  // -1, 0 or 1 as *this < other, *this == other or *this > other.
  int compare(const BigInteger& other) const;
  BigInteger operator-(const BigInteger& other) const;

 private:
  mpz_t value_;
};

}  // namespace kestrun::lang
