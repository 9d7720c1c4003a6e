// The repository graph: the per-file call graphs joined, edges between files resolved through
// the import map, and imported prompt constants attached to the detections that use them.
#pragma once

#include <string>
#include <string_view>

#include "lang/value.h"
#include "scanner/core/ast_scanner/global/analyzer_state.h"

namespace kestrun::scanner::ast_scanner::global {

// The merged graph. Nodes and edges are the very maps of the file results' call graphs and
// gain "file"/"module" and "cross_file" in place.
lang::Value merge_graphs(AnalyzerState& state);

// The merge in its parts, for an analyzer whose own cross-file and dedupe steps come between
// them: the graph of the file results alone (the summary still empty), then the summary of
// the graph once its edges are final.
lang::Value merge_file_graphs(const AnalyzerState& state);
void summarize_merged_graph(const AnalyzerState& state, lang::Value& merged);

// Edges from a detection to a symbol of another file, imported under the bare callee name;
// also copies an imported prompt constant's reference, hash and file into the detection's
// metadata in place.
lang::Value resolve_cross_file_references(AnalyzerState& state);

std::string infer_edge_label(std::string_view call_type, std::string_view target_role);

// The first edge of each (from, to, label) triple, in order.
lang::Value deduplicate_edges(const lang::Value& edges);

// The module path of a file result's "file" (the root joined with it, made relative again).
std::string module_path_of(const AnalyzerState& state, std::string_view repo_relative);

}  // namespace kestrun::scanner::ast_scanner::global
