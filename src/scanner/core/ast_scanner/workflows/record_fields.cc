/*
 * Reads detection and context records the way the interpreter reads a dict, a str or a sequence,
 * so a malformed record raises the same PyError kind and message that the Python code would. Each
 * accessor returns the value it finds or its fallback, or throws; none of them changes the record.
 * The number helpers give the order and the difference of line values under the same rules.
 */
#include "scanner/core/ast_scanner/workflows/record_fields.h"

#include "lang/dynamic_access.h"
#include "lang/errors.h"
#include "lang/int_arithmetic.h"
#include "lang/repr.h"

namespace kestrun::scanner::ast_scanner::workflows {

namespace {

// Interpreter messages put type names in single quotes, so "int" becomes "'int'".
std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  out += text;
  out += '\'';
  return out;
}

std::string quoted_type(const lang::Value& value) { return quoted(lang::type_name(value)); }

}  // namespace

const lang::List& items_of(const lang::Value& sequence) {
  if (sequence.is_list()) return sequence.as_list();
  if (sequence.is_tuple()) return sequence.as_tuple();
  // A tuple's items come back as the same List type as a list's.
  throw lang::PyError(lang::PyErrorKind::TypeError,
                      quoted_type(sequence) + " object is not iterable");
}

const lang::Dict& record_of(const lang::Value& value) {
  // A non-dict reports a missing "get" attribute, the error that `record.get(...)` raises on it.
  if (!value.is_dict()) lang::dynamic::raise_no_attribute(value, "get");
  return value.as_dict();
}

lang::Value field_or(const lang::Dict& record, std::string_view key, lang::Value fallback) {
  const lang::Value* value = record.find(key);
  return value ? *value : fallback;
}

const lang::Value& required_field(const lang::Dict& record, std::string_view key) {
  if (const lang::Value* value = record.find(key)) return *value;
  throw lang::PyError(lang::PyErrorKind::KeyError, std::string(key));
}

// Text gets its own message, list and tuple share one that names the type, and every other kind is
// "not subscriptable".
const lang::Value& required_field(const lang::Value& record, std::string_view key) {
  switch (record.kind()) {
    case lang::Value::Kind::Dict:
      return required_field(record.as_dict(), key);
    case lang::Value::Kind::Str:
      throw lang::PyError(lang::PyErrorKind::TypeError,
                          "string indices must be integers, not 'str'");
    case lang::Value::Kind::List:
    case lang::Value::Kind::Tuple:
      throw lang::PyError(
          lang::PyErrorKind::TypeError,
          std::string(lang::type_name(record)) + " indices must be integers or slices, not str");
    default:
      throw lang::PyError(lang::PyErrorKind::TypeError,
                          quoted_type(record) + " object is not subscriptable");
  }
}

std::string_view text_field(const lang::Dict& record, std::string_view key,
                            std::string_view fallback, std::string_view attribute) {
  const lang::Value* value = record.find(key);
  // A missing key returns the fallback unchecked; only a present value must pass the text test for
  // `attribute`.
  if (!value) return fallback;
  return lang::dynamic::text(*value, attribute);
}

std::string_view searched_text(const lang::Value& value) {
  if (value.is_str()) return value.as_str();
  throw lang::PyError(lang::PyErrorKind::TypeError,
                      "argument of type " + quoted_type(value) + " is not iterable");
}

std::string_view searched_field(const lang::Dict& record, std::string_view key,
                                std::string_view fallback) {
  const lang::Value* value = record.find(key);
  // A present value must be text even when the fallback would have served.
  return value ? searched_text(*value) : fallback;
}

std::string join_texts(const lang::List& parts, std::string_view separator) {
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The type check runs before the separator is added, and the error names the offending index
    // `i`.
    if (!parts[i].is_str()) lang::dynamic::raise_join_item(i, lang::type_name(parts[i]));
    if (i > 0) joined += separator;
    joined += parts[i].as_str();
  }
  return joined;
}

std::string pair_key(const lang::Value& a, const lang::Value& b) {
  // The pair is keyed as a tuple, so order counts: (a, b) and (b, a) are different keys.
  return lang::dynamic::hash_key(lang::Value::tuple({a, b}));
}

bool less_than(const lang::Value& a, const lang::Value& b) {
  // Numbers compare across int and float through compare_numbers, texts compare as std::string
  // does, and any mixed pair raises.
  if (lang::is_number(a) && lang::is_number(b)) return lang::compare_numbers(a, b) < 0;
  if (a.is_str() && b.is_str()) return a.as_str() < b.as_str();
  throw lang::PyError(lang::PyErrorKind::TypeError,
                      std::string("'<' not supported between instances of ") + quoted_type(a) +
                          " and " + quoted_type(b));
}

// The order is reversed: a = 10, b = 14 gives 4. Two ints stay an int through subtract_ints; one
// float makes both floats, so a = 2, b = 3.5 gives 1.5.
lang::Value difference(const lang::Value& a, const lang::Value& b) {
  if (lang::is_number(a) && lang::is_number(b)) {
    if (!a.is_float() && !b.is_float()) return lang::subtract_ints(b, a);
    return lang::Value(*lang::float_of_number(b) - *lang::float_of_number(a));
  }
  // The operands are reported as b - a, the order in which the subtraction is written.
  lang::dynamic::raise_unsupported_subtraction(b, a);
}

}  // namespace kestrun::scanner::ast_scanner::workflows
