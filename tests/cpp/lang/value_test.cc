/*
 * Checks the Value model and its Dict: insertion order kept across overwrite and erase, and
 * lookups that agree as a dict moves between scanning and an index. It also covers containers
 * shared by reference, Python-style equality across int, float and big int, normalising int
 * parsing, truthiness, and the TypeError messages of accessors used on the wrong kind.
 */
#include "lang/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "lang/errors.h"

namespace kestrun::lang {
namespace {

TEST(Dict, KeepsInsertionOrderAcrossOverwriteAndErase) {
  Dict d;
  d.set("b", 1);
  d.set("a", 2);
  d.set("c", 3);
  d.set("b", 4);  // keeps its place
  d.erase("a");
  d.set("a", 5);  // re-inserted at the end
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(*d.find("b"), Value(4));
}

TEST(Dict, ManyErasesCompactAndKeepLookups) {
  Dict d;
  for (int i = 0; i < 100; ++i) d.set(std::to_string(i), i);
  for (int i = 0; i < 90; ++i) d.erase(std::to_string(i));
  ASSERT_EQ(d.size(), 10u);
  EXPECT_EQ(d.keys().front(), "90");
  EXPECT_EQ(*d.find("99"), Value(99));
}

// Small dicts scan their entries and larger ones use an index: the answers must not differ as
// a dict grows past the threshold and shrinks back through erases and compaction.
TEST(Dict, LookupsAgreeAcrossGrowthAndShrinking) {
  auto key = [](const char* prefix, int i) {
    return std::string(prefix).append(std::to_string(i));
  };
  Dict d;
  // Every third step erases an earlier key, k(i/2): k0, k1, k3, k4 and so on up to k19, so erases
  // interleave with growth.
  for (int i = 0; i < 40; ++i) {
    d.set(key("k", i), i);
    if (i % 3 == 0) d.erase(key("k", i / 2));
  }
  // This also erases keys already gone, which must not throw, and it leaves k36 to k39; k3 then
  // returns at the end.
  for (int i = 0; i < 36; ++i) d.erase(key("k", i));
  d.set("k3", 3);
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"k36", "k37", "k38", "k39", "k3"}));
  EXPECT_EQ(d.size(), 5u);
  EXPECT_TRUE(d.contains("k37"));
  EXPECT_FALSE(d.contains("k0"));
  // Thirty more keys grow the dict from 5 to 35 entries, and lookups must still find old and new
  // keys alike.
  for (int i = 0; i < 30; ++i) d.set(key("n", i), i);
  EXPECT_EQ(*d.find("n29"), Value(29));
  EXPECT_EQ(*d.find("k3"), Value(3));
  EXPECT_EQ(d.size(), 35u);
  d.clear();
  EXPECT_TRUE(d.empty());
  EXPECT_EQ(d.find("n1"), nullptr);
}

TEST(Value, ContainersAreSharedByReference) {
  Value inner = Value::list();
  Value outer = Value::dict();
  outer["items"] = inner;
  inner.append("x");
  EXPECT_EQ(outer["items"].as_list().size(), 1u);
  // Assigning a list into the dict stores the same container, so an append through inner is seen
  // through outer.
  EXPECT_EQ(outer["items"].identity(), inner.identity());
}

TEST(Value, EqualityFollowsPythonAcrossNumberKinds) {
  struct Case {
    Value a, b;
    bool equal;
  };
  // Ints and floats compare by exact value. 2**64 equals 2.0**64, but 2**53 + 1 differs from
  // 2.0**53, the value that converting the int to double would round it to.
  const Case cases[] = {
      {Value(1), Value(1.0), true},
      {Value(true), Value(1), true},
      {Value(0.5), Value(0), false},
      {Value(BigInt{"1" + std::string(30, '0')}), Value(1), false},
      {Value(BigInt{"18446744073709551616"}), Value(0x1p64), true},     // 2**64 == 2.0**64
      {Value(BigInt{"18446744073709551617"}), Value(0x1p64), false},    // 2**64 + 1
      {Value(BigInt{"-1180591620717411303424"}), Value(-0x1p70), true},  // -2**70
      {Value(int64_t{9007199254740993}), Value(0x1p53), false},         // 2**53 + 1
      {Value(std::nan("")), Value(std::nan("")), false},
      {Value("1"), Value(1), false},
      {Value(), Value(), true},
      {Value::list({1, "a"}), Value::list({1.0, "a"}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a == c.b, c.equal);
}

TEST(Value, IntFromDecimalNormalises) {
  EXPECT_TRUE(Value::int_from_decimal("42").is_int());
  EXPECT_TRUE(Value::int_from_decimal("-00").is_int());
  // Leading zeros are dropped, and a value past int64 stays a big int with its sign.
  Value big = Value::int_from_decimal("-000123456789012345678901234567890");
  ASSERT_TRUE(big.is_bigint());
  EXPECT_EQ(big.as_bigint().decimal, "-123456789012345678901234567890");
}

TEST(Value, Truthiness) {
  EXPECT_FALSE(bool(Value()));
  EXPECT_FALSE(bool(Value("")));
  EXPECT_FALSE(bool(Value::dict()));
  EXPECT_TRUE(bool(Value(0.1)));
  EXPECT_TRUE(bool(Value::list({Value()})));
}

// An accessor used on the wrong kind raises the interpreter's TypeError for what the accessor
// stands for (iterating a list, subscripting a dict, ...), never the variant's own error.
TEST(Value, AccessorOnTheWrongKindRaisesTheInterpretersTypeError) {
  using Access = std::function<void(const Value&)>;
  // Each case pairs a value, an accessor of another kind, and the interpreter's message for that
  // misuse.
  const std::tuple<Value, Access, std::string> cases[] = {
      {Value(), [](const Value& v) { v.as_list(); }, "'NoneType' object is not iterable"},
      {Value(5), [](const Value& v) { v.as_tuple(); }, "'int' object is not iterable"},
      {Value("x"), [](const Value& v) { v.as_dict(); }, "'str' object is not subscriptable"},
      {Value::list(), [](const Value& v) { v.dict_ptr(); }, "'list' object is not subscriptable"},
      {Value(1.5), [](const Value& v) { v.as_int(); },
       "'float' object cannot be interpreted as an integer"},
      {Value("x"), [](const Value& v) { v.as_float(); }, "must be real number, not str"},
      {Value(true), [](const Value& v) { v.as_str(); }, "expected str, not bool"},
      {Value(0), [](const Value& v) { v.as_bool(); }, "expected bool, not int"},
  };
  for (const auto& [value, access, message] : cases) {
    try {
      access(value);
      ADD_FAILURE() << message;
    } catch (const PyError& e) {
      EXPECT_EQ(e.kind(), PyErrorKind::TypeError);
      EXPECT_EQ(e.message(), message);
    }
  }
}

}  // namespace
}  // namespace kestrun::lang
