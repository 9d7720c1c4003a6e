// Rewrites a pattern written for Python's `re` into PCRE2 syntax with the same meaning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrun::lang::regex_detail {

struct TranslatedPattern {
  std::string pcre2;
  uint32_t options = 0;  // PCRE2 compile options for the flags given as arguments
};

// Throws PyError(ValueError) with the interpreter's message for what Python rejects
// while reading the pattern (bad escapes, character ranges, unterminated sets).
TranslatedPattern translate(std::string_view pattern, int flags);

// The one-letter escapes patterns and replacement templates share: \a \f \n \r \t \v and
// \\. \b is left to the caller: a backspace in templates and classes, a word boundary
// elsewhere in a pattern.
std::optional<char32_t> simple_escape(char32_t letter);

// A backslash and a digit outside a class, as patterns and replacement templates share them:
// \0 with up to two more octal digits, or three octal digits, is a character; otherwise one
// or two digits name a group.
struct NumericEscape {
  std::string digits;                 // as written, `first` included
  std::optional<char32_t> character;  // the octal escape's code point; nullopt for a group
};

// `first` is the digit after the backslash at code point `start`, `rest` the text after it;
// the escape takes `digits.size() - 1` characters of `rest`. Throws PyError(ValueError) for an
// octal value above 0o377.
NumericEscape numeric_escape(char32_t first, std::string_view rest, size_t start);

// Throws PyError(ValueError) worded as Python words what it rejects in a pattern or template.
[[noreturn]] void fail(const std::string& message, size_t position);

}  // namespace kestrun::lang::regex_detail
