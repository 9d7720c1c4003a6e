#include "scanner/core/ast_scanner/workflows/record_fields.h"

#include "lang/errors.h"
#include "lang/repr.h"

namespace kestrun::scanner::ast_scanner::workflows {

namespace {

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  out += text;
  out += '\'';
  return out;
}

std::string quoted_type(const lang::Value& value) { return quoted(lang::type_name(value)); }

bool is_number(const lang::Value& value) {
  return value.is_int() || value.is_bool() || value.is_float();
}

double as_double(const lang::Value& value) {
  if (value.is_int()) return static_cast<double>(value.as_int());
  if (value.is_bool()) return value.as_bool() ? 1.0 : 0.0;
  return value.as_float();
}

int64_t as_integer(const lang::Value& value) {
  return value.is_bool() ? (value.as_bool() ? 1 : 0) : value.as_int();
}

}  // namespace

const lang::List& items_of(const lang::Value& sequence) {
  if (sequence.is_list()) return sequence.as_list();
  if (sequence.is_tuple()) return sequence.as_tuple();
  throw lang::PyError(lang::PyErrorKind::TypeError,
                      quoted_type(sequence) + " object is not iterable");
}

const lang::Dict& record_of(const lang::Value& value) {
  if (value.is_dict()) return value.as_dict();
  throw lang::PyError(lang::PyErrorKind::AttributeError,
                      quoted_type(value) + " object has no attribute 'get'");
}

lang::Value field_or(const lang::Dict& record, std::string_view key, lang::Value fallback) {
  const lang::Value* value = record.find(key);
  return value ? *value : fallback;
}

const lang::Value& required_field(const lang::Dict& record, std::string_view key) {
  if (const lang::Value* value = record.find(key)) return *value;
  throw lang::PyError(lang::PyErrorKind::KeyError, std::string(key));
}

std::string_view text_value(const lang::Value& value, std::string_view what) {
  if (value.is_str()) return value.as_str();
  throw lang::PyError(lang::PyErrorKind::TypeError,
                      std::string(what) + " must be str, not " + quoted_type(value));
}

std::string_view text_field(const lang::Dict& record, std::string_view key,
                            std::string_view fallback) {
  const lang::Value* value = record.find(key);
  if (!value) return fallback;
  return text_value(*value, quoted(key));
}

std::string value_key(const lang::Value& value) {
  std::string key(1, value.is_str() ? 's' : 'r');
  key += value.is_str() ? value.as_str() : lang::repr(value);
  return key;
}

std::string composite_key(std::initializer_list<const lang::Value*> parts) {
  std::string key;
  for (const lang::Value* part : parts) {
    std::string one = value_key(*part);
    key += std::to_string(one.size());
    key += ':';
    key += one;
  }
  return key;
}

bool less_than(const lang::Value& a, const lang::Value& b) {
  if (is_number(a) && is_number(b)) {
    if (!a.is_float() && !b.is_float()) return as_integer(a) < as_integer(b);
    return as_double(a) < as_double(b);
  }
  if (a.is_str() && b.is_str()) return a.as_str() < b.as_str();
  throw lang::PyError(lang::PyErrorKind::TypeError,
                      std::string("'<' not supported between instances of ") + quoted_type(a) +
                          " and " + quoted_type(b));
}

lang::Value difference(const lang::Value& a, const lang::Value& b) {
  if (is_number(a) && is_number(b)) {
    if (!a.is_float() && !b.is_float()) return lang::Value(as_integer(b) - as_integer(a));
    return lang::Value(as_double(b) - as_double(a));
  }
  throw lang::PyError(lang::PyErrorKind::TypeError,
                      std::string("unsupported operand type(s) for -: ") + quoted_type(b) +
                          " and " + quoted_type(a));
}

}  // namespace kestrun::scanner::ast_scanner::workflows
