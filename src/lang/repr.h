// str(), repr() and number parsing with the interpreter's exact forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lang/value.h"

namespace kestrun::lang {

// Containers nested deeper than this raise RecursionError, where the interpreter's C code
// (repr, json) reaches its recursion limit when called from a script's top level.
inline constexpr size_t kMaxNestingDepth = 9998;

// Cyclic containers show as [...], {...} and (...); nesting deeper than the interpreter's
// recursion limit raises RecursionError.
std::string repr(const Value& value);
std::string str(const Value& value);           // str(x): text as itself, everything else as repr
std::string repr_str(std::string_view text);   // quote choice and escapes as repr(str)
std::string ascii_str(std::string_view text);  // ascii(str): repr(str), non-ASCII escaped
std::string repr_bytes(std::string_view bytes);
std::string repr_float(double value);  // shortest round-trip: 1e+16, 1e-05, inf, nan
void append_repr_float(std::string& out, double value);  // for writers of long outputs
// c.encode("unicode_escape") for one code point: \\, \t, \n, \r, else \xhh, \uhhhh or
// \Uhhhhhhhh, whatever the code point (the caller decides which ones to escape).
void append_unicode_escape(std::string& out, char32_t c);

// float(text) / int(text): white space, underscores and signs as Python accepts them;
// nullopt where Python raises ValueError.
std::optional<double> parse_float(std::string_view text);
std::optional<Value> parse_int(std::string_view text, int base = 10);

}  // namespace kestrun::lang
