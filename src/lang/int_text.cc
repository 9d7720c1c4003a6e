#include "lang/int_text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace kestrun::lang {

namespace {

// Little-endian limbs of one base, each below it; no zero limb on top (zero is empty).
using Limbs = std::vector<uint32_t>;
using LimbView = std::span<const uint32_t>;

constexpr uint64_t kDecimalBase = 1'000'000'000;
constexpr uint64_t kBinaryBase = uint64_t{1} << 32;
constexpr int kDecimalLimbDigits = 9;
constexpr int kBinaryLimbHexDigits = 8;
// Below these sizes the quadratic methods are the faster ones.
constexpr size_t kKaratsubaFrom = 40;
constexpr size_t kSplitFrom = 64;

void trim(Limbs& limbs) {
  while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
}

LimbView trimmed(LimbView limbs) {
  while (!limbs.empty() && limbs.back() == 0) limbs = limbs.first(limbs.size() - 1);
  return limbs;
}

// Unsigned arithmetic in base `Base` (at most 2**32): a limb product plus two limbs of carry
// stays below 2**64.
template <uint64_t Base>
struct Arithmetic {
  // limbs = limbs * factor + addend, both below 2**32.
  static void multiply_add(Limbs& limbs, uint64_t factor, uint64_t addend) {
    uint64_t carry = addend;
    for (uint32_t& limb : limbs) {
      const uint64_t t = limb * factor + carry;
      limb = static_cast<uint32_t>(t % Base);
      carry = t / Base;
    }
    for (; carry != 0; carry /= Base) limbs.push_back(static_cast<uint32_t>(carry % Base));
  }

  // total += addend * Base**shift; total has room for the sum.
  static void add_at(Limbs& total, LimbView addend, size_t shift) {
    uint64_t carry = 0;
    size_t i = 0;
    for (; i < addend.size() || carry != 0; ++i) {
      uint64_t t = total[shift + i] + carry + (i < addend.size() ? addend[i] : 0);
      carry = t >= Base;
      total[shift + i] = static_cast<uint32_t>(carry ? t - Base : t);
    }
  }

  static Limbs sum(LimbView a, LimbView b) {
    Limbs out(std::max(a.size(), b.size()) + 1, 0);
    std::copy(a.begin(), a.end(), out.begin());
    add_at(out, b, 0);
    trim(out);
    return out;
  }

  // total -= part, where part <= total.
  static void subtract(Limbs& total, LimbView part) {
    part = trimmed(part);
    uint64_t borrow = 0;
    for (size_t i = 0; i < part.size() || borrow != 0; ++i) {
      const uint64_t taken = borrow + (i < part.size() ? part[i] : 0);
      borrow = total[i] < taken;
      total[i] = static_cast<uint32_t>(total[i] + (borrow ? Base : 0) - taken);
    }
    trim(total);
  }

  static Limbs multiply(LimbView a, LimbView b) {
    a = trimmed(a);
    b = trimmed(b);
    if (a.size() < b.size()) std::swap(a, b);
    if (b.empty()) return {};
    if (b.size() < kKaratsubaFrom) return schoolbook(a, b);
    Limbs out(a.size() + b.size() + 1, 0);
    if (a.size() >= 2 * b.size()) {
      // Lopsided: b times each b-sized slice of a.
      for (size_t at = 0; at < a.size(); at += b.size()) {
        add_at(out, multiply(a.subspan(at, std::min(b.size(), a.size() - at)), b), at);
      }
      trim(out);
      return out;
    }
    // Karatsuba: three half-size products instead of four.
    const size_t half = a.size() / 2;
    const LimbView a_low = a.first(half), a_high = a.subspan(half);
    const LimbView b_low = b.first(half), b_high = b.subspan(half);
    const Limbs low = multiply(a_low, b_low);
    const Limbs high = multiply(a_high, b_high);
    Limbs middle = multiply(sum(a_low, a_high), sum(b_low, b_high));
    subtract(middle, low);
    subtract(middle, high);
    add_at(out, low, 0);
    add_at(out, middle, half);
    add_at(out, high, 2 * half);
    trim(out);
    return out;
  }

  static Limbs schoolbook(LimbView a, LimbView b) {
    Limbs out(a.size() + b.size(), 0);
    for (size_t i = 0; i < a.size(); ++i) {
      uint64_t carry = 0;
      for (size_t j = 0; j < b.size(); ++j) {
        const uint64_t t = uint64_t{a[i]} * b[j] + out[i + j] + carry;
        out[i + j] = static_cast<uint32_t>(t % Base);
        carry = t / Base;
      }
      out[i + b.size()] = static_cast<uint32_t>(carry);
    }
    trim(out);
    return out;
  }
};

// Limbs of base `from` (below 2**32) as limbs of base `To`: the top half of the limbs times
// from**half plus the bottom half, recursively, so the cost is that of the multiplications.
template <uint64_t To>
class BaseConverter {
 public:
  BaseConverter(LimbView source, uint64_t from) : source_(source), from_(from) {}

  Limbs convert() { return convert(0, source_.size()); }

 private:
  using Math = Arithmetic<To>;

  Limbs convert(size_t begin, size_t end) {
    if (end - begin <= kSplitFrom) {
      Limbs out;
      for (size_t i = end; i-- > begin;) Math::multiply_add(out, from_, source_[i]);
      return out;
    }
    const size_t half = std::bit_floor(end - begin - 1);
    Limbs out = Math::multiply(convert(begin + half, end), power(half));
    const Limbs low = convert(begin, begin + half);
    out.resize(std::max(out.size(), low.size()) + 1, 0);
    Math::add_at(out, low, 0);
    trim(out);
    return out;
  }

  // from**count for a power of two `count`, each made once by squaring the one below.
  const Limbs& power(size_t count) {
    if (auto known = powers_.find(count); known != powers_.end()) return known->second;
    Limbs value{1};
    if (count == 1) {
      Math::multiply_add(value, from_, 0);
    } else {
      const Limbs& root = power(count / 2);
      value = Math::multiply(root, root);
    }
    return powers_.emplace(count, std::move(value)).first->second;
  }

  LimbView source_;
  uint64_t from_;
  std::map<size_t, Limbs> powers_;
};

// Digits of `base` as limbs of base**width, the widest power below 2**32.
struct DigitLimbs {
  Limbs limbs;
  uint64_t limb_base = 1;
};

DigitLimbs digit_limbs(std::string_view digits, int base) {
  DigitLimbs out;
  size_t width = 0;
  while (out.limb_base * static_cast<uint64_t>(base) < kBinaryBase) {
    out.limb_base *= static_cast<uint64_t>(base);
    ++width;
  }
  out.limbs.reserve(digits.size() / width + 1);
  for (size_t end = digits.size(); end > 0;) {
    const size_t begin = end > width ? end - width : 0;
    uint64_t limb = 0;
    for (size_t i = begin; i < end; ++i) {
      limb = limb * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit_value(digits[i]));
    }
    out.limbs.push_back(static_cast<uint32_t>(limb));
    end = begin;
  }
  trim(out.limbs);
  return out;
}

std::string_view without_leading_zeros(std::string_view digits) {
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
  return digits;
}

template <uint64_t To>
Limbs converted(std::string_view digits, int base) {
  const DigitLimbs source = digit_limbs(without_leading_zeros(digits), base);
  return BaseConverter<To>(source.limbs, source.limb_base).convert();
}

// The top limb as it is, every other padded to `width` digits.
template <typename Format>
std::string limbs_text(const Limbs& limbs, size_t width, Format format) {
  if (limbs.empty()) return "0";
  std::string out = format(limbs.back());
  out.reserve(limbs.size() * width);
  for (size_t i = limbs.size() - 1; i-- > 0;) {
    const std::string limb = format(limbs[i]);
    out.append(width - limb.size(), '0');
    out += limb;
  }
  return out;
}

std::string hex_limb(uint32_t limb) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kHexDigits[limb & 0xf]);
    limb >>= 4;
  } while (limb != 0);
  return out;
}

std::string decimal_limb(uint32_t limb) { return std::to_string(limb); }

}  // namespace

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

std::string decimal_from_digits(std::string_view digits, int base) {
  return limbs_text(converted<kDecimalBase>(digits, base), kDecimalLimbDigits, decimal_limb);
}

std::string decimal_from_hex(std::string_view hex_text) {
  const bool negative = hex_text.starts_with('-');
  if (negative) hex_text.remove_prefix(1);
  if (hex_text.starts_with("0x") || hex_text.starts_with("0X")) hex_text.remove_prefix(2);
  std::string decimal = decimal_from_digits(hex_text, 16);
  return negative && decimal != "0" ? "-" + decimal : decimal;
}

std::string hex_from_decimal(std::string_view decimal) {
  const bool negative = decimal.starts_with('-');
  if (negative) decimal.remove_prefix(1);
  const Limbs limbs = converted<kBinaryBase>(decimal, 10);
  std::string hex = limbs_text(limbs, kBinaryLimbHexDigits, hex_limb);
  return (negative && !limbs.empty() ? "-0x" : "0x") + hex;
}

}  // namespace kestrun::lang
