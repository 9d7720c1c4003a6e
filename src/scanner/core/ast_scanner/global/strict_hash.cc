/*
 * Hashes text with the short prompt hash only after checking that it is well-formed UTF-8;
 * otherwise it raises a codec-style UnicodeError.
 */
#include "scanner/core/ast_scanner/global/strict_hash.h"

#include <cstdio>

#include "lang/errors.h"
#include "lang/utf8.h"
#include "scanner/core/ast_scanner/detection/prompt_hashes.h"

namespace kestrun::scanner::ast_scanner::global {

namespace {

[[noreturn]] void raise_surrogate(std::string_view text) {
  size_t position = 0;
  size_t i = 0;
  char32_t c = 0;
  // The position counts code points, not bytes: "ab" followed by a surrogate reports position 2.
  while (i < text.size()) {
    c = lang::utf8::next(text, i);
    if (lang::utf8::is_surrogate(c)) break;
    ++position;
  }
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
  throw lang::PyError(lang::PyErrorKind::UnicodeError,
                      std::string("'utf-8' codec can't encode character '") + escaped +
                          "' in position " + std::to_string(position) + ": surrogates not allowed");
}

}  // namespace

std::string strict_short_hash(std::string_view text) {
  if (!lang::utf8::is_well_formed(text)) raise_surrogate(text);
  return short_hash(text);
}

}  // namespace kestrun::scanner::ast_scanner::global
