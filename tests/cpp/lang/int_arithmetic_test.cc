/*
 * Checks integer helpers on Values that are either 64-bit ints or arbitrary-precision ints built
 * from decimal text. Subtraction widens past int64 and narrows back, and comparison orders by sign
 * and then magnitude. Int-against-float ordering must be exact, with NaN unordered. Index and
 * slice positions are clamped to a length.
 */
#include "lang/int_arithmetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>

namespace kestrun::lang {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

Value big(std::string_view decimal) { return Value::int_from_decimal(decimal); }

// sign * 10**exponent, beyond any double when the exponent passes 308.
Value power_of_ten(int sign, size_t exponent) {
  // For example, sign -1 with exponent 3 builds "-1000".
  std::string decimal = sign < 0 ? "-1" : "1";
  decimal.append(exponent, '0');
  return big(decimal);
}

TEST(IntArithmetic, SubtractionLeavesSixtyFourBitsExactly) {
  // kMax - (-1) overflows int64, so the result must become the big int 2^63.
  EXPECT_EQ(subtract_ints(Value(kMax), Value(-1)), big("9223372036854775808"));
  EXPECT_EQ(subtract_ints(Value(kMin), Value(1)), big("-9223372036854775809"));
  EXPECT_EQ(subtract_ints(Value(kMax), Value(kMin)), big("18446744073709551615"));
  // true counts as 1 here: 1 - 2^64 = -(2^64 - 1).
  EXPECT_EQ(subtract_ints(Value(true), big("18446744073709551616")),
            big("-18446744073709551615"));
  EXPECT_EQ(subtract_ints(big("-18446744073709551616"), Value(5)), big("-18446744073709551621"));
  EXPECT_EQ(subtract_ints(Value(3), big("-99999999999999999999")), big("100000000000000000002"));
  // Back inside 64 bits the result is an ordinary int again.
  const Value back = subtract_ints(big("18446744073709551616"), big("18446744073709551615"));
  // The result must be a plain int, not just compare equal to one.
  EXPECT_TRUE(back.is_int());
  EXPECT_EQ(back, Value(1));
  EXPECT_EQ(subtract_ints(big("-9223372036854775809"), Value(-1)), Value(kMin));
}

TEST(IntArithmetic, ComparisonOrdersBySignThenMagnitude) {
  // A negative big int lies below every int64; here -2^64 is compared with kMin = -2^63.
  EXPECT_EQ(compare_ints(big("-18446744073709551616"), Value(kMin)), -1);
  EXPECT_EQ(compare_ints(big("18446744073709551616"), Value(kMax)), 1);
  // Among negatives, the larger magnitude is the smaller value.
  EXPECT_EQ(compare_ints(big("-18446744073709551616"), big("-18446744073709551617")), 1);
  EXPECT_EQ(compare_ints(big("99999999999999999999"), big("100000000000000000000")), -1);
  EXPECT_EQ(compare_ints(big("18446744073709551616"), big("18446744073709551616")), 0);
  EXPECT_EQ(compare_ints(Value(false), Value(-1)), 1);
}

// Ints beyond 64 bits and beyond a double's 53-bit mantissa against floats, both ways round.
class NumberOrder
    : public testing::TestWithParam<std::tuple<Value, Value, std::partial_ordering>> {};

TEST_P(NumberOrder, MatchesTheInterpreter) {
  const auto& [a, b, expected] = GetParam();
  EXPECT_EQ(compare_numbers(a, b), expected);
  // Swapping the operands must reverse the order: 0 <=> expected turns less into greater and
  // leaves equivalent and unordered unchanged.
  EXPECT_EQ(compare_numbers(b, a), 0 <=> expected);
}

constexpr auto kLess = std::partial_ordering::less;
constexpr auto kEqual = std::partial_ordering::equivalent;
constexpr auto kUnordered = std::partial_ordering::unordered;

INSTANTIATE_TEST_SUITE_P(
    Cases, NumberOrder,
    testing::Values(
        std::tuple(Value(int64_t{1} << 53), Value((int64_t{1} << 53) + 1), kLess),
        std::tuple(Value(0x1p53), Value((int64_t{1} << 53) + 1), kLess),
        std::tuple(Value(kMax), Value(0x1p63), kLess),
        std::tuple(big("9223372036854775808"), Value(0x1p63), kEqual),
        std::tuple(Value(0x1p64), big("18446744073709551617"), kLess),
        std::tuple(big("-18446744073709551617"), Value(-0x1p64), kLess),
        std::tuple(power_of_ten(1, 400), Value(INFINITY), kLess),
        std::tuple(Value(1e308), power_of_ten(1, 400), kLess),
        std::tuple(Value(-INFINITY), power_of_ten(-1, 400), kLess),
        std::tuple(Value(2.5), Value(3), kLess), std::tuple(Value(-3), Value(-2.5), kLess),
        std::tuple(Value(false), Value(0.5), kLess), std::tuple(Value(true), Value(1.0), kEqual),
        std::tuple(big("18446744073709551616"), Value(NAN), kUnordered),
        std::tuple(Value(NAN), Value(1.0), kUnordered)));

TEST(IntArithmetic, PositionsOfIndexesAndSliceBounds) {
  // clamped_position sends anything below zero to 0 and anything past the length to the length; 4
  // with length 10 stays 4.
  EXPECT_EQ(clamped_position(big("-18446744073709551616"), 10), 0u);
  EXPECT_EQ(clamped_position(Value(-3), 10), 0u);
  EXPECT_EQ(clamped_position(Value(4), 10), 4u);
  EXPECT_EQ(clamped_position(big("18446744073709551616"), 10), 10u);
  // slice_position counts a negative from the end: -3 with length 10 gives 7, and anything below
  // -10 clamps to 0.
  EXPECT_EQ(slice_position(Value(-3), 10), 7u);
  EXPECT_EQ(slice_position(Value(kMin), 10), 0u);
  EXPECT_EQ(slice_position(big("-18446744073709551616"), 10), 0u);
  EXPECT_EQ(slice_position(Value(kMax), 10), 10u);
}

}  // namespace
}  // namespace kestrun::lang
