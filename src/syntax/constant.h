// The value of a constant in a syntax tree, with the exact kind the interpreter gave it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lang/value.h"

namespace kestrun::syntax {

class Constant {
 public:
  enum class Type : uint8_t { None, Bool, Int, Float, Complex, Str, Bytes, Ellipsis };

  Constant() = default;  // None
  static Constant boolean(bool value);
  static Constant integer(int64_t value);
  // An int beyond 64 bits, as hex() writes it ("-0x1f"): its decimal form is made only when
  // asked for.
  static Constant big_integer(std::string hex_text);
  static Constant floating(double value);
  static Constant complex(double real, double imag);
  // UTF-8 that may carry lone surrogates.
  static Constant string(std::string text);
  static Constant bytes(std::string data);
  static Constant ellipsis();

  Type type() const { return type_; }
  bool is_none() const { return type_ == Type::None; }
  bool is_str() const { return type_ == Type::Str; }
  bool is_int() const { return type_ == Type::Int; }  // bool excluded, as in the rules' tests

  bool as_bool() const { return boolean_; }
  // Int: whether it fits 64 bits (then as_int), else text() is its hex() form.
  bool fits_int64() const { return type_ == Type::Int && text_.empty(); }
  int64_t as_int() const { return integer_; }
  double as_float() const { return real_; }
  double real() const { return real_; }
  double imag() const { return imag_; }
  // Str: the text; Bytes: the raw bytes; big Int: its hex() form.
  const std::string& text() const { return text_; }

  // repr(value) and str(value) as the interpreter writes them, ints of any length in full.
  std::string repr() const;
  std::string str() const;
  // The value in the core's value model; bytes, complex and Ellipsis become their repr.
  lang::Value to_value() const;

  friend bool operator==(const Constant&, const Constant&) = default;

 private:
  Type type_ = Type::None;
  bool boolean_ = false;
  int64_t integer_ = 0;
  double real_ = 0;
  double imag_ = 0;
  std::string text_;
};

}  // namespace kestrun::syntax
