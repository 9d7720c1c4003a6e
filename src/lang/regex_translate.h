// Rewrites a pattern written for Python's `re` into PCRE2 syntax with the same meaning.
#pragma once

#include <cstdint>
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

}  // namespace kestrun::lang::regex_detail
