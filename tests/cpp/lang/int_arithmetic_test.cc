#include "lang/int_arithmetic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace kestrun::lang {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

Value big(const char* decimal) { return Value::int_from_decimal(decimal); }

TEST(IntArithmetic, SubtractionLeavesSixtyFourBitsExactly) {
  EXPECT_EQ(subtract_ints(Value(kMax), Value(-1)), big("9223372036854775808"));
  EXPECT_EQ(subtract_ints(Value(kMin), Value(1)), big("-9223372036854775809"));
  EXPECT_EQ(subtract_ints(Value(kMax), Value(kMin)), big("18446744073709551615"));
  EXPECT_EQ(subtract_ints(Value(true), big("18446744073709551616")),
            big("-18446744073709551615"));
  EXPECT_EQ(subtract_ints(big("-18446744073709551616"), Value(5)), big("-18446744073709551621"));
  EXPECT_EQ(subtract_ints(Value(3), big("-99999999999999999999")), big("100000000000000000002"));
  // Back inside 64 bits the result is an ordinary int again.
  const Value back = subtract_ints(big("18446744073709551616"), big("18446744073709551615"));
  EXPECT_TRUE(back.is_int());
  EXPECT_EQ(back, Value(1));
  EXPECT_EQ(subtract_ints(big("-9223372036854775809"), Value(-1)), Value(kMin));
}

TEST(IntArithmetic, ComparisonOrdersBySignThenMagnitude) {
  EXPECT_EQ(compare_ints(big("-18446744073709551616"), Value(kMin)), -1);
  EXPECT_EQ(compare_ints(big("18446744073709551616"), Value(kMax)), 1);
  EXPECT_EQ(compare_ints(big("-18446744073709551616"), big("-18446744073709551617")), 1);
  EXPECT_EQ(compare_ints(big("99999999999999999999"), big("100000000000000000000")), -1);
  EXPECT_EQ(compare_ints(big("18446744073709551616"), big("18446744073709551616")), 0);
  EXPECT_EQ(compare_ints(Value(false), Value(-1)), 1);
}

TEST(IntArithmetic, PositionsOfIndexesAndSliceBounds) {
  EXPECT_EQ(clamped_position(big("-18446744073709551616"), 10), 0u);
  EXPECT_EQ(clamped_position(Value(-3), 10), 0u);
  EXPECT_EQ(clamped_position(Value(4), 10), 4u);
  EXPECT_EQ(clamped_position(big("18446744073709551616"), 10), 10u);
  EXPECT_EQ(slice_position(Value(-3), 10), 7u);
  EXPECT_EQ(slice_position(Value(kMin), 10), 0u);
  EXPECT_EQ(slice_position(big("-18446744073709551616"), 10), 0u);
  EXPECT_EQ(slice_position(Value(kMax), 10), 10u);
}

}  // namespace
}  // namespace kestrun::lang
