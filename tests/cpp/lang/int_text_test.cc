/*
 * Checks conversion of arbitrarily long ints between decimal, hex and digit text in other bases.
 * It uses known values and random round trips through hex at many sizes.
 */
#include "lang/int_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kestrun::lang {
namespace {

std::string random_decimal(size_t digits, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> digit(0, 9);
  // digit % 9 spans 0–8, so the leading character is '1'–'9' and the text has no leading zero to
  // lose on the way back.
  std::string out(1, static_cast<char>('1' + digit(generator) % 9));
  while (out.size() < digits) out.push_back(static_cast<char>('0' + digit(generator)));
  return out;
}

TEST(IntText, KnownValuesInBothDirections) {
  EXPECT_EQ(decimal_from_hex("0x10000000000000000"), "18446744073709551616");
  EXPECT_EQ(hex_from_decimal("18446744073709551616"), "0x10000000000000000");
  EXPECT_EQ(decimal_from_hex("-0x1f"), "-31");
  EXPECT_EQ(hex_from_decimal("-31"), "-0x1f");
  // Negative zero comes back as plain "0".
  EXPECT_EQ(decimal_from_hex("-0x0"), "0");
  EXPECT_EQ(hex_from_decimal("0"), "0x0");
  // Leading zeros are skipped: "zz" in base 36 is 35*36 + 35 = 1295.
  EXPECT_EQ(decimal_from_digits("0000zz", 36), "1295");
  EXPECT_EQ(decimal_from_digits("1" + std::string(64, '0'), 2), "18446744073709551616");
}

// Sizes below, at and far past the points where the conversion splits and multiplies by halves.
class IntTextRoundTrip : public testing::TestWithParam<size_t> {};

TEST_P(IntTextRoundTrip, DecimalSurvivesHexAndBack) {
  // The size also serves as the seed, so each size draws the same number on every run.
  const std::string decimal = random_decimal(GetParam(), static_cast<unsigned>(GetParam()));
  EXPECT_EQ(decimal_from_hex(hex_from_decimal(decimal)), decimal);
  EXPECT_EQ(decimal_from_hex(hex_from_decimal("-" + decimal)), "-" + decimal);
}

INSTANTIATE_TEST_SUITE_P(Sizes, IntTextRoundTrip,
                         testing::Values(1, 9, 10, 19, 20, 576, 577, 5000, 60000));

TEST(IntText, PowersOfTenMatchTheirHexForm) {
  const std::string power = "1" + std::string(100, '0');
  EXPECT_EQ(hex_from_decimal(power),
            "0x1249ad2594c37ceb0b2784c4ce0bf38ace408e211a7caab24308a82e8f1"
            "0000000000000000000000000");
  EXPECT_EQ(decimal_from_hex(hex_from_decimal(power + std::string(9000, '0'))),
            power + std::string(9000, '0'));
}

}  // namespace
}  // namespace kestrun::lang
