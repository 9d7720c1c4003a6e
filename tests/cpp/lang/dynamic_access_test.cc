/*
 * Exercises value helpers that follow Python rules: hash keys that merge equal numbers, the in
 * operator, methods that only exist for some kinds, for-loop iteration and list pop. Each failure
 * path goes through error_text, which runs an action, checks the PyError kind and hands back the
 * message so a test can compare the exact wording.
 */
#include "lang/dynamic_access.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lang/errors.h"

namespace kestrun::lang::dynamic {
namespace {

// Returns the message of the PyError the action throws. If nothing is thrown, it records a failure
// and returns an empty string, so the caller's EXPECT_EQ fails as well. A PyError of the wrong
// kind still returns its message, and the kind mismatch is reported on its own.
std::string error_text(const std::function<void()>& action, PyErrorKind expected_kind) {
  try {
    action();
  } catch (const PyError& error) {
    EXPECT_EQ(error.kind(), expected_kind);
    return error.what();
  }
  ADD_FAILURE() << "no error";
  return "";
}

TEST(DynamicAccess, HashKeysAreSharedByValuesThatPythonSetsTreatAsOne) {
  EXPECT_EQ(hash_key(Value(1)), hash_key(Value(1.0)));
  EXPECT_EQ(hash_key(Value(true)), hash_key(Value(1)));
  // Equality carries into tuples: 0 and false hash alike, so tuples that differ only there share a
  // key too.
  EXPECT_EQ(hash_key(Value::tuple({"a", 0})), hash_key(Value::tuple({"a", false})));
  EXPECT_NE(hash_key(Value("1")), hash_key(Value(1)));
  EXPECT_NE(hash_key(Value(1.5)), hash_key(Value(1)));
  EXPECT_NE(hash_key(Value()), hash_key(Value("N")));
  // Length-prefixed items: ("a:b",) and ("a", "b") differ.
  EXPECT_NE(hash_key(Value::tuple({"ab", "c"})), hash_key(Value::tuple({"a", "bc"})));
  EXPECT_EQ(error_text([] { hash_key(Value::list()); }, PyErrorKind::TypeError),
            "unhashable type: 'list'");
  // The unhashable check reaches inside a tuple and names the inner dict's type, not 'tuple'.
  EXPECT_EQ(error_text([] { hash_key(Value::tuple({Value::dict()})); }, PyErrorKind::TypeError),
            "unhashable type: 'dict'");
}

TEST(DynamicAccess, ContainsAsPythonsInOperator) {
  Value map = Value::dict();
  map["tools"] = Value();
  EXPECT_TRUE(contains(map, "tools"));
  EXPECT_FALSE(contains(map, "tool"));
  // A string operand means a substring search, while a list compares whole items, so a list
  // holding "my_tools" does not contain "tools".
  EXPECT_TRUE(contains(Value("my_tools"), "tool"));
  EXPECT_TRUE(contains(Value::list({1, "tools"}), "tools"));
  EXPECT_FALSE(contains(Value::list({"my_tools"}), "tools"));
  EXPECT_EQ(error_text([] { contains(Value(3), "x"); }, PyErrorKind::TypeError),
            "argument of type 'int' is not iterable");
}

TEST(DynamicAccess, MethodsOfTheWrongKindRaiseAttributeError) {
  EXPECT_EQ(error_text([] { get(Value::list(), "k"); }, PyErrorKind::AttributeError),
            "'list' object has no attribute 'get'");
  EXPECT_EQ(error_text([] { lower(Value()); }, PyErrorKind::AttributeError),
            "'NoneType' object has no attribute 'lower'");
  EXPECT_EQ(lower(Value("ÀİΣ")), "ài̇ς");  // final sigma
}

TEST(DynamicAccess, ForEachWalksWhatPythonsForWalks) {
  std::vector<std::string> seen;
  const auto collect = [&seen](const Value& item) { seen.push_back(item.as_str()); };
  Value map = Value::dict();
  map["b"] = 1;
  map["a"] = 2;
  // A dict yields its keys in insertion order, "b" before "a", not sorted.
  for_each(map, collect);
  // A string is walked by code point, not by byte: the two-byte é and the four-byte emoji each
  // arrive as one item.
  for_each(Value("é😀"), collect);
  for_each(Value::tuple({"t"}), collect);
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "a", "é", "😀", "t"}));
  EXPECT_EQ(error_text([] { for_each(Value(), [](const Value&) {}); }, PyErrorKind::TypeError),
            "'NoneType' object is not iterable");
}

TEST(DynamicAccess, PopTakesTheLastItemAndRaisesOnAnEmptyList) {
  std::vector<std::string> stack = {"class:A", "func:f"};
  EXPECT_EQ(pop(stack), "func:f");
  EXPECT_EQ(pop(stack), "class:A");
  EXPECT_EQ(error_text([&stack] { pop(stack); }, PyErrorKind::IndexError), "pop from empty list");
}

}  // namespace
}  // namespace kestrun::lang::dynamic
