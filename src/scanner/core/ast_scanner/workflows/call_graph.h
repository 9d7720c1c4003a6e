// The call graph of a file's analysis results: a node per definition and per detection, an
// edge between consecutive detections of each workflow, data-flow edges, a summary and a hash.
#pragma once

#include "lang/value.h"

namespace kestrun::scanner::ast_scanner::workflows {

// `detections`, `workflows` and `contexts` are lists of detection, workflow and context records
// (in the Python function's argument order); returns a new "call_graph" record ("stage",
// "graph_id", "nodes", "edges", "summary", "hash"). The inputs are not changed; values taken
// over from them are shared, not copied.
lang::Value build_call_graph(const lang::Value& detections, const lang::Value& workflows,
                             const lang::Value& contexts);

}  // namespace kestrun::scanner::ast_scanner::workflows
