/*
 * Named constructors for Constant: each starts from the default None value and sets the type tag
 * and the one member that type reads. Unused members stay zero or empty, so the defaulted
 * operator== compares like values as equal.
 */
#include "syntax/constant.h"

#include <utility>

namespace kestrun::syntax {

Constant Constant::boolean(bool value) {
  Constant c;
  c.type_ = Type::Bool;
  c.boolean_ = value;
  return c;
}

Constant Constant::integer(int64_t value) {
  Constant c;
  c.type_ = Type::Int;
  c.integer_ = value;
  return c;
}

// Same Int tag as integer; a non-empty text_ is what marks the value as big.
Constant Constant::big_integer(std::string hex_text) {
  Constant c;
  c.type_ = Type::Int;
  c.text_ = std::move(hex_text);
  return c;
}

Constant Constant::floating(double value) {
  Constant c;
  c.type_ = Type::Float;
  c.real_ = value;
  return c;
}

Constant Constant::complex(double real, double imag) {
  Constant c;
  c.type_ = Type::Complex;
  c.real_ = real;
  c.imag_ = imag;
  return c;
}

Constant Constant::string(std::string text) {
  Constant c;
  c.type_ = Type::Str;
  c.text_ = std::move(text);
  return c;
}

Constant Constant::bytes(std::string data) {
  Constant c;
  c.type_ = Type::Bytes;
  c.text_ = std::move(data);
  return c;
}

Constant Constant::ellipsis() {
  Constant c;
  c.type_ = Type::Ellipsis;
  return c;
}

}  // namespace kestrun::syntax
