/*
 * Encodes a hashable Value as a string key, so that values the interpreter counts as equal share a
 * key and unequal ones differ. Bools, ints, big ints and whole floats all use "I<decimal>;", so
 * True, 1 and 1.0 each give "I1;". Strings carry their byte length, and tuples carry their item
 * count and nest, so no two different values can run together into the same text. Lists and dicts
 * raise TypeError, as unhashable types do in the interpreter.
 */
#include "lang/hash_key.h"

#include <cmath>
#include <cstdio>

#include "lang/errors.h"
#include "lang/repr.h"

namespace kestrun::lang {

namespace {

void append_integer(std::string& key, std::string_view decimal) {
  key += 'I';
  key += decimal;
  key += ';';
}

void append_key(std::string& key, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::None:
      key += 'N';
      return;
    case Value::Kind::Bool:
      append_integer(key, value.as_bool() ? "1" : "0");
      return;
    case Value::Kind::Int:
      append_integer(key, std::to_string(value.as_int()));
      return;
    case Value::Kind::BigInt:
      append_integer(key, value.as_bigint().decimal);
      return;
    case Value::Kind::Float: {
      const double number = value.as_float();
      // A whole float equals the int of the same value; printf writes it exactly.
      if (std::isfinite(number) && number == std::trunc(number)) {
        char digits[400];
        // Negative zero is printed as 0 so that it keys like 0. 400 bytes holds the largest
        // double's roughly 309 digits, and 1e20 gives "I100000000000000000000;".
        std::snprintf(digits, sizeof digits, "%.0f", number == 0 ? 0.0 : number);
        append_integer(key, digits);
        return;
      }
      // Fractional and non-finite floats use their repr instead, so 0.5 gives "F0.5;".
      key += 'F';
      key += repr_float(number);
      key += ';';
      return;
    }
    case Value::Kind::Str:
      key += 'S';
      // The length prefix keeps a string's own characters from being read as structure. For
      // example, ("a",) gives "T1(S1:a)".
      key += std::to_string(value.as_str().size());
      key += ':';
      key += value.as_str();
      return;
    case Value::Kind::Tuple:
      key += 'T';
      key += std::to_string(value.as_tuple().size());
      key += '(';
      for (const Value& item : value.as_tuple()) append_key(key, item);
      key += ')';
      return;
    case Value::Kind::List:
    case Value::Kind::Dict:
      throw PyError(PyErrorKind::TypeError,
                    std::string("unhashable type: '") + type_name(value) + "'");
  }
}

}  // namespace

std::string hash_key(const Value& value) {
  std::string key;
  append_key(key, value);
  return key;
}

}  // namespace kestrun::lang
