/*
 * Converts the loosely typed keyword values of an ArgData record into text and numbers.
 * keyword_args_of walks two dict levels, and dict_entry puts in a shared empty dict wherever a
 * level is absent or not a dict, so callers can look up keys without checks.
 */
#include "scanner/core/ast_scanner/metadata/keyword_values.h"

#include <cmath>
#include <cstdio>

#include "lang/int_arithmetic.h"
#include "lang/repr.h"
#include "lang/text.h"
#include "lang/utf8.h"

namespace kestrun::scanner::ast_scanner {

namespace {

const lang::Dict& dict_entry(const lang::Value* value) {
  // Being a function-local static, this empty dict outlives every returned reference.
  static const lang::Dict kEmpty;
  return value && value->is_dict() ? value->as_dict() : kEmpty;
}

}  // namespace

const lang::Dict& keyword_args_of(const lang::Value& arg_data) {
  const lang::Dict& arguments =
      dict_entry(arg_data.is_dict() ? arg_data.get("arguments") : nullptr);
  return dict_entry(arguments.find("keyword_args"));
}

std::string strip_quotes(std::string_view text) { return lang::text::strip(text, "\"'"); }

std::optional<double> to_float(const lang::Value& value) {
  if (value.is_str()) return lang::parse_float(value.as_str());
  return lang::float_of_number(value);
}

std::optional<lang::Value> to_int(const lang::Value& value) {
  switch (value.kind()) {
    case lang::Value::Kind::Str:
      return lang::parse_int(value.as_str());
    case lang::Value::Kind::Int:
    case lang::Value::Kind::BigInt:
      return value;
    case lang::Value::Kind::Bool:
      return lang::Value(value.as_bool() ? 1 : 0);
    case lang::Value::Kind::Float: {
      double number = std::trunc(value.as_float());
      if (!std::isfinite(number)) return std::nullopt;
      // The value is truncated first, so %.0f prints an integer. The largest finite double has 309
      // digits, which fits with its sign.
      char digits[400];
      std::snprintf(digits, sizeof digits, "%.0f", number);
      return lang::Value::int_from_decimal(digits);
    }
    default:
      return std::nullopt;
  }
}

bool is_copyable(std::string_view text) {
  // A byte length within the limit already proves the code-point length is within it, so the UTF-8
  // count runs only for longer texts. For example, 300 bytes of three-byte characters are 100 code
  // points and still copyable.
  return text.size() <= kMaxCopiedTextLength || lang::utf8::length(text) <= kMaxCopiedTextLength;
}

}  // namespace kestrun::scanner::ast_scanner
