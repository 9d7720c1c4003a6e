// The call rules in their fixed order: one record for every rule that fires on a call.
#pragma once

#include <string>
#include <vector>

#include "lang/value.h"
#include "scanner/core/ast_scanner/detection/catalogue.h"
#include "syntax/node.h"
#include "syntax/unparse.h"

namespace kestrun::scanner::ast_scanner {

// What the rules read of the scanner, and where their records go.
struct CallSite {
  const std::string& file_path;
  const lang::Dict& imports;
  const std::vector<std::string>& scope_stack;
  Catalogue* catalogue;  // may be null
  lang::List& detections;
  // How deep the unparser may go in the call's arguments before the recursion limit.
  int render_depth = syntax::kDefaultUnparseDepth;
};

// Appends the records of one call (not of the calls inside it).
void detect_call(syntax::Node call, const CallSite& site);

}  // namespace kestrun::scanner::ast_scanner
