// Comparison and subtraction of the value model's ints as the interpreter's ints of any size
// behave: exact for big ones, and no 64-bit overflow.
#pragma once

#include <compare>
#include <cstddef>
#include <optional>

#include "lang/value.h"

namespace kestrun::lang {

// Whether the value takes part in int arithmetic: an int of any size or a bool (0 or 1).
bool is_int_like(const Value& value);

// -1, 0 or 1 as a < b, a == b or a > b, for two int-like values.
int compare_ints(const Value& a, const Value& b);

// Whether the value is a number: int-like or a float.
bool is_number(const Value& value);

// The interpreter's order of two numbers: exact between ints of any size and floats, and
// unordered where a NaN takes part.
std::partial_ordering compare_numbers(const Value& a, const Value& b);

// The int that a finite float without a fractional part stands for, exactly.
Value int_of_whole_float(double whole);

// a - b for two int-like values; a big int where the result leaves 64 bits.
Value subtract_ints(const Value& a, const Value& b);

// An int-like index brought into 0..length.
size_t clamped_position(const Value& index, size_t length);
// The position that an int-like slice bound stands for in a sequence of `length` items: a
// negative bound counts from the end, and the result lies within 0..length.
size_t slice_position(const Value& bound, size_t length);

// A number as a double: a bool as 0 or 1, an int of any size rounded (a big one beyond the
// double range gives an infinity); nullopt for anything that is no number.
std::optional<double> float_of_number(const Value& value);

}  // namespace kestrun::lang
