/*
 * Checks hash_key: values that a Python set treats as equal must share a key, and distinct values
 * must not. Lists and dicts raise a TypeError PyError, even when they sit inside a tuple.
 */
#include "lang/hash_key.h"

#include <gtest/gtest.h>

#include "lang/errors.h"

namespace kestrun::lang {
namespace {

TEST(HashKey, EqualValuesShareAKeyAsInAPythonSet) {
  EXPECT_EQ(hash_key(Value(true)), hash_key(Value(1)));
  EXPECT_EQ(hash_key(Value(1)), hash_key(Value(1.0)));
  EXPECT_EQ(hash_key(Value(0.0)), hash_key(Value(-0.0)));
  // 1e20 is exactly representable as a double, so it must share a key with the arbitrary-precision
  // int of the same value.
  EXPECT_EQ(hash_key(Value(1e20)), hash_key(Value::int_from_decimal("100000000000000000000")));
  EXPECT_EQ(hash_key(Value::tuple({"a", 1})), hash_key(Value::tuple({"a", 1.0})));
}

TEST(HashKey, DifferentValuesNeverShareAKey) {
  EXPECT_NE(hash_key(Value("1")), hash_key(Value(1)));
  EXPECT_NE(hash_key(Value(1.5)), hash_key(Value(1)));
  EXPECT_NE(hash_key(Value()), hash_key(Value("")));
  EXPECT_NE(hash_key(Value::tuple({"a", "b"})), hash_key(Value::tuple({"a;b"})));
  // Tuple keys must mark where each item ends, or ("ab", "") and ("a", "b") would both run
  // together as "ab".
  EXPECT_NE(hash_key(Value::tuple({"ab", ""})), hash_key(Value::tuple({"a", "b"})));
}

TEST(HashKey, ListsAndDictsAreUnhashable) {
  try {
    hash_key(Value::tuple({Value::list()}));
    FAIL();
  } catch (const PyError& error) {
    EXPECT_EQ(error.kind(), PyErrorKind::TypeError);
    EXPECT_STREQ(error.what(), "unhashable type: 'list'");
  }
  EXPECT_THROW(hash_key(Value::dict()), PyError);
}

}  // namespace
}  // namespace kestrun::lang
