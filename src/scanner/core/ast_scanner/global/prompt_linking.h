// Prompt constants re-hashed from their text as read from disk again, and call-graph nodes
// linked to the prompts their surrounding lines mention.
#pragma once

#include "lang/value.h"
#include "scanner/core/ast_scanner/global/analyzer_state.h"

namespace kestrun::scanner::ast_scanner::global {

// Rewrites the three hashes of every prompt constant, gives linked nodes their prompt
// "metadata", adds "prompt_definitions" and "prompt_links" to the summary; returns the graph.
lang::Value link_and_hash_prompts(AnalyzerState& state, const lang::Value& merged_graph);

}  // namespace kestrun::scanner::ast_scanner::global
