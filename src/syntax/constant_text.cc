// repr() and str() of constants, and their place in the core's value model.
#include <cmath>
#include <string>

#include "lang/int_text.h"
#include "lang/repr.h"
#include "syntax/constant.h"

namespace kestrun::syntax {

namespace {

// A complex part as the interpreter writes it: float repr without the ".0" it adds.
std::string complex_part(double value) {
  std::string text = lang::repr_float(value);
  // "1.0" becomes "1" and "-0.0" becomes "-0", while a text such as "inf" passes unchanged.
  if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

std::string complex_repr(double real, double imag) {
  // Only a positive-zero real part is dropped: 2j prints "2j", but a real part of -0.0 keeps the
  // parenthesised form "(-0+2j)".
  if (real == 0 && !std::signbit(real)) return complex_part(imag) + "j";
  std::string imag_text = complex_part(imag);
  std::string out = "(";
  out += complex_part(real);
  // A '+' goes in only when the imaginary text has no sign of its own: (1, -2) gives "(1-2j)".
  if (imag_text[0] != '-') out += '+';
  out += imag_text;
  out += "j)";
  return out;
}

}  // namespace

std::string Constant::repr() const {
  switch (type_) {
    case Type::None:
      return "None";
    case Type::Bool:
      return boolean_ ? "True" : "False";
    case Type::Int:
      // A big int's decimal form is recomputed from its hex text on every call.
      return text_.empty() ? std::to_string(integer_) : lang::decimal_from_hex(text_);
    case Type::Float:
      return lang::repr_float(real_);
    case Type::Complex:
      return complex_repr(real_, imag_);
    case Type::Str:
      return lang::repr_str(text_);
    case Type::Bytes:
      return lang::repr_bytes(text_);
    case Type::Ellipsis:
      return "Ellipsis";
  }
  // Reached only for a type_ outside the enumerators.
  return "None";
}

// Only strings differ: str gives the raw text, while repr gives the quoted form.
std::string Constant::str() const { return type_ == Type::Str ? text_ : repr(); }

lang::Value Constant::to_value() const {
  switch (type_) {
    case Type::None:
      return lang::Value();
    case Type::Bool:
      return lang::Value(boolean_);
    case Type::Int:
      return text_.empty() ? lang::Value(integer_)
                           : lang::Value(lang::BigInt{lang::decimal_from_hex(text_)});
    case Type::Float:
      return lang::Value(real_);
    case Type::Str:
      return lang::Value(text_);
    default:
      return lang::Value(repr());
  }
}

}  // namespace kestrun::syntax
