// The summary of a call graph: counts per graph and per node type, and the primary pattern.
#pragma once

#include "lang/value.h"

namespace kestrun::scanner::ast_scanner::workflows {

// "node_count", "edge_count", "workflow_count", one "<type>_nodes" count per node type in order
// of first occurrence, and "primary_pattern" (the first workflow's pattern joined with " → ",
// "unknown" when empty) when there is a workflow.
lang::Value generate_graph_summary(const lang::Value& nodes, const lang::Value& edges,
                                   const lang::Value& workflows);

}  // namespace kestrun::scanner::ast_scanner::workflows
