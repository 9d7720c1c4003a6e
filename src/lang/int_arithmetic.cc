#include "lang/int_arithmetic.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "lang/repr.h"

namespace kestrun::lang {

namespace {

// An int as a sign and the decimal digits of its magnitude, without leading zeros.
struct SignedDecimal {
  bool negative = false;
  std::string digits;
};

int64_t small_value(const Value& value) {
  return value.is_bool() ? static_cast<int64_t>(value.as_bool()) : value.as_int();
}

SignedDecimal signed_decimal(const Value& value) {
  const std::string small = value.is_bigint() ? std::string() : std::to_string(small_value(value));
  std::string_view digits = value.is_bigint() ? value.as_bigint().decimal : small;
  const bool negative = digits.starts_with('-');
  if (negative) digits.remove_prefix(1);
  return {negative && digits != "0", std::string(digits)};
}

int compare_magnitudes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int order = a.compare(b);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

std::string add_magnitudes(std::string_view a, std::string_view b) {
  std::string sum;
  sum.reserve(std::max(a.size(), b.size()) + 1);
  int carry = 0;
  for (size_t i = 0; i < a.size() || i < b.size() || carry != 0; ++i) {
    int digit = carry;
    if (i < a.size()) digit += a[a.size() - 1 - i] - '0';
    if (i < b.size()) digit += b[b.size() - 1 - i] - '0';
    carry = digit / 10;
    sum.push_back(static_cast<char>('0' + digit % 10));
  }
  std::reverse(sum.begin(), sum.end());
  return sum;
}

// larger - smaller, both magnitudes.
std::string subtract_magnitudes(std::string_view larger, std::string_view smaller) {
  std::string difference;
  difference.reserve(larger.size());
  int borrow = 0;
  for (size_t i = 0; i < larger.size(); ++i) {
    int digit = larger[larger.size() - 1 - i] - '0' - borrow;
    if (i < smaller.size()) digit -= smaller[smaller.size() - 1 - i] - '0';
    borrow = digit < 0;
    difference.push_back(static_cast<char>('0' + (digit + 10) % 10));
  }
  while (difference.size() > 1 && difference.back() == '0') difference.pop_back();
  std::reverse(difference.begin(), difference.end());
  return difference;
}

std::partial_ordering ordering_of(int order) {
  return order < 0   ? std::partial_ordering::less
         : order > 0 ? std::partial_ordering::greater
                     : std::partial_ordering::equivalent;
}

// An int-like value against a float, exactly: first against the float's whole part, and when
// they are equal, the float's fraction decides.
std::partial_ordering compare_int_with_float(const Value& integer, double number) {
  if (std::isnan(number)) return std::partial_ordering::unordered;
  if (std::isinf(number)) {
    return number > 0 ? std::partial_ordering::less : std::partial_ordering::greater;
  }
  const double whole = std::floor(number);
  const int order = compare_ints(integer, int_of_whole_float(whole));
  if (order != 0 || whole == number) return ordering_of(order);
  return std::partial_ordering::less;
}

}  // namespace

Value int_of_whole_float(double whole) {
  if (whole >= -0x1p63 && whole < 0x1p63) return Value(static_cast<int64_t>(whole));
  // Fixed notation with a given precision writes the float's exact digits (at most 309).
  char digits[320];
  const auto written =
      std::to_chars(digits, digits + sizeof digits, whole, std::chars_format::fixed, 0);
  return Value::int_from_decimal(std::string_view(digits, written.ptr));
}

bool is_int_like(const Value& value) { return value.is_integral() || value.is_bool(); }

int compare_ints(const Value& a, const Value& b) {
  if (!a.is_bigint() && !b.is_bigint()) {
    const int64_t x = small_value(a), y = small_value(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  const SignedDecimal x = signed_decimal(a), y = signed_decimal(b);
  if (x.negative != y.negative) return x.negative ? -1 : 1;
  const int magnitude_order = compare_magnitudes(x.digits, y.digits);
  return x.negative ? -magnitude_order : magnitude_order;
}

bool is_number(const Value& value) { return is_int_like(value) || value.is_float(); }

std::partial_ordering compare_numbers(const Value& a, const Value& b) {
  if (a.is_float() && b.is_float()) return a.as_float() <=> b.as_float();
  if (b.is_float()) return compare_int_with_float(a, b.as_float());
  if (a.is_float()) return 0 <=> compare_int_with_float(b, a.as_float());
  return ordering_of(compare_ints(a, b));
}

Value subtract_ints(const Value& a, const Value& b) {
  if (!a.is_bigint() && !b.is_bigint()) {
    int64_t difference = 0;
    if (!__builtin_sub_overflow(small_value(a), small_value(b), &difference)) {
      return Value(difference);
    }
  }
  // a - b = a + (-b) on sign and magnitude.
  SignedDecimal x = signed_decimal(a), y = signed_decimal(b);
  y.negative = !y.negative && y.digits != "0";
  SignedDecimal result;
  if (x.negative == y.negative) {
    result = {x.negative, add_magnitudes(x.digits, y.digits)};
  } else if (compare_magnitudes(x.digits, y.digits) >= 0) {
    result = {x.negative, subtract_magnitudes(x.digits, y.digits)};
  } else {
    result = {y.negative, subtract_magnitudes(y.digits, x.digits)};
  }
  std::string text;
  text.reserve(result.digits.size() + 1);
  if (result.negative) text.push_back('-');
  text += result.digits;
  return Value::int_from_decimal(text);
}

size_t clamped_position(const Value& index, size_t length) {
  if (compare_ints(index, Value(0)) <= 0) return 0;
  if (compare_ints(index, Value(static_cast<int64_t>(length))) >= 0) return length;
  return static_cast<size_t>(small_value(index));
}

size_t slice_position(const Value& bound, size_t length) {
  if (compare_ints(bound, Value(0)) >= 0) return clamped_position(bound, length);
  const Value from_end = subtract_ints(Value(static_cast<int64_t>(length)),
                                       subtract_ints(Value(0), bound));
  return clamped_position(from_end, length);
}

std::optional<double> float_of_number(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::Bool:
      return value.as_bool() ? 1.0 : 0.0;
    case Value::Kind::Int:
      return static_cast<double>(value.as_int());
    case Value::Kind::BigInt:
      return parse_float(value.as_bigint().decimal);
    case Value::Kind::Float:
      return value.as_float();
    default:
      return std::nullopt;
  }
}

}  // namespace kestrun::lang
