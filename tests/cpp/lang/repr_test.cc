/*
 * Checks how values render in the interpreter's repr, str and ascii forms, including cycles, the
 * recursion limit and the shortest round-trip float layout. It also checks parsing of int and
 * float literals of any size and base.
 */
#include "lang/repr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lang/errors.h"

namespace kestrun::lang {
namespace {

TEST(Repr, ValuesReadAsTheInterpreterShowsThem) {
  Value record = Value::dict();
  // The key holds a single quote, so repr quotes it with double quotes, and a one-element tuple
  // keeps its trailing comma.
  record["it's"] = Value::tuple({1});
  record["n"] =
      Value::list({nullptr, true, 2.0, 1e-05, Value::int_from_decimal("1" + std::string(30, '0'))});
  record["e"] = Value::tuple({});
  EXPECT_EQ(repr(record),
            "{\"it's\": (1,), 'n': [None, True, 2.0, 1e-05, 1000000000000000000000000000000], "
            "'e': ()}");
  EXPECT_EQ(str(Value("plain 'text'")), "plain 'text'");
  EXPECT_EQ(str(Value(0.5)), "0.5");
}

TEST(Repr, AsciiEscapesWhatReprKeeps) {
  EXPECT_EQ(ascii_str("plain"), "'plain'");
  EXPECT_EQ(ascii_str("k\u00e9\"y\u4e2d\U0001f511\x1b"), "'k\\xe9\"y\\u4e2d\\U0001f511\\x1b'");
  // With a single quote and no double quote, the double-quote form is chosen and the backslash is
  // doubled.
  EXPECT_EQ(ascii_str("it's \u00a0\\"), "\"it's \\xa0\\\\\"");
}

TEST(Repr, CyclesShowEllipsesAndDeepNestingRaises) {
  Value cyclic = Value::list({1});
  Value holder = Value::dict();
  holder["self"] = holder;
  cyclic.append(cyclic);
  cyclic.append(holder);
  EXPECT_EQ(repr(cyclic), "[1, [...], {'self': {...}}]");

  Value deep = Value::list();
  // With 100000 levels of nesting, repr must end in RecursionError rather than rendering.
  for (int i = 0; i < 100'000; ++i) deep = Value::list({deep});
  try {
    repr(deep);
    FAIL() << "expected RecursionError";
  } catch (const PyError& e) {
    EXPECT_EQ(e.kind(), PyErrorKind::RecursionError);
  }
}

TEST(ReprFloat, ShortestRoundTripInPythonLayout) {
  const std::pair<double, const char*> cases[] = {
      {1e16, "1e+16"},       {1e15, "1000000000000000.0"},
      {1e-05, "1e-05"},      {0.0001, "0.0001"},
      {-0.0, "-0.0"},        {5e-324, "5e-324"},
      {0.1, "0.1"},          {1.5e300, "1.5e+300"},
      {123.0, "123.0"},      {std::numeric_limits<double>::infinity(), "inf"},
      {std::nan(""), "nan"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(repr_float(value), text);
}

TEST(ParseNumbers, IntsOfAnySizeAndBase) {
  // Base 0 reads the 0x prefix, the underscores and the surrounding spaces. The 18 hex digits make
  // 2**72 - 1, which is past int64, so the result is a big int.
  EXPECT_EQ(*parse_int("  -0x_FFFF_FFFF_FFFF_FFFF_FF ", 0),
            Value::int_from_decimal("-4722366482869645213695"));
  EXPECT_EQ(*parse_int("-9223372036854775808"), Value(std::numeric_limits<int64_t>::min()));
  EXPECT_EQ(*parse_int("\xD9\xA1\xD9\xA2"), Value(12));  // Arabic-Indic digits
  EXPECT_FALSE(parse_int("1 2").has_value());
  EXPECT_FALSE(parse_int("012", 0).has_value());
}

TEST(ParseNumbers, FloatsRoundCorrectlyAndSaturate) {
  EXPECT_EQ(*parse_float(" 1_0.2_5e-1 "), 1.025);
  EXPECT_EQ(*parse_float("1e999"), std::numeric_limits<double>::infinity());
  // Underflow gives zero with its sign kept, and the signbit check is needed because -0.0 == 0.0.
  EXPECT_EQ(*parse_float("-1e-999"), 0.0);
  EXPECT_TRUE(std::signbit(*parse_float("-1e-999")));
  EXPECT_TRUE(std::isnan(*parse_float("-NaN")));
  EXPECT_FALSE(parse_float("0x1p3").has_value());
}

}  // namespace
}  // namespace kestrun::lang
