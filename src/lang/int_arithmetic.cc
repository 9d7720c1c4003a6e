/*
 * Compares and subtracts the value model's ints, bools and floats the way the interpreter does.
 * Two small ints use 64-bit arithmetic. A big int, or a subtraction that overflows, goes through
 * BigInteger built from decimal text. An int is compared with a float through the float's floor,
 * turned into an exact int, and then its fraction. The index and slice helpers clamp through
 * compare_ints, so big bounds never reach a 64-bit cast.
 */
#include "lang/int_arithmetic.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "lang/big_integer.h"
#include "lang/repr.h"

namespace kestrun::lang {

namespace {

// A bool counts as 0 or 1.
int64_t small_value(const Value& value) {
  return value.is_bool() ? static_cast<int64_t>(value.as_bool()) : value.as_int();
}

BigInteger big_integer_of(const Value& value) {
  return value.is_bigint() ? BigInteger(value.as_bigint().decimal, 10)
                           : BigInteger(small_value(value));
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
  // Example: 3 against 3.5 has floor 3 and order 0, and 3.5 is not whole, so the int is less; -4
  // against -3.5 has floor -4 and is likewise less.
  const double whole = std::floor(number);
  const int order = compare_ints(integer, int_of_whole_float(whole));
  if (order != 0 || whole == number) return ordering_of(order);
  return std::partial_ordering::less;
}

}  // namespace

Value int_of_whole_float(double whole) {
  // The upper bound is exclusive because 2^63 itself does not fit in int64_t; larger whole floats
  // go through decimal text.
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
  return big_integer_of(a).compare(big_integer_of(b));
}

bool is_number(const Value& value) { return is_int_like(value) || value.is_float(); }

std::partial_ordering compare_numbers(const Value& a, const Value& b) {
  if (a.is_float() && b.is_float()) return a.as_float() <=> b.as_float();
  if (b.is_float()) return compare_int_with_float(a, b.as_float());
  // The operands are swapped here, and 0 <=> ordering reverses the result while leaving unordered
  // as unordered.
  if (a.is_float()) return 0 <=> compare_int_with_float(b, a.as_float());
  return ordering_of(compare_ints(a, b));
}

Value subtract_ints(const Value& a, const Value& b) {
  if (!a.is_bigint() && !b.is_bigint()) {
    int64_t difference = 0;
    // On overflow, such as INT64_MIN - 1, control falls through to the big-integer path.
    if (!__builtin_sub_overflow(small_value(a), small_value(b), &difference)) {
      return Value(difference);
    }
  }
  return Value::int_from_decimal((big_integer_of(a) - big_integer_of(b)).text(10));
}

size_t clamped_position(const Value& index, size_t length) {
  // Both clamps compare exactly, so the final cast only sees values strictly between 0 and length.
  if (compare_ints(index, Value(0)) <= 0) return 0;
  if (compare_ints(index, Value(static_cast<int64_t>(length))) >= 0) return length;
  return static_cast<size_t>(small_value(index));
}

size_t slice_position(const Value& bound, size_t length) {
  if (compare_ints(bound, Value(0)) >= 0) return clamped_position(bound, length);
  // A negative big int lies below minus every length; a 64-bit one counts from the end.
  if (bound.is_bigint()) return 0;
  // Example: with length 5, bound -2 gives 3, and bound -7 gives -2, which is clamped to 0.
  const int64_t from_end = static_cast<int64_t>(length) + bound.as_int();
  return from_end < 0 ? 0 : static_cast<size_t>(from_end);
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
