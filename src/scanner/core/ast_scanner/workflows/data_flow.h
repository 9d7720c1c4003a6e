// Data-flow edges between the detections of one function, and the evidence of an edge: both
// rest on the argument variables that two calls have in common.
#pragma once

#include <vector>

#include "lang/value.h"
#include "scanner/core/ast_scanner/workflows/detection_view.h"
#include "scanner/core/ast_scanner/workflows/edge_keys.h"

namespace kestrun::scanner::ast_scanner::workflows {

// "line_range", "source_function", "target_function" and, when the calls share argument
// variables, "shared_arguments".
lang::Value extract_edge_evidence(const DetectionView& source, const DetectionView& target);
lang::Value extract_edge_evidence(const lang::Value& source, const lang::Value& target);

// Appends a "depends_on" edge from each detection to the next one of its file and function in
// line order, and to every later one that shares an argument variable with it, unless
// `index` holds its key or an edge already joins the pair in that direction. `index` knows
// every edge of `edges` and learns the new ones.
void infer_data_flow_edges(const std::vector<DetectionView>& detections, lang::List& edges,
                           EdgeIndex& index);
void infer_data_flow_edges(const lang::Value& detections, lang::List& edges, EdgeIndex& index);

}  // namespace kestrun::scanner::ast_scanner::workflows
