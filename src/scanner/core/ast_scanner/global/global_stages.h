// The stage records a multi-file scan returns: each file's records in the kinds the emit
// flags select, then six records about the whole project.
#pragma once

#include <string_view>

#include "lang/value.h"
#include "scanner/core/ast_scanner/global/analyzer_state.h"

namespace kestrun::scanner::ast_scanner::global {

// "global-only" leaves out the file-level records, "file-only" the global ones; any other
// mode gives both. Nothing given is changed; nested values are shared, not copied.
lang::Value build_global_stages(const AnalyzerState& state, const lang::Value& merged_graph,
                                std::string_view emit_mode);

}  // namespace kestrun::scanner::ast_scanner::global
