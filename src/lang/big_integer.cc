/*
 * Wraps one GMP integer: each constructor initialises it, the destructor clears it, and each
 * operation calls the matching mpz function.
 */
#include "lang/big_integer.h"

#include <cstring>

namespace kestrun::lang {

static_assert(sizeof(long) == sizeof(int64_t), "mpz_init_set_si takes an int64_t as a long");

BigInteger::BigInteger(int64_t value) { mpz_init_set_si(value_, value); }

BigInteger::BigInteger(std::string_view text, int base) {
  mpz_init(value_);
  std::string digits;
  if (text.starts_with('-')) {
    digits = "-";
    text.remove_prefix(1);
  }
  if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
  // No digits, as in "-" or "0x", leaves the zero that mpz_init set, with the sign dropped.
  if (text.empty()) return;
  digits += text;
  mpz_set_str(value_, digits.c_str(), base);
}

// The source keeps a fresh zero after the swap, so its destructor still clears a valid mpz.
BigInteger::BigInteger(BigInteger&& other) noexcept {
  mpz_init(value_);
  mpz_swap(value_, other.value_);
}

BigInteger::~BigInteger() { mpz_clear(value_); }

bool BigInteger::negative() const { return mpz_sgn(value_) < 0; }

std::string BigInteger::text(int base) const {
  // Room for every digit, a sign and the terminating NUL; the size may be one too large.
  std::string out(mpz_sizeinbase(value_, base) + 2, '\0');
  mpz_get_str(out.data(), base, value_);
  // Cuts at the NUL that mpz_get_str wrote, dropping the spare byte the size estimate may leave.
  out.resize(std::strlen(out.c_str()));
  return out;
}

int BigInteger::compare(const BigInteger& other) const {
  const int order = mpz_cmp(value_, other.value_);
  return (order > 0) - (order < 0);
}

BigInteger BigInteger::operator-(const BigInteger& other) const {
  BigInteger difference(0);
  mpz_sub(difference.value_, value_, other.value_);
  return difference;
}

}  // namespace kestrun::lang
