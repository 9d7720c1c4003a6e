// The call graph of a file's analysis results: a node per definition and per detection, an
// edge between consecutive detections of each workflow, data-flow edges, a summary and a hash.
#pragma once

#include "lang/value.h"
#include "scanner/core/ast_scanner/workflows/module_helpers.h"

namespace kestrun::scanner::ast_scanner::workflows {

// `detections`, `workflows` and `contexts` are lists of detection, workflow and context records
// (in the Python function's argument order); returns a new "call_graph" record ("stage",
// "graph_id", "nodes", "edges", "summary", "hash"). The inputs are not changed; values taken
// over from them are shared, not copied.
// `helpers` answer for the module functions that the construction calls by name.
lang::Value build_call_graph(const lang::Value& detections, const lang::Value& workflows,
                             const lang::Value& contexts, ModuleHelpers& helpers = core_helpers());

}  // namespace kestrun::scanner::ast_scanner::workflows
