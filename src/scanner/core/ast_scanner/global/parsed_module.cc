/*
 * Borrows the scan's tree when the file carries one; otherwise it parses source_code and owns the
 * result.
 */
#include "scanner/core/ast_scanner/global/parsed_module.h"

#include "syntax/parser.h"

namespace kestrun::scanner::ast_scanner::global {

ParsedModule::ParsedModule(const IndexedFile& file) : tree_(file.parsed) {
  if (!tree_) own_.emplace(syntax::parse(file.source_code));
}

}  // namespace kestrun::scanner::ast_scanner::global
