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

}  // namespace kestrun::lang::regex_detail
