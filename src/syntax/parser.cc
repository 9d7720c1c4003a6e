/*
 * Holds the single process-wide parser pointer, which set_parser replaces and parser() returns,
 * raising RuntimeError while none is installed.
 */
#include "syntax/parser.h"

#include "lang/errors.h"

namespace kestrun::syntax {

namespace {

Parser* installed = nullptr;

}  // namespace

ParseError::~ParseError() = default;

void set_parser(Parser* parser) { installed = parser; }

Parser& parser() {
  if (!installed) {
    throw lang::PyError(lang::PyErrorKind::RuntimeError, "no Python parser is installed");
  }
  return *installed;
}

}  // namespace kestrun::syntax
