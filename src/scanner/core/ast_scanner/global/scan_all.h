// The multi-file scan: every collected file analysed in collection order, a failing file
// logged and left out, then the whole-project steps.
#pragma once

#include <string_view>

#include "lang/value.h"
#include "scanner/core/ast_scanner/detection/catalogue.h"
#include "scanner/core/ast_scanner/global/analyzer_state.h"

namespace kestrun::scanner::ast_scanner::global {

// "legacy" gives the merged graph, any other mode the stage records; a project without source
// files gives the empty graph, in a one-element list unless "legacy". `catalogue` may be null.
lang::Value scan_all(AnalyzerState& state, Catalogue* catalogue, std::string_view emit_mode);

}  // namespace kestrun::scanner::ast_scanner::global
