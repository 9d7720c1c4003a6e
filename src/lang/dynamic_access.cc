/*
 * Carries out the header's Python-style reads of untyped values: each operation switches on the
 * value's kind and either answers or throws a PyError whose message matches the interpreter's.
 * hash_key builds a string key from a one-letter kind prefix followed by the value's own text. It
 * recurses into tuples and sends every number through number_key so that equal numbers meet under
 * one key. The fallbacks for get are allocated on first use and kept for the life of the process.
 */
#include "lang/dynamic_access.h"

#include <cmath>

#include "lang/errors.h"
#include "lang/int_arithmetic.h"
#include "lang/repr.h"
#include "lang/text.h"

namespace kestrun::lang::dynamic {

namespace {

std::string quoted_type(const Value& object) { return std::string("'") + type_name(object) + "'"; }

// Equal numbers share a key, as they share a hash in the interpreter.
std::string number_key(const Value& number) {
  // Bools, ints and big ints all take the "i" prefix with their decimal digits, so True and 1 both
  // give "i1".
  std::string key = "i";
  if (number.is_bool()) return key.append(number.as_bool() ? "1" : "0");
  if (number.is_int()) return key.append(std::to_string(number.as_int()));
  if (number.is_bigint()) return key.append(number.as_bigint().decimal);
  const double d = number.as_float();
  // A finite whole float is turned into an int and keyed again, so 2.0 gives "i2", the same key as
  // 2; fractions, infinities and NaN keep "f" plus their repr, so 2.5 gives "f2.5".
  if (std::isfinite(d) && d == std::floor(d)) return number_key(int_of_whole_float(d));
  key = "f";
  return key.append(repr_float(d));
}

}  // namespace

void raise_no_attribute(const Value& object, std::string_view attribute) {
  throw PyError(PyErrorKind::AttributeError,
                quoted_type(object) + " object has no attribute '" + std::string(attribute) + "'");
}

void raise_join_item(size_t index, std::string_view type_name) {
  throw PyError(PyErrorKind::TypeError, "sequence item " + std::to_string(index) +
                                            ": expected str instance, " + std::string(type_name) +
                                            " found");
}

void raise_unsupported_subtraction(const Value& left, const Value& right) {
  throw PyError(PyErrorKind::TypeError, "unsupported operand type(s) for -: " + quoted_type(left) +
                                            " and " + quoted_type(right));
}

// Never destroyed, so that no exit-time order reaches a dead fallback.
const Value& none() {
  static const Value* value = new Value();
  return *value;
}

const Value& empty_text() {
  static const Value* value = new Value("");
  return *value;
}

const Value& empty_list() {
  static const Value* value = new Value(Value::list());
  return *value;
}

const Value& empty_dict() {
  static const Value* value = new Value(Value::dict());
  return *value;
}

// The result refers into the dict or to the caller's fallback, so it stays valid only while both
// live; a value that is not a dict raises as if it had no get attribute.
const Value& get(const Value& object, std::string_view key, const Value& fallback) {
  if (!object.is_dict()) raise_no_attribute(object, "get");
  const Value* found = object.get(key);
  return found ? *found : fallback;
}

const std::string& text(const Value& object, std::string_view attribute) {
  if (!object.is_str()) raise_no_attribute(object, attribute);
  return object.as_str();
}

std::string lower(const Value& object) { return text::lower(text(object, "lower")); }

// For a list or tuple only text items are compared, so an item of another type never matches the
// needle.
bool contains(const Value& container, std::string_view needle) {
  switch (container.kind()) {
    case Value::Kind::Str:
      return text::contains(container.as_str(), needle);
    case Value::Kind::Dict:
      return container.as_dict().contains(needle);
    case Value::Kind::List:
    case Value::Kind::Tuple: {
      const List& items = container.is_list() ? container.as_list() : container.as_tuple();
      for (const Value& item : items) {
        if (item.is_str() && item.as_str() == needle) return true;
      }
      return false;
    }
    default:
      throw PyError(PyErrorKind::TypeError,
                    "argument of type " + quoted_type(container) + " is not iterable");
  }
}

size_t length(const Value& object) {
  switch (object.kind()) {
    case Value::Kind::Str:
      // Counts code points rather than bytes, so "é" (two UTF-8 bytes) has length 1.
      return utf8::length(object.as_str());
    case Value::Kind::List:
      return object.as_list().size();
    case Value::Kind::Tuple:
      return object.as_tuple().size();
    case Value::Kind::Dict:
      return object.as_dict().size();
    default:
      throw PyError(PyErrorKind::TypeError,
                    "object of type " + quoted_type(object) + " has no len()");
  }
}

std::string hash_key(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::None:
      return "N";
    case Value::Kind::Str:
      return std::string("s").append(value.as_str());
    case Value::Kind::Tuple: {
      // Each item's key with its length in front, so that different tuples never collide.
      std::string key = "t";
      for (const Value& item : value.as_tuple()) {
        const std::string item_key = hash_key(item);
        // For example the tuple ("ab",) gives item key "sab" of size 3, so the whole key is
        // "t3:sab"; the length prefix keeps an item's text from running into the next item's.
        key += std::to_string(item_key.size()) + ":" + item_key;
      }
      return key;
    }
    case Value::Kind::List:
    case Value::Kind::Dict:
      throw PyError(PyErrorKind::TypeError, "unhashable type: " + quoted_type(value));
    default:
      // Every kind not handled above is keyed as a number: bools, ints, big ints and floats.
      return number_key(value);
  }
}

namespace detail {

void raise_not_iterable(const Value& object) {
  throw PyError(PyErrorKind::TypeError, quoted_type(object) + " object is not iterable");
}

void raise_pop_from_empty_list() { throw PyError(PyErrorKind::IndexError, "pop from empty list"); }

}  // namespace detail

}  // namespace kestrun::lang::dynamic
