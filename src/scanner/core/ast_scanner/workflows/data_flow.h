// Data-flow edges between the detections of one function, and the evidence of an edge: both
// rest on the argument variables that two calls have in common.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "lang/value.h"
#include "scanner/core/ast_scanner/workflows/edge_keys.h"

namespace kestrun::scanner::ast_scanner::workflows {

// A detection's "arguments" -> "arg_variables", each member once, in the list's order; none
// when either key is absent.
class ArgVariables {
 public:
  explicit ArgVariables(const lang::Dict& detection);
  const std::vector<lang::Value>& values() const { return values_; }
  const std::vector<std::string>& keys() const { return keys_; }
  // The members that `other` holds too, in this detection's order.
  lang::Value shared_with(const ArgVariables& other) const;

 private:
  std::vector<lang::Value> values_;
  std::vector<std::string> keys_;
  std::unordered_set<std::string> members_;
};

// "line_range", "source_function", "target_function" and, when the calls share argument
// variables, "shared_arguments".
lang::Value extract_edge_evidence(const lang::Dict& source, const lang::Dict& target);

// Appends a "depends_on" edge from each detection to the next one of its file and function in
// line order, and to every later one that shares an argument variable with it, unless
// `edge_set` holds its key or an edge of `edges` already joins the pair in that direction.
// The new keys go into `edge_set`.
void infer_data_flow_edges(const lang::Value& detections, lang::List& edges, EdgeKeySet& edge_set);

}  // namespace kestrun::scanner::ast_scanner::workflows
