// The tree an index walks: the scan's own parse of the same text when there is one, else a
// fresh parse, so every result and log line is what a fresh parse gives.
#pragma once

#include <optional>

#include "scanner/core/ast_scanner/global/indexes.h"
#include "syntax/node.h"

namespace kestrun::scanner::ast_scanner::global {

class ParsedModule {
 public:
  // Throws syntax::ParseError.
  explicit ParsedModule(const IndexedFile& file);
  syntax::Node root() const { return tree_ ? tree_->root() : own_->root(); }

 private:
  const syntax::Tree* tree_;
  std::optional<syntax::Tree> own_;
};

}  // namespace kestrun::scanner::ast_scanner::global
